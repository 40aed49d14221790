#include "io/link.h"

#include "core/clock.h"

TLink::TLink(QObject* parent, TCommPortDriver& port, TPipeline& pipeline, std::function<std::int64_t()> clock)
    : QObject(parent), port_(port), pipeline_(pipeline), clock_(clock ? std::move(clock) : [] { return NowMs(); }) {
    port_.OnStateChange = [this](TObject*) { DriverStateChange(); };
    port_.OnReopenFailed = [this](TObject*) { ReopenFailed(); };
}

bool TLink::Open(const std::string& portName, unsigned baud, TParity parity, THwFlowControl flow) {
    port_.SetPortName(portName);
    port_.SetBaudRateValue(baud);
    port_.SetParity(parity);
    port_.SetHwFlowControl(flow);
    return TryOpen();
}

bool TLink::TryOpen() {
    if (port_.Connect()) {
        SetState(TState::Open);
        return true;
    }
    SetState(keepTrying_ ? TState::Opening : TState::Closed);
    return false;
}

void TLink::Close() {
    port_.Disconnect();
    StopPolling();
    SetState(TState::Closed);
    pipeline_.EndLink();
}

void TLink::StartPolling(std::int64_t periodMs) {
    periodMs_ = periodMs;
    polling_ = true;
    if (Up()) pipeline_.StartWatch(clock_(), periodMs_);
}

void TLink::StopPolling() {
    if (!polling_) return;
    polling_ = false;
    pipeline_.StopWatch();
}

void TLink::Look() { pipeline_.Watch(clock_()); }

std::optional<std::string> TLink::Request(RequestFrameBytes& frame) {
    if (state_ == TState::Opening) {
        // The first request goes out a period after the open.
        TryOpen();
        return std::nullopt;
    }
    Look();
    SetChecksum(frame);
    char copy[kRequestFrameSize + 1] = {};
    for (std::size_t i = 0; i < kRequestFrameSize; ++i) copy[i] = static_cast<char>(frame[i]);
    port_.SendData(frame.data(), kRequestFrameSize);
    // While the device is gone nothing goes out: an echo would say it did.
    if (port_.State() == TCommPortDriver::TState::Lost) return std::nullopt;
    return std::string(copy);
}

void TLink::SetState(TState state) {
    if (state == state_) return;
    const TState previous = state_;
    state_ = state;
    // A new connection, while polling: requests can go out from now on. A
    // device back after a loss keeps counting from the last answer.
    if (state == TState::Open && previous != TState::Lost && polling_) pipeline_.StartWatch(clock_(), periodMs_);
    if (OnStateChange) OnStateChange(previous);
}

void TLink::DriverStateChange() {
    // Only a device gone from an open link, or back to a lost one.
    if (port_.State() == TCommPortDriver::TState::Lost && state_ == TState::Open) SetState(TState::Lost);
    if (port_.State() == TCommPortDriver::TState::Open && state_ == TState::Lost) SetState(TState::Open);
}

void TLink::ReopenFailed() {
    if (state_ != TState::Lost) return;
    if (keepTrying_)
        SetState(TState::Opening);
    else
        Close();
    if (OnReopenFailed) OnReopenFailed();
}
