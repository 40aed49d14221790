/*
 * Measures quiet time since the last answer, or since Start, and calls it silence only after three
 * whole periods.
 */
#include "core/answer_watch.h"

void AnswerWatch::Start(std::int64_t nowMs, std::int64_t periodMs) {
    last_ = nowMs;
    periodMs_ = periodMs;
}

std::int64_t AnswerWatch::SilentMs(std::int64_t nowMs) const {
    if (periodMs_ <= 0) return 0;
    const std::int64_t quiet = nowMs - last_;
    // With a 1000 ms period, 2999 ms quiet gives 0 and 3000 ms gives 3000.
    return quiet >= kSilentPeriods * periodMs_ ? quiet : 0;
}
