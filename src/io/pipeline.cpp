/*
 * Turns each chunk of port bytes into frames, points, terminal text and measurements, and passes
 * each result to up to four sinks through ToSinks, which skips any callback a sink left empty.
 * Every measurement, whether from a frame or from a value line, goes through Measurement.
 * Measurement first reports a wall-clock step, marks an answer and keeps the newest value of each
 * quantity. It then runs the alarms, and only after that informs the sinks. Silence counts only
 * between StartWatch and StopWatch, and Watch is the repeated look that raises the silence alarm
 * and reports OnSilence.
 */
#include "io/pipeline.h"

#include <vector>

TPipeline::TPipeline(Receiver::Clock clock, Receiver::Clock steady) : Rx(std::move(clock), std::move(steady)) {}

void TPipeline::SetSink(TSinkSlot slot, TSink sink) { sinks_[static_cast<std::size_t>(slot)] = std::move(sink); }

void TPipeline::Bytes(const std::uint8_t* bytes, std::size_t size, const TerminalSettings& settings,
                      const std::tm& now) {
    Rx.AssembleFrames(bytes, size, [this](const std::uint8_t* frame) { Frame(frame); });
    // reserve never shrinks the string, so its room only grows from chunk to chunk, sized for this
    // chunk at kMaxTextPerByte per byte plus 64.
    text_.reserve(size * kMaxTextPerByte + 64);
    Rx.RenderChunk(text_, bytes, size, settings, now);
    ToSinks(&TSink::OnText, text_);
    ValueLine(text_.c_str());
}

void TPipeline::Frame(const std::uint8_t* frame) {
    const Reading reading = Rx.ParseMeasurementFrame(
        frame, [this](PointKind kind, float value, const Reading& r) { ToSinks(&TSink::OnPoint, kind, value, r); });
    // A frame that carries neither quantity still sends its points, but it produces no
    // measurement.
    if (reading.humidity || reading.temperature) Measurement(reading);
}

void TPipeline::ValueLine(const char* text) {
    const auto reading = Rx.ParseValueLine(text);
    if (!reading) return;
    ToSinks(&TSink::OnPoint, PointKind::Temperature, *reading->temperature, *reading);
    Measurement(*reading);
}

void TPipeline::ClockSteps() {
    if (const auto step = Rx.TakeClockStep()) {
        // What waits on the wall clock moves with it: a step is no silence.
        answers_.ShiftClock(step->toMs - step->fromMs);
        alarms_.ShiftClock(step->toMs - step->fromMs);
        ToSinks(&TSink::OnClockStep, *step);
    }
}

void TPipeline::Measurement(const Reading& reading) {
    // This runs first so that OnClockStep reaches the sinks before the measurement that carries
    // the new time.
    ClockSteps();
    answers_.Answered(reading.when);
    if (reading.temperature) {
        newestTemperature_ = reading;
        // Each stored copy keeps only its own quantity, so when SetAlarmLimits checks both copies
        // again, a reading that carried both values is not checked twice.
        newestTemperature_->humidity.reset();
    }
    if (reading.humidity) {
        newestHumidity_ = reading;
        newestHumidity_->temperature.reset();
    }
    // The alarms take the values first, so that every sink sees the
    // measurement with the alarms as they now stand, and each event after it.
    std::vector<AlarmEvent> events;
    CheckValues(reading, events);
    ToSinks(&TSink::OnMeasurement, reading);
    for (const AlarmEvent& e : events) Alarm(e);
    // An answer ends a silence alarm and a silence at once.
    if (alarms_.Side(AlarmQuantity::Silence) != AlarmSide::Inside) CheckSilence(reading.when);
    // After a look that found silence, an answer triggers a new look at once, so the sinks get a
    // fresh OnSilence figure without waiting for the next poll.
    if (silenceSaid_) Watch(reading.when);
}

void TPipeline::CheckValues(const Reading& reading, std::vector<AlarmEvent>& events) {
    if (reading.temperature)
        if (const auto e = alarms_.Temperature(*reading.temperature, reading.when)) events.push_back(*e);
    if (reading.humidity)
        if (const auto e = alarms_.Humidity(*reading.humidity, reading.when)) events.push_back(*e);
}

void TPipeline::Alarm(const AlarmEvent& event) {
    acks_.Event(event);
    ToSinks(&TSink::OnAlarm, event);
}

std::optional<AlarmConfirmation> TPipeline::ConfirmAlarms(std::int64_t nowMs, std::string_view by, std::string_view via,
                                                          std::string_view comment, std::string& why) {
    auto confirmation = acks_.Confirm(nowMs, by, via, comment, why);
    if (confirmation) ToSinks(&TSink::OnAlarmConfirmed, *confirmation);
    return confirmation;
}

void TPipeline::StartWatch(std::int64_t nowMs, std::int64_t periodMs) {
    answers_.Start(nowMs, periodMs);
    watching_ = true;
    newestTemperature_.reset();
    newestHumidity_.reset();
}

void TPipeline::StopWatch() {
    watching_ = false;
    // Nobody is asked: no silence to speak of.
    if (alarms_.Side(AlarmQuantity::Silence) != AlarmSide::Inside) {
        alarms_.Forget(AlarmQuantity::Silence);
        acks_.Off("silence>" + std::to_string(alarms_.Limits().silenceSeconds.value_or(0)));
        ToSinks(&TSink::OnAlarmsChanged);
    }
}

void TPipeline::CheckSilence(std::int64_t nowMs) {
    if (!watching_) return;
    if (const auto event = alarms_.Silence(answers_.QuietMs(nowMs), nowMs)) Alarm(*event);
}

void TPipeline::Watch(std::int64_t nowMs) {
    Rx.NoteClock(nowMs);
    ClockSteps();
    CheckSilence(nowMs);
    // Outside a watch the reported silence is 0, and that also clears silenceSaid_.
    const std::int64_t silent = watching_ ? answers_.SilentMs(nowMs) : 0;
    silenceSaid_ = silent > 0;
    ToSinks(&TSink::OnSilence, silent);
}

void TPipeline::SetAlarmLimits(const AlarmLimits& limits, std::int64_t nowMs) {
    alarms_.SetLimits(limits);
    // AllOff runs before the newest values are checked again, so the events that this check raises
    // reach acks_ under the new limits.
    acks_.AllOff();
    ToSinks(&TSink::OnAlarmsChanged);
    // A limit already crossed counts from the newest values.
    for (const auto& newest : {newestTemperature_, newestHumidity_}) {
        // A quantity has no newest value after StartWatch until it arrives again, so new limits
        // raise nothing for it in the meantime.
        if (!newest) continue;
        std::vector<AlarmEvent> events;
        CheckValues(*newest, events);
        for (const AlarmEvent& e : events) Alarm(e);
    }
    CheckSilence(nowMs);
}

void TPipeline::EndLink() {
    // The alarms are dropped without going through Alarm, so no AlarmEvent is sent and the sinks
    // learn of it only through OnAlarmsChanged.
    alarms_.ForgetAll();
    acks_.AllOff();
    ToSinks(&TSink::OnAlarmsChanged);
}
