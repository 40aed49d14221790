/*
 * Formats arrival times, in milliseconds since the epoch, as the local-time texts of the charts.
 * Every text goes through FormatLocal. TimeAxisLabels adds a date to a label only where the local
 * day differs from that of the label before it, and SpanText chooses its wording with
 * SameLocalDay.
 */
#include "core/time_label.h"

#include <utility>

#include <cstdio>

#include "core/clock.h"

namespace {
std::string Format(const char* format, std::time_t when) { return FormatLocal(format, std::int64_t{when} * 1000); }

// The local calendar day of a moment, as a number that grows by one a day.
long DayOf(std::time_t when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return 0;
    // tm_yday is at most 365, below the multiplier 400, so days of different years never share a
    // number; a time localtime_r cannot convert counts as day 0.
    return (local.tm_year + 1900L) * 400 + local.tm_yday;
}
}  // namespace

std::string TimeOfDayLabel(std::time_t when) { return Format("%X", when); }

std::vector<std::string> TimeAxisLabels(const std::vector<std::int64_t>& times) {
    std::vector<std::string> labels;
    labels.reserve(times.size());
    // Never compared for the first label, which always gets the date.
    long previousDay = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::time_t when = SecondsOf(times[i]);
        const long day = DayOf(when);
        std::string label = TimeOfDayLabel(when);
        // Example: ticks at 23:59:50 and 00:00:10 the next day; the second gets "\n16/12".
        if (i == 0 || day != previousDay) {
            label += '\n';
            label += Format("%d/%m", when);
        }
        previousDay = day;
        labels.push_back(std::move(label));
    }
    return labels;
}

std::string DateTimeText(std::int64_t ms) { return Format("%d/%m/%Y %X", SecondsOf(ms)); }

bool SameLocalDay(std::int64_t a, std::int64_t b) {
    const auto day = [](std::int64_t ms) {
        const std::time_t t = SecondsOf(ms);
        std::tm local{};
        localtime_r(&t, &local);
        return std::pair(local.tm_year, local.tm_yday);
    };
    return day(a) == day(b);
}

std::string SpanText(std::int64_t from, std::int64_t to) {
    if (SameLocalDay(from, to))
        return "dalle " + TimeOfDayLabel(SecondsOf(from)) + " alle " + TimeOfDayLabel(SecondsOf(to));
    return "dal " + DateTimeText(from) + " al " + DateTimeText(to);
}

std::string DurationText(std::int64_t ms) {
    // Whole seconds, cut toward zero: 3725999 ms gives 3725 s, "1 h 02 min 05 s".
    const long long s = ms / 1000;
    char text[64];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s", s / 3600, s / 60 % 60, s % 60);
    else if (s >= 60)
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld s", s);
    return text;
}
