/*
 * Computes a report's daily figures: the mean kinetic temperature of a run of temperature points,
 * and for each local day the temperature and humidity statistics, the MKT and, per limit, the time
 * its alarms spent outside it. FiguresByDay steps from local midnight to local midnight, from the
 * first point's day to the last. It takes each day's points with PointsWithin, clamped to the
 * span's own range, and passes them to StatsOf and MeanKineticTemperature. Day bounds come from
 * the process's time zone through localtime_r and mktime.
 */
#include "core/day_figures.h"

#include "core/numbers.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <ctime>

namespace {
constexpr double kZeroCelsius = 273.15;

// The length of [a, b) within [from, to).
ArrivalMs Overlap(ArrivalMs a, ArrivalMs b, ArrivalMs from, ArrivalMs to) {
    // Negative when the ranges do not meet, so it is clamped: [0,10) against [20,30) gives max(0,
    // 10 - 20) = 0.
    return std::max<ArrivalMs>(0, std::min(b, to) - std::max(a, from));
}

// mktime normalises the shifted day, so a day past the month's end rolls into the next month.
ArrivalMs MidnightOf(std::time_t t, int addDays) {
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_mday += addDays;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // -1 lets mktime decide whether daylight time holds at the new midnight, which may differ from
    // t's.
    local.tm_isdst = -1;
    return static_cast<ArrivalMs>(std::mktime(&local)) * 1000;
}
}  // namespace

std::optional<double> MktActivationOf(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    const char* end = text;
    const double value = ReadDouble(text, &end);
    // Text left after the number or a value outside the range gives none; the negated comparison
    // also turns away NaN, which fails every comparison.
    if (*end != '\0' || !(value >= kMktLowestActivation && value <= kMktHighestActivation)) return std::nullopt;
    return value;
}

ArrivalMs LocalMidnightAtOrBefore(ArrivalMs ms) {
    // Rounds down to whole seconds even before the epoch: -1500 ms gives -((1500 + 999) / 1000) =
    // -2 s, not -1.
    const std::time_t t = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    return MidnightOf(t, 0);
}

ArrivalMs NextLocalMidnight(ArrivalMs ms) {
    const std::time_t t = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    return MidnightOf(t, 1);
}

std::optional<double> MeanKineticTemperature(const SeriesData& data, std::size_t begin, std::size_t end,
                                             double activationKjPerMol) {
    end = std::min(end, data.Count());
    // With the default 83.144 kJ/mol, k = 83144 / 8.3144 = 10000 K.
    const double k = activationKjPerMol * 1000 / kGasConstant;  // ΔH/R, kelvin
    const ArrivalMs gap = data.GapThreshold();
    // The time between two neighbours that counts: none across a gap.
    const auto between = [&](std::size_t a, std::size_t b) {
        const ArrivalMs d = data.Time(b) - data.Time(a);
        // Out-of-order times count as 0, and a gap threshold of 0 or less makes no step a gap.
        return d < 0 || (gap > 0 && d > gap) ? 0.0 : static_cast<double>(d);
    };
    // Σ w·exp(x) as exp(top)·Σ w·exp(x - top), so that no term underflows.
    double top = -INFINITY;
    for (std::size_t i = begin; i < end; ++i)
        if (const float v = data.Y(i); std::isfinite(v)) top = std::max(top, -k / (v + kZeroCelsius));
    // An empty range, or one with no finite value, leaves top at -infinity, so there is no MKT.
    if (!std::isfinite(top)) return std::nullopt;
    double weights = 0, sum = 0, plain = 0;
    std::size_t values = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const float v = data.Y(i);
        if (!std::isfinite(v)) continue;
        double w = 0;
        // Each value weighs half the time to each index neighbour, so the first and last values of
        // the range get only one half.
        if (i > begin) w += between(i - 1, i) / 2;
        if (i + 1 < end) w += between(i, i + 1) / 2;
        const double term = std::exp(-k / (v + kZeroCelsius) - top);
        weights += w;
        sum += w * term;
        plain += term;
        ++values;
    }
    // No time between the values (one alone, or all at one instant): each weighs the same.
    const double mean = weights > 0 ? sum / weights : plain / static_cast<double>(values);
    // ln of the true weighted mean is top + ln(mean), and k over its negation is the MKT in
    // kelvin. A lone value v gives mean 1, so the result is k / (k / (v + 273.15)) - 273.15 = v.
    return k / -(top + std::log(mean)) - kZeroCelsius;
}

std::vector<DayFigures> FiguresByDay(const SeriesData& t, std::pair<std::size_t, std::size_t> tPoints,
                                     const SeriesData& rh, std::pair<std::size_t, std::size_t> rhPoints,
                                     const SpanEvents& events, double activation) {
    std::vector<DayFigures> days;
    const bool anyT = tPoints.first < tPoints.second, anyRh = rhPoints.first < rhPoints.second;
    if (!anyT && !anyRh) return days;
    // Each span's first and last point give the earliest and latest times, so each series is taken
    // as sorted by time.
    ArrivalMs first = INT64_MAX, last = INT64_MIN;
    if (anyT) first = std::min(first, t.Time(tPoints.first)), last = std::max(last, t.Time(tPoints.second - 1));
    if (anyRh) first = std::min(first, rh.Time(rhPoints.first)), last = std::max(last, rh.Time(rhPoints.second - 1));
    // The points of a day, as [begin, end) within the span's own.
    const auto within = [](const SeriesData& data, std::pair<std::size_t, std::size_t> span, ArrivalMs from, ArrivalMs to) {
        // The day ends 1 ms before the next midnight. Clamping keeps the result inside the span's
        // own points.
        auto [b, e] = PointsWithin(data, from, to - 1);
        return std::pair(std::clamp(b, span.first, span.second), std::clamp(e, span.first, span.second));
    };
    for (ArrivalMs from = LocalMidnightAtOrBefore(first); from <= last;) {
        const ArrivalMs to = NextLocalMidnight(from);
        DayFigures day{from, to};
        const auto tDay = within(t, tPoints, from, to), rhDay = within(rh, rhPoints, from, to);
        day.temperature = StatsOf(t, tDay.first, tDay.second);
        day.humidity = StatsOf(rh, rhDay.first, rhDay.second);
        day.mkt = MeanKineticTemperature(t, tDay.first, tDay.second, activation);
        for (const SpanEvent& e : events.events) {
            // Each event other than a gap adds its overlap with the day: time beyond the limit
            // that was measured (all - holes), and time in its holes.
            if (e.gap) continue;
            const ArrivalMs all = Overlap(e.from, e.to, from, to);
            if (all == 0) continue;
            ArrivalMs holes = 0;
            // Holes are first cut to the event's own bounds, so hole time outside the event is not
            // counted.
            for (const auto& [a, b] : e.holes) holes += Overlap(std::max(a, e.from), std::min(b, e.to), from, to);
            auto total = std::find_if(day.beyond.begin(), day.beyond.end(),
                                      [&e](const LimitTotal& l) { return l.what == e.what; });
            // There is one LimitTotal per distinct what, in first-seen order. alarms counts the
            // events that touch the day.
            if (total == day.beyond.end()) total = day.beyond.insert(day.beyond.end(), LimitTotal{e.what});
            total->outside += all - holes;
            total->unmeasured += holes;
            ++total->alarms;
        }
        // A day for which StatsOf gave nothing for either quantity is left out, along with its
        // event totals.
        if (day.temperature || day.humidity) days.push_back(std::move(day));
        // A day that a step of the zone makes no longer than nothing still moves on.
        from = to > from ? to : from + 86400000;
    }
    return days;
}
