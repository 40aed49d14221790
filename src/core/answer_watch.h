#pragma once
// Whether the transmitter answers: silent after three request periods with no
// complete answer (a measurement), counted from the last answer or, before
// the first, from the start of polling. The logger's availability and the
// window's silence notice read the same condition.
#include <cstdint>

class AnswerWatch {
public:
    static constexpr int kSilentPeriods = 3;

    // Polling starts at `nowMs` with this period.
    void Start(std::int64_t nowMs, std::int64_t periodMs);
    void Answered(std::int64_t nowMs) { last_ = nowMs; }
    // The wall clock was set by `byMs`: the last answer moves with it.
    void ShiftClock(std::int64_t byMs) { last_ += byMs; }
    bool Silent(std::int64_t nowMs) const { return SilentMs(nowMs) > 0; }
    // How long nobody has answered, however short; 0 before Start.
    std::int64_t QuietMs(std::int64_t nowMs) const { return periodMs_ > 0 ? nowMs - last_ : 0; }
    // How long nobody has answered, once it counts as silence; 0 before.
    std::int64_t SilentMs(std::int64_t nowMs) const;

private:
    std::int64_t last_ = 0;
    std::int64_t periodMs_ = 0;
};
