/*
 * Keeps the alarms that wait for a person's confirmation and writes and reads the confirmation
 * lines. Event takes each AlarmEvent from the watch and turns it into its limit text ("T>21") with
 * AlarmEventWhat. That text is the key, so each limit has one entry. Confirm empties the whole
 * waiting list into one confirmation, kept in a bounded deque. The confirmation is then written as
 * a note line that ParseAlarmConfirmedLine reads back, or as a journal line. AlarmTitleText joins
 * the watch's present crossings with the waiting list. Names go through CleanName so that the
 * separators of the note line stay unambiguous.
 */
#include "core/alarm_acks.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/civil_time.h"
#include "core/csv.h"
#include "core/time_label.h"

namespace {
// The length of the UTF-8 sequence at `s` (1..4), 0 when it is not one.
std::size_t Utf8Length(std::string_view s) {
    const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // A continuation byte is 10xxxxxx; the bound check makes a sequence cut off by the end of the
    // text invalid.
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // Leads 0xC0 and 0xC1 could only encode ASCII again (overlong), so two-byte sequences start at
    // 0xC2.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // After 0xF0 a second byte under 0x90 is overlong; after 0xF4 one of 0x90 or more lies
        // past U+10FFFF.
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    // A lone continuation byte (0x80..0xBF) or 0xF5..0xFF never starts a sequence.
    return 0;
}

// A name as the note can carry it and be read back: no brackets or colons.
std::string CleanName(std::string_view text) {
    // The note line is split at " da ", " (", "): " and "; nota: ", so a name must carry none of
    // these characters. It is also trimmed and cut like a comment.
    std::string name = CleanAckText(text);
    for (char& c : name)
        if (c == '(' || c == ')' || c == ':' || c == ';') c = '_';
    return name;
}

std::string WhatText(const WaitingAlarm& a, bool iso) {
    // `iso` picks the recording's form (ISO local time, "volte") over the journal's, e.g. "T>21
    // dal 2026-12-16T19:30:00+01:00 (2 volte)".
    std::string text = a.what + " dal " + (iso ? IsoLocalTime(a.since) : DateTimeText(a.since));
    // The count is written only for an alarm raised more than once.
    if (a.times > 1) text += " (" + std::to_string(a.times) + (iso ? " volte)" : " times)");
    return text;
}

// Collapses each doubled quote into one, e.g. a""b gives a"b; a lone quote is kept as it is.
std::string Unquoted(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
    }
    return out;
}
}  // namespace

std::string CleanAckText(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const std::size_t n = Utf8Length(text);
        // An invalid byte gives one replacement character and skips exactly that byte, so reading
        // goes on at the next one.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[0]);
        // Single-byte controls and DEL become spaces, which keeps the comment on one line;
        // multi-byte characters are copied whole.
        if (n == 1 && (c < 0x20 || c == 0x7F)) out += ' ';
        else out.append(text.substr(0, n));
        text.remove_prefix(n);
    }
    const std::size_t first = out.find_first_not_of(' ');
    // All spaces, or nothing, gives "", which Confirm takes as no comment.
    if (first == std::string::npos) return {};
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (out.size() > kLongestAckComment) {
        // out[cut] is the first byte dropped. If it is a continuation byte, the cut moves back to
        // its lead byte, so no character is split. A 3-byte character at bytes 499..501 moves the
        // cut to 499 and drops it whole.
        std::size_t cut = kLongestAckComment;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

std::string AlarmEventWhat(const AlarmEvent& e) {
    // An end event (Inside) uses the side it left, so its text matches the text of the raise and
    // finds the same entry.
    const AlarmSide side = e.side == AlarmSide::Inside ? e.was : e.side;
    if (e.quantity == AlarmQuantity::Silence) return "silence>" + std::to_string(static_cast<long long>(e.limit));
    // A limits object holding only the crossed limit is written by AlarmLimitsText, so the key
    // reads as the limits' own text does.
    AlarmLimits one;
    const bool high = side == AlarmSide::Above;
    (e.quantity == AlarmQuantity::Temperature ? (high ? one.temperatureHigh : one.temperatureLow)
                                              : (high ? one.humidityHigh : one.humidityLow)) = e.limit;
    return AlarmLimitsText(one);
}

void TAlarmAcks::Event(const AlarmEvent& e) {
    const std::string what = AlarmEventWhat(e);
    const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&what](const WaitingAlarm& a) { return a.what == what; });
    // An end only marks the entry as no longer on; it keeps waiting. An end with no entry is
    // ignored.
    if (e.side == AlarmSide::Inside) {
        if (it != waiting_.end()) it->on = false;
        return;
    }
    if (it == waiting_.end()) {
        // since is when the excursion began, raised is when the event came; the entry starts on,
        // counted once.
        waiting_.push_back({what, e.since, e.when, 1, true});
        return;
    }
    // Raised again before confirmation: the same entry counts it and takes the new time.
    ++it->times;
    it->raised = e.when;
    it->on = true;
}

