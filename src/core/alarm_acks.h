#pragma once
// Alarms a person has still to confirm. Every alarm raised waits, on or over,
// until someone confirms it with a comment; who, when, how and why go into the
// recording. A limit raised again before it is confirmed stays one entry that
// counts its times, so at most one entry waits per limit.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alarms.h"

struct WaitingAlarm {
    std::string what;         // "T>21", "RH<20", "silence>30"
    std::int64_t since = 0;   // when its first excursion began
    std::int64_t raised = 0;  // when it was last raised
    int times = 1;
    bool on = true;  // still crossed
};

// One confirmation: the alarms it took, who gave it, how ("finestra",
// "MQTT"), why.
struct AlarmConfirmation {
    std::int64_t when = 0;
    std::vector<WaitingAlarm> alarms;
    std::string by, via, comment;
};

// The longest comment kept, in bytes; a longer one is cut at a character.
constexpr std::size_t kLongestAckComment = 500;

// The comment as it is kept: one line of valid UTF-8 (control characters
// and line breaks become spaces, a byte that is not UTF-8 becomes U+FFFD),
// trimmed, at most kLongestAckComment bytes.
std::string CleanAckText(std::string_view text);

class TAlarmAcks {
public:
    // The confirmations kept for the report (the recording has them all).
    static constexpr std::size_t kKeptConfirmations = 200;

    // An alarm raised waits; one that ends is no longer on but still waits.
    void Event(const AlarmEvent& event);
    // The crossings were let go without an event (new limits, the link ended).
    void AllOff();
    void Off(std::string_view what);
    const std::vector<WaitingAlarm>& Waiting() const { return waiting_; }
    bool AnyWaiting() const { return !waiting_.empty(); }
    // Whether the alarm of `what` waits for confirmation.
    bool Waits(std::string_view what) const;
    // Every waiting alarm confirmed at `when`; none when nothing waits or the
    // comment or the name is empty once cleaned (`why` says which).
    std::optional<AlarmConfirmation> Confirm(std::int64_t when, std::string_view by, std::string_view via,
                                             std::string_view comment, std::string& why);
    // The newest confirmations, oldest first, and how many older ones were let go.
    const std::deque<AlarmConfirmation>& Confirmations() const { return confirmations_; }
    std::size_t ConfirmationsLetGo() const { return letGo_; }

private:
    std::vector<WaitingAlarm> waiting_;
    std::deque<AlarmConfirmation> confirmations_;
    std::size_t letGo_ = 0;
};

// "T>21", "RH<20", "silence>30": the limit an event crossed, as the limits' text writes it.
std::string AlarmEventWhat(const AlarmEvent& event);

// The confirmation as a note line of the recording, CRLF included:
// "# allarme confermato 2026-12-16T19:40:00+01:00 da mario (finestra): T>21
// dal 2026-12-16T19:30:00+01:00 (2 volte); nota: porta chiusa dal portiere".
std::string AlarmConfirmedLine(const AlarmConfirmation& confirmation);
// Such a line read back (its line end aside); none for any other line. The
// time of the alarms is kept as their text has it; `since` stays 0.
std::optional<AlarmConfirmation> ParseAlarmConfirmedLine(std::string_view line);
// The journal's line: "alarm confirmed by mario (MQTT): T>21 since … (2 times): door closed".
std::string AlarmConfirmedJournalLine(const AlarmConfirmation& confirmation);

// What the title says of the alarms, "" for nothing: what is crossed with its
// newest value, "da confermare" after each crossing not yet confirmed, then
// the alarms over but not confirmed. `absent` says why no value is present
// ("dispositivo scollegato", "nessuna risposta"; "" while values come): each
// value then carries its time, so that no old value reads as the present one.
std::string AlarmTitleText(const AlarmWatch& alarms, const TAlarmAcks& acks, std::string_view absent,
                           std::int64_t nowMs);
