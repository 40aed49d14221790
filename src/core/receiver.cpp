#include "core/receiver.h"

#include "core/clock.h"
#include "core/csv.h"
#include "core/time_label.h"
#include "core/value_line.h"

namespace {
// To the nearest second: the two clocks are read a moment apart.
std::string StepText(const ClockStep& step) {
    const std::int64_t ms = step.toMs < step.fromMs ? step.fromMs - step.toMs : step.toMs - step.fromMs;
    return DurationText((ms + 500) / 1000 * 1000);
}
}  // namespace

std::string ClockStepNote(const ClockStep& step) {
    const bool back = step.toMs < step.fromMs;
    return CsvNoteLine(std::string("orologio spostato ") + (back ? "indietro" : "avanti") + " di " +
                       StepText(step) + ": da " +
                       IsoLocalTimeMs(step.fromMs) + " a " + IsoLocalTimeMs(step.toMs) +
                       "; le misure che seguono hanno l'ora nuova");
}

std::string ClockStepLine(const ClockStep& step) {
    const bool back = step.toMs < step.fromMs;
    return std::string("the clock was set ") + (back ? "back" : "forward") + " by " +
           StepText(step) + " (from " +
           IsoLocalTimeMs(step.fromMs) + " to " + IsoLocalTimeMs(step.toMs) +
           "): measurements from now on carry the new time";
}

Receiver::Receiver(Clock clock, Clock steady) : clock_(std::move(clock)), steady_(std::move(steady)) {
    if (!clock_ && !steady_) steady_ = SteadyMs;
}

void Receiver::NoteClock(std::int64_t wallMs) {
    if (!steady_) return;
    // Between two looks both clocks move alike unless the wall clock was set.
    const std::int64_t apart = wallMs - steady_();
    if (wallLessSteady_ && (apart - *wallLessSteady_ >= kStepMs || *wallLessSteady_ - apart >= kStepMs)) {
        const std::int64_t from = wallMs - (apart - *wallLessSteady_);
        // Two steps before anyone took the first: one, from the first's start.
        step_ = ClockStep{step_ ? step_->fromMs : from, wallMs};
    }
    wallLessSteady_ = apart;
}

std::int64_t Receiver::Now() {
    std::int64_t now = clock_ ? clock_() : NowMs();
    // The time of a reading is the wall clock's, whatever it did; a step is told.
    NoteClock(now);
    if (now <= last_ && last_ - now < 1000) now = last_ + 1;
    last_ = now;
    return now;
}

std::optional<Reading> Receiver::ParseValueLine(const char* text) {
    const auto value = ScanValueLine(text);
    if (!value) return std::nullopt;
    Reading reading;
    reading.when = Now();
    reading.temperature = *value;
    return reading;
}

