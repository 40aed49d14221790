/*
 * Turns pipeline events into lines: file lines for the recorder, and sentences for the journal.
 * The state that both the copied lambdas need is held in a shared_ptr, so every copy of a sink
 * sees the same flags. In the recording sink, every event except a measurement is appended as a
 * note that goes to disk at once.
 */
#include "io/sinks.h"

#include "core/audit.h"
#include "core/clock.h"
#include "core/csv.h"

TSink RecordingSink(TRecorder& recorder) {
    TRecorder* r = &recorder;
    TSink sink;
    // The silence that goes on has its note in the file.
    auto silenceNoted = std::make_shared<bool>(false);
    // Nothing is formatted while nothing is recorded (the window's plain run).
    sink.OnMeasurement = [r, silenceNoted](const Reading& reading) {
        if (!r->Recording()) return;
        // After a silence note, the next measurement is preceded by an answers-again note stamped
        // with the reading's time.
        if (*silenceNoted) r->Append(AnswersAgainNote(reading.when), true);
        *silenceNoted = false;
        r->Append(CsvLine(reading));
    };
    sink.OnSilence = [r, silenceNoted](std::int64_t silentMs) {
        // Only the first positive silence of a spell is noted; later calls add nothing until a
        // measurement clears the flag.
        if (silentMs <= 0 || *silenceNoted || !r->Recording()) return;
        r->Append(SilenceNote(NowMs(), silentMs), true);
        *silenceNoted = true;
    };
    sink.OnAlarm = [r](const AlarmEvent& event) {
        if (r->Recording()) r->Append(AlarmEventLine(event), true);
    };
    sink.OnClockStep = [r](const ClockStep& step) {
        if (r->Recording()) r->Append(ClockStepNote(step), true);
    };
    sink.OnAlarmConfirmed = [r](const AlarmConfirmation& c) {
        if (r->Recording()) r->Append(AlarmConfirmedLine(c), true);
    };
    return sink;
}

TJournal::TJournal(std::function<void(const std::string&)> write, std::int64_t periodMs)
    : state_(std::make_shared<State>(State{std::move(write), periodMs})) {}

TSink TJournal::Sink() {
    const std::shared_ptr<State> s = state_;
    TSink sink;
    sink.OnMeasurement = [s](const Reading&) {
        // The first measurement says "answers", and the first one after a noted silence says
        // "answers again". Every other measurement writes nothing.
        if (!s->answering) s->write(s->silenceSaid ? "transmitter answers again" : "transmitter answers");
        s->answering = true;
        s->silenceSaid = false;
    };
    sink.OnSilence = [s](std::int64_t silentMs) {
        if (silentMs <= 0 || s->silenceSaid) return;
        // The silence is given in whole periods, by integer division: 5500 ms with a 1000 ms
        // period gives 5.
        s->write("transmitter silent: no answer for " + std::to_string(silentMs / s->periodMs) + " periods");
        s->silenceSaid = true;
        // Clearing answering makes the next measurement be announced.
        s->answering = false;
    };
    sink.OnClockStep = [s](const ClockStep& step) { s->write(ClockStepLine(step)); };
    sink.OnAlarm = [s](const AlarmEvent& event) { s->write(AlarmJournalLine(event)); };
    sink.OnAlarmConfirmed = [s](const AlarmConfirmation& c) { s->write(AlarmConfirmedJournalLine(c)); };
    return sink;
}