void TAlarmAcks::AllOff() {
    for (WaitingAlarm& a : waiting_) a.on = false;
}

void TAlarmAcks::Off(std::string_view what) {
    for (WaitingAlarm& a : waiting_)
        if (a.what == what) a.on = false;
}

bool TAlarmAcks::Waits(std::string_view what) const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [what](const WaitingAlarm& a) { return a.what == what; });
}

std::optional<AlarmConfirmation> TAlarmAcks::Confirm(std::int64_t when, std::string_view by, std::string_view via,
                                                     std::string_view comment, std::string& why) {
    // Built before the checks, with a copy of the waiting list and the cleaned texts. `via` may be
    // empty.
    AlarmConfirmation c{when, waiting_, CleanName(by), CleanName(via), CleanAckText(comment)};
    // The checks run in this order, so `why` names the first that fails: nothing waiting, then
    // empty comment, then empty name.
    if (waiting_.empty()) why = "no alarm waits to be confirmed";
    else if (c.comment.empty()) why = "no comment given";
    else if (c.by.empty()) why = "no name given";
    else why.clear();
    if (!why.empty()) return std::nullopt;
    // Only on success is the list cleared; every waiting alarm is confirmed at once, those still
    // on included.
    waiting_.clear();
    confirmations_.push_back(c);
    // At most kKeptConfirmations are kept: the oldest goes and letGo_ counts it.
    if (confirmations_.size() > kKeptConfirmations) {
        confirmations_.pop_front();
        ++letGo_;
    }
    return c;
}

std::string AlarmConfirmedLine(const AlarmConfirmation& c) {
    std::string text = "allarme confermato " + IsoLocalTime(c.when) + " da " + c.by + " (" + c.via + "): ";
    for (std::size_t i = 0; i < c.alarms.size(); ++i) text += (i > 0 ? ", " : "") + WhatText(c.alarms[i], true);
    return CsvNoteLine(text + "; nota: " + c.comment);
}

