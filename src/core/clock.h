#pragma once
// Date and time texts for the terminal stamps, in the C library's current
// LC_TIME locale (the application sets it from the user's environment).
#include <cstdint>
#include <ctime>
#include <string>

// The current local date and time.
std::tm LocalNow();
// Milliseconds since the epoch, now: the time a measurement is given.
std::int64_t NowMs();
// Milliseconds of a clock that only goes forward (CLOCK_MONOTONIC), whatever
// the wall clock does: for waits, back-offs and rates.
std::int64_t SteadyMs();
// Whole seconds of a time in milliseconds since the epoch, rounded down (also before 1970).
std::time_t SecondsOf(std::int64_t ms);
// strftime of a broken-down time, into a string ("" when it does not fit 128 bytes).
std::string FormatTime(const char* format, const std::tm& when);
// strftime of the local time at `ms` ("" when it has no local time).
std::string FormatLocal(const char* format, std::int64_t ms);
// Short date as the locale writes it (strftime "%x").
std::string DateText(const std::tm& when);
// Time of day with seconds as the locale writes it (strftime "%X").
std::string TimeText(const std::tm& when);
