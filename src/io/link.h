#pragma once
// The link to the transmitter, one for both programs: the port with its line
// settings, the request with its checksum, polling with its answer watch,
// and the device lost and reopened, with one state that says where the link
// is. Each program's timer asks for a request once a period; what comes back
// goes from the port's receive handler into the pipeline.
#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/request.h"
#include "io/CommPortDriver.h"
#include "io/pipeline.h"

class TLink : public QObject {
    Q_OBJECT
public:
    // The transmitter's line: 19200 baud, 8 data bits, no parity, 1 stop bit.
    static constexpr unsigned kBaudRate = 19200;

    enum class TState {
        Closed,   // not asked to be open
        Opening,  // asked, not open (or a lost device back but not had): tried at each request
        Open,     // open and the device there
        Lost,     // open, the device gone: looked for every 500 ms
    };

    // `clock` gives the wall clock's ms for the answer watch.
    TLink(QObject* parent, TCommPortDriver& port, TPipeline& pipeline, std::function<std::int64_t()> clock = {});

    // A failed open, or a lost device back but held elsewhere, is tried again
    // at each request (Opening) instead of closing the link. Off by default.
    void SetKeepTrying(bool keep) { keepTrying_ = keep; }

    // Opens `portName` at this rate, parity and flow control; false when it
    // cannot (the port's LastError says why).
    bool Open(const std::string& portName, unsigned baud = kBaudRate, TParity parity = ptNONE,
              THwFlowControl flow = hfNONE);
    // The port closed and polling stopped; no alarm of the link stays.
    void Close();
    TState State() const { return state_; }
    // Asked to be open: anything but Closed.
    bool Wanted() const { return state_ != TState::Closed; }
    // The transmitter can be asked: open and the device there.
    bool Up() const { return state_ == TState::Open; }

    // Polling with this period: from the first moment a request can go out,
    // silence counts. Stopped: nobody is asked, no silence.
    void StartPolling(std::int64_t periodMs);
    void StopPolling();
    bool Polling() const { return polling_; }

    // A look at the answers now: the silence and its alarm.
    void Look();
    // A period's request: a look at the answers, then `frame` with its
    // checksum set, sent. Its echo (the frame's characters up to its first
    // zero byte); none while the device is gone (while Opening, the port is
    // tried again instead, and the first request goes a period later).
    std::optional<std::string> Request(RequestFrameBytes& frame);

    // Every change of state, with the state before it.
    std::function<void(TState previous)> OnStateChange;
    // After the change for it: a lost device came back but could not be had.
    std::function<void()> OnReopenFailed;

private:
    void SetState(TState state);
    void DriverStateChange();
    void ReopenFailed();
    bool TryOpen();

    TCommPortDriver& port_;
    TPipeline& pipeline_;
    std::function<std::int64_t()> clock_;
    TState state_ = TState::Closed;
    bool keepTrying_ = false;
    bool polling_ = false;
    std::int64_t periodMs_ = 1000;
};