std::optional<AlarmConfirmation> ParseAlarmConfirmedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    constexpr std::string_view kHead = "\"# allarme confermato ";
    // Needs the opening quote and "# allarme confermato " at the start and its own closing quote
    // at the end; the +1 keeps the closing quote from being the opening one.
    if (line.size() < kHead.size() + 1 || line.rfind(kHead, 0) != 0 || line.back() != '"') return std::nullopt;
    line = line.substr(kHead.size(), line.size() - kHead.size() - 1);
    // Each separator is searched after the one before. Names cannot hold ( ) : ;, so the first
    // match of each is the right one. The comment comes last and may hold any text.
    const std::size_t by = line.find(" da "), via = line.find(" (", by), list = line.find("): ", via),
                      note = line.find("; nota: ", list);
    if (by == std::string_view::npos || via == std::string_view::npos || list == std::string_view::npos ||
        note == std::string_view::npos)
        return std::nullopt;
    AlarmConfirmation c;
    const auto when = ParseIsoTime(line.substr(0, by));
    if (!when) return std::nullopt;
    c.when = *when;
    // The offsets skip the separators: 4 for " da ", 2 for " (", 3 for "): ", 8 for "; nota: ".
    c.by = Unquoted(line.substr(by + 4, via - by - 4));
    c.via = Unquoted(line.substr(via + 2, list - via - 2));
    c.comment = Unquoted(line.substr(note + 8));
    std::string_view alarms = line.substr(list + 3, note - list - 3);
    // Alarms are split at ", ". Each is "what", optionally followed by " dal time" and " (n
    // volte)".
    while (!alarms.empty()) {
        const std::size_t comma = alarms.find(", ");
        const std::string_view one = alarms.substr(0, comma);
        WaitingAlarm a;
        const std::size_t since = one.find(" dal ");
        a.what = std::string(one.substr(0, since));
        if (since != std::string_view::npos) {
            std::string_view rest = one.substr(since + 5);
            const std::size_t times = rest.find(" (");
            // since is set only when the text up to " (" reads as an ISO time; otherwise it stays
            // 0.
            if (const auto t = ParseIsoTime(rest.substr(0, times))) a.since = *t;
            // atoi reads the leading digits of "2 volte)" as 2; with no " (" the count stays 1.
            if (times != std::string_view::npos) a.times = std::atoi(std::string(rest.substr(times + 2)).c_str());
        }
        // Alarms read back count as confirmed, so none is on.
        a.on = false;
        c.alarms.push_back(std::move(a));
        if (comma == std::string_view::npos) break;
        alarms.remove_prefix(comma + 2);
    }
    return c;
}

std::string AlarmConfirmedJournalLine(const AlarmConfirmation& c) {
    std::string text = "alarm confirmed by " + c.by + " (" + c.via + "): ";
    for (std::size_t i = 0; i < c.alarms.size(); ++i) text += (i > 0 ? ", " : "") + WhatText(c.alarms[i], false);
    return text + ": " + c.comment;
}

std::string AlarmTitleText(const AlarmWatch& alarms, const TAlarmAcks& acks, std::string_view absent,
                           std::int64_t nowMs) {
    const std::vector<AlarmWatch::Crossed> now = alarms.CrossedNow();
    std::string crossed;
    for (const AlarmWatch::Crossed& c : now) {
        if (!crossed.empty()) crossed += ", ";
        crossed += c.what + " (" + c.value;
        // A value that is not the present one says when it came; silence is itself the present.
        if (!absent.empty() && c.quantity != AlarmQuantity::Silence) {
            // Same day when the first ten characters of DateTimeText match for the value's time
            // and for now. Then only the time of day is given, otherwise the whole date and time.
            const bool today = DateTimeText(c.when).substr(0, 10) == DateTimeText(nowMs).substr(0, 10);
            crossed += " alle " + (today ? TimeOfDayLabel(static_cast<std::time_t>(c.when / 1000)) : DateTimeText(c.when)) +
                       ", " + std::string(absent);
        }
        crossed += ')';
        if (acks.Waits(c.what)) crossed += " da confermare";
    }
    std::string over;
    // Alarms that wait but are no longer crossed: ended, or let go, and not yet confirmed.
    for (const WaitingAlarm& a : acks.Waiting()) {
        if (std::any_of(now.begin(), now.end(), [&a](const AlarmWatch::Crossed& c) { return c.what == a.what; }))
            continue;
        over += (over.empty() ? "" : ", ") + a.what;
    }
    // For example "ALLARME T>21 (…) da confermare - DA CONFERMARE RH<20"; "" when neither part has
    // anything.
    std::string text = crossed.empty() ? std::string() : "ALLARME " + crossed;
    if (!over.empty()) text += (text.empty() ? "" : " - ") + std::string("DA CONFERMARE ") + over;
    return text;
}
