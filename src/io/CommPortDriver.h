#pragma once
// The serial component: opens a port for exclusive use with fixed line
// settings, writes bytes, and raises OnReceiveData on the UI thread with at
// most 2048 bytes at a time, gathered over 50 ms from the first byte on
// (while bytes keep coming, a read every 50 ms).
//
// The port is left as it was found: its own line settings are saved at the
// open and restored at every close, and the kernel's exclusive flag is cleared
// only when this component set it.
//
// A device that goes away while connected (adapter unplugged, pty peer gone)
// leaves the component connected but Lost: writes return 0 at once, and the
// device is looked for every 500 ms and reopened with the same settings when
// it is back. If it comes back held by another program, the component closes
// and raises OnReopenFailed.
#include <QObject>
#include <QTimer>
#include <termios.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "io/dispatch.h"
#include "io/port_lock.h"
#include "core/port_error.h"
#include "core/port_numbering.h"

class QSocketNotifier;

enum TParity { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum THwFlowControl { hfNONE, hfNONERTSON, hfRTSCTS };

using TReceiveDataEvent = std::function<void(TObject* Sender, const void* DataPtr, std::uint32_t DataSize)>;

class TCommPortDriver : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kInBufSize = 2048;
    static constexpr int kPollingDelayMs = 50;
    static constexpr int kOutputTimeoutMs = 500;
    static constexpr int kReopenDelayMs = 500;
    // A device that is back but cannot be opened for this long, for a reason
    // other than another program's hold, is given up too.
    static constexpr int kReopenAttempts = 10;

    enum class TState { Closed, Open, Lost };

    explicit TCommPortDriver(QObject* parent);
    ~TCommPortDriver() override;

    // The next Connect opens this port; a change while connected is ignored.
    void SetPortName(const std::string& name);
    const std::string& PortName() const { return portName_; }
    // Line settings: used by the next Connect, applied at once while open.
    void SetBaudRateValue(unsigned baud);
    unsigned BaudRateValue() const { return baud_; }
    void SetParity(TParity parity);
    TParity Parity() const { return parity_; }
    void SetHwFlowControl(THwFlowControl flow);
    THwFlowControl HwFlow() const { return hwFlow_; }
    // A chunk that ends with this byte (an answer's carriage return) goes out
    // at once, not at the end of the polling delay: a reader of whole lines
    // wakes once an answer. Other chunks still go out at most the delay after
    // their first byte. None by default.
    void SetChunkEnd(std::optional<std::uint8_t> end) { chunkEnd_ = end; }

    bool Connect();
    void Disconnect();
    bool Connected() const { return state_ != TState::Closed; }
    TState State() const { return state_; }
    unsigned SendData(const void* data, unsigned count);

    // Why the last Connect, or the last reopen of a lost device, failed.
    const PortOpenError& LastError() const { return lastError_; }
    // The device the port name stood for at the last Connect. A lost device
    // is looked for under the same path: for an adapter its by-id name, so
    // that only the same adapter is reopened.
    const PortEntry& Port() const { return port_; }
    // The numbering of the devices that the last Connect() of a "COMn" looked
    // the port up in; none before.
    const std::optional<PortNumbering>& Numbering() const { return numbering_; }

    TReceiveDataEvent OnReceiveData;
    // A lost device came back but could not be reopened; the component is closed.
    TNotifyEvent OnReopenFailed;
    // The device went (Open to Lost) or came back (Lost to Open).
    TNotifyEvent OnStateChange;

private:
    bool OpenDevice();
    void CloseDevice();
    bool Fail(PortOpenError::Reason reason, int error);
    bool ApplyLineSettings();
    void SetModemLines();
    void DataWaiting();
    void ReadChunk();
    bool ReadMore();
    void Deliver();
    void DeviceLost();
    void TryReopen();
    void SetState(TState state);

    std::string portName_ = "\\\\.\\COM2";
    unsigned baud_ = 9600;
    TParity parity_ = ptNONE;
    THwFlowControl hwFlow_ = hfNONERTSON;
    std::optional<std::uint8_t> chunkEnd_;
    static constexpr std::int64_t kLongAgo = std::numeric_limits<std::int64_t>::min() / 2;

    TState state_ = TState::Closed;
    PortEntry port_;
    std::optional<PortNumbering> numbering_;
    int fd_ = -1;                 // open exactly in the Open state
    bool exclusiveSet_ = false;   // TIOCEXCL is ours to clear
    bool settingsSaved_ = false;  // saved_ holds the device's own settings
    termios saved_{};
    PortLock lock_;
    PortOpenError lastError_;
    int reopenFailures_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    QTimer gatherTimer_;  // from the first waiting byte to the read
    QTimer reopenTimer_;  // while Lost
    std::array<std::uint8_t, kInBufSize> rxBuf_{};
    std::size_t rxLen_ = 0;  // gathered towards a chunk end
    std::int64_t lastChunkMs_ = kLongAgo;  // when the last chunk was read (monotonic ms)
};
