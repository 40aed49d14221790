/*
 * Computes the overlay's figures over index ranges of a SeriesData. PointsWithin turns a time span
 * into [begin, end) by binary search on the arrival times. StatsOf scans that range once, and
 * StatsText writes the result as text. GapsWithin counts the gap marks that fall within the same
 * range. The searches rely on the points' times rising with their indices.
 */
#include "core/view_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/readout.h"
#include "core/time_label.h"

std::optional<ViewStats> StatsOf(const SeriesData& data, std::size_t begin, std::size_t end) {
    // Only `end` is clamped; a `begin` at or past it leaves the loop empty and gives none.
    end = std::min(end, data.Count());
    ViewStats s;
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const float y = data.Y(i);
        if (std::isnan(y)) continue;
        // Strict comparisons keep the earliest time when a value repeats, while `newest` follows
        // the last value in the range.
        if (s.count == 0 || y < s.min) {
            s.min = y;
            s.minTime = data.Time(i);
        }
        if (s.count == 0 || y > s.max) {
            s.max = y;
            s.maxTime = data.Time(i);
        }
        s.newest = y;
        s.newestTime = data.Time(i);
        sum += y;
        ++s.count;
    }
    if (s.count == 0) return std::nullopt;
    s.mean = sum / static_cast<double>(s.count);
    return s;
}

std::string StatsText(const ViewStats& s, const std::string& unit, bool withDates) {
    const auto at = [withDates](ArrivalMs ms) { return withDates ? DateTimeText(ms) : TimeOfDayLabel(SecondsOf(ms)); };
    return "Ultimo: " + ValueText(s.newest) + unit + " alle " + at(s.newestTime) + "\nMin: " + ValueText(s.min) +
           unit + " alle " + at(s.minTime) + "\nMax: " + ValueText(s.max) + unit + " alle " + at(s.maxTime) +
           "\nMedia: " + ValueText(s.mean) + unit + " (" + std::to_string(s.count) + " punti)";
}

std::pair<std::size_t, std::size_t> PointsWithin(const SeriesData& data, ArrivalMs from, ArrivalMs to) {
    // The first index whose time is not before `t`.
    const auto firstFrom = [&data](ArrivalMs t) {
        std::size_t low = 0, high = data.Count();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (data.Time(middle) < t)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };
    const std::size_t begin = firstFrom(from);
    // Searching for `to + 1` takes in points at exactly `to`; the max case is handled apart
    // because `to + 1` would overflow. Example: times 10, 20, 30 with from 15 and to 20 give [1,
    // 2).
    const std::size_t end = to == std::numeric_limits<ArrivalMs>::max() ? data.Count() : firstFrom(to + 1);
    // A `to` before `from` gives an empty range rather than end < begin.
    return {begin, std::max(begin, end)};
}

std::size_t GapsWithin(const SeriesData& data, std::size_t begin, std::size_t end) {
    const auto& gaps = data.Gaps();  // each the index of the point after its gap, ascending
    // A mark equal to `begin` is left out, since the point before it lies outside the range.
    // Example: gaps {3, 7} over [3, 8) count 1.
    const auto first = std::upper_bound(gaps.begin(), gaps.end(), begin);
    const auto last = std::lower_bound(gaps.begin(), gaps.end(), end);
    return first < last ? static_cast<std::size_t>(last - first) : 0;
}
