#pragma once
// The time texts of the charts: a point's time-of-day label, the labels of
// the time axis, and the date and time of a point's readout.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// strftime("%X") of the local time: the locale's time with seconds (and an
// AM/PM marker where the locale has one), no date, no time zone.
std::string TimeOfDayLabel(std::time_t when);

// The labels of time-axis ticks at these arrival times (milliseconds since
// the epoch), left to right: each the time of day; the first, and the first of
// each new local day, with the date "dd/mm" on a second line, so that a run
// over several days shows where each day begins.
std::vector<std::string> TimeAxisLabels(const std::vector<std::int64_t>& times);

// "24/10/2013 14:05:09": the local date and time of a point, the date day
// first as the time axis writes it, the time as the locale writes it.
std::string DateTimeText(std::int64_t ms);

// Whether two times fall on the same local day.
bool SameLocalDay(std::int64_t a, std::int64_t b);
// From one time to another as the texts say it: "dalle 23:10:00 alle
// 23:59:56" within a day, "dal 15/12/2026 23:10:00 al 16/12/2026 00:09:56"
// across midnight.
std::string SpanText(std::int64_t from, std::int64_t to);

// "1 h 02 min 05 s", "14 s": a length of time in whole seconds, for a gap.
std::string DurationText(std::int64_t ms);
