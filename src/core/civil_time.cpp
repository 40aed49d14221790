/*
 * Reads the fixed-width date and time texts of the recordings without the C library's time zone.
 * Digits turns a run of ASCII digits into an int. CivilTime checks the separators and the range of
 * each field in the first 19 characters. ParseIsoTime builds on CivilTime, adds optional
 * milliseconds and a UTC offset, and turns the result into ms since the epoch through
 * DaysFromCivil.
 */
#include "core/civil_time.h"

std::optional<int> Digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Each field is checked only against its own range: seconds up to 60 are accepted, and the day is
// not checked against its month.
std::optional<Civil> CivilTime(std::string_view t, char separator) {
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != separator || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    const auto y = Digits(t, 0, 4), mo = Digits(t, 5, 2), d = Digits(t, 8, 2);
    const auto h = Digits(t, 11, 2), mi = Digits(t, 14, 2), s = Digits(t, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 ||
        *s > 60)
        return std::nullopt;
    return Civil{*y, *mo, *d, *h, *mi, *s};
}

std::optional<std::int64_t> ParseIsoTime(std::string_view t) {
    // 2026-12-11T14:03:07.312+01:00; files written before milliseconds were
    // kept have none (2026-12-11T14:03:07+01:00).
    const auto c = CivilTime(t, 'T');
    // At least 20 characters leave a non-empty zone, so zone.front() below is valid;
    // "2026-12-11T14:03:07Z" has exactly 20.
    if (!c || t.size() < 20) return std::nullopt;
    int ms = 0;
    std::string_view zone = t.substr(19);
    // A fraction is exactly three digits: remove_prefix(4) drops ".312" and leaves "+01:00"; a
    // text too short for them fails in Digits.
    if (zone.front() == '.') {
        const auto fraction = Digits(t, 20, 3);
        if (!fraction) return std::nullopt;
        ms = *fraction;
        zone.remove_prefix(4);
    }
    int offsetMinutes = 0;
    if (zone == "Z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto oh = Digits(zone, 1, 2), om = Digits(zone, 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        // For example, "+01:00" gives 60 and "-05:30" gives -330.
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (*oh * 60 + *om);
    } else {
        return std::nullopt;
    }
    const std::int64_t days = DaysFromCivil(c->y, static_cast<unsigned>(c->mo), static_cast<unsigned>(c->d));
    // Subtracting the offset gives UTC: 14:03:07+01:00 becomes 13:03:07.
    const std::int64_t seconds = days * 86400 + c->h * 3600 + c->mi * 60 + c->s - offsetMinutes * 60;
    return seconds * 1000 + ms;
}
