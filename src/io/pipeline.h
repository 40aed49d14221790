#pragma once
// The one way a reading goes, from the port to every sink. The pipeline owns
// the receive path's steps, the answer watch, the alarms and the newest
// value of each quantity; each reading and event goes to the registered
// sinks in one fixed order: what shows it, what records it, what delivers it
// elsewhere, what tells a person. The programs only choose sinks (io/sinks.h):
// the window all four, the logger a recording, a delivery and its journal.
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/alarm_acks.h"
#include "core/alarms.h"
#include "core/answer_watch.h"
#include "core/reading.h"
#include "core/receiver.h"

// Show: charts and pane. Record: the recording file. Deliver: the broker and
// the database. Tell: a desktop notice or a journal line.
enum class TSinkSlot { Show, Record, Deliver, Tell };

// What a sink takes; each part is optional.
struct TSink {
    // A chartable value of a frame or a value line, as its field is stored
    // (before the measurement it belongs to goes anywhere).
    std::function<void(PointKind kind, float value, const Reading& reading)> OnPoint;
    // A chunk as terminal text.
    std::function<void(const std::string& text)> OnText;
    // A measurement, once its points are in.
    std::function<void(const Reading& reading)> OnMeasurement;
    // At every look at the answers: how long nobody has answered once that
    // counts as silence, else 0.
    std::function<void(std::int64_t silentMs)> OnSilence;
    // An alarm raised or cleared.
    std::function<void(const AlarmEvent& event)> OnAlarm;
    // The limits changed, or a crossing was let go without an event.
    std::function<void()> OnAlarmsChanged;
    // Someone confirmed the alarms that waited.
    std::function<void(const AlarmConfirmation& confirmation)> OnAlarmConfirmed;
    // The wall clock was set between two measurements: before the first
    // measurement that carries the new time.
    std::function<void(const ClockStep& step)> OnClockStep;
};

class TPipeline {
public:
    explicit TPipeline(Receiver::Clock clock = {}, Receiver::Clock steady = {});

    void SetSink(TSinkSlot slot, TSink sink);

    // The receive path's steps and their record; the window's names for its
    // state are bound here.
    Receiver Rx;

    // One chunk from the port, through every step in the order the pane
    // shows them: frames (points, then the measurement), the chunk's text,
    // the value line at its start. `settings` as the pane's buttons stand
    // (a reader without a pane keeps the defaults: line breaks at CR, no
    // stamps, so the time of day is never read).
    void Bytes(const std::uint8_t* bytes, std::size_t size, const TerminalSettings& settings = {},
               const std::tm& now = {});
    // The steps on their own, for the window's handlers of those names: one
    // complete frame, from its opening brace; the value line at the start of
    // a chunk's text, if there is one.
    void Frame(const std::uint8_t* frame);
    void ValueLine(const char* text);

    // Polling started at `nowMs` with this period, or stopped: only while
    // polling does silence count. A start is a new run: the values before
    // it are no longer the newest.
    void StartWatch(std::int64_t nowMs, std::int64_t periodMs);
    void StopWatch();
    // A look at the answers now: the silence alarm, then OnSilence.
    void Watch(std::int64_t nowMs);
    const AnswerWatch& Answers() const { return answers_; }

    // New limits, checked at once against the newest value of each quantity
    // since polling started and against how long nobody has answered at `nowMs`.
    void SetAlarmLimits(const AlarmLimits& limits, std::int64_t nowMs);
    const AlarmWatch& Alarms() const { return alarms_; }
    // The alarms raised and not yet confirmed, and the confirmations given.
    const TAlarmAcks& Acks() const { return acks_; }
    // Every waiting alarm confirmed by `by` (through `via`: "finestra",
    // "MQTT") with a comment, to the sinks; none, with `why`, when nothing
    // waits or the comment or the name is missing.
    std::optional<AlarmConfirmation> ConfirmAlarms(std::int64_t nowMs, std::string_view by, std::string_view via,
                                                   std::string_view comment, std::string& why);
    // The link ended: no limit stays crossed or about to be, without events
    // (nothing came back inside; nothing is watched any more).
    void EndLink();

private:
    void Measurement(const Reading& reading);
    // A step of the wall clock seen since the last call: to the sinks.
    void ClockSteps();
    void CheckValues(const Reading& reading, std::vector<AlarmEvent>& events);
    void CheckSilence(std::int64_t nowMs);
    void Alarm(const AlarmEvent& event);
    template <class Member, class... Args>
    void ToSinks(Member member, const Args&... args) {
        for (const TSink& sink : sinks_)
            if (sink.*member) (sink.*member)(args...);
    }

    std::array<TSink, 4> sinks_;
    std::string text_;  // a chunk's text, its room kept from chunk to chunk
    // The newest temperature and humidity since polling started.
    std::optional<Reading> newestTemperature_, newestHumidity_;
    AnswerWatch answers_;
    AlarmWatch alarms_;
    TAlarmAcks acks_;
    bool watching_ = false;
    bool silenceSaid_ = false;  // the last look found silence
};
