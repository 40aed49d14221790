#pragma once
// Dates and times as the recordings write them, read back without the C
// library's zone: the civil fields of a date and time, days since the epoch
// of a date, and an ISO 8601 time with its offset as ms since the epoch.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// `n` digits at `at`; none when any is not a digit.
std::optional<int> Digits(std::string_view s, std::size_t at, std::size_t n);

struct Civil {
    int y, mo, d, h, mi, s;
};

// The date and time fields of "2026-12-11T14:03:07" (`separator` 'T') or
// "2026-12-11 14:03:07" (' ').
std::optional<Civil> CivilTime(std::string_view t, char separator);

// "2026-12-11T14:03:07.312+01:00" (or "...Z"; the milliseconds may be left
// out, as older recordings have them) as ms since the epoch; none when it is
// not such a time.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);
