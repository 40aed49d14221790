#pragma once
// The present value and the statistics of the points in view, for the
// charts' "Valori" overlay: the newest value, the minimum and the maximum with
// the times they arrived, and the mean.
#include <cstddef>
#include <optional>
#include <utility>
#include <string>

#include "core/series_data.h"

struct ViewStats {
    std::size_t count = 0;           // values among the points (NaN left out)
    float newest = 0, min = 0, max = 0;
    ArrivalMs newestTime = 0, minTime = 0, maxTime = 0;
    double mean = 0;
};
// Over the points [begin, end) of `data`; none when they hold no value.
std::optional<ViewStats> StatsOf(const SeriesData& data, std::size_t begin, std::size_t end);

// The overlay's lines, values with `unit` (" °C"):
//   "Ultimo: 21.1 °C alle 14:05:09\nMin: 20.9 °C alle 14:01:02\nMax: ...\nMedia: 21.04 °C (120 punti)"
// Points over more than one local day give each time with its date:
//   "Min: 20.9 °C alle 15/12/2026 23:58:02".
std::string StatsText(const ViewStats& stats, const std::string& unit, bool withDates = false);

// The points of `data` that arrived within [from, to], as [begin, end) of its
// indices (points are appended in arrival order).
std::pair<std::size_t, std::size_t> PointsWithin(const SeriesData& data, ArrivalMs from, ArrivalMs to);
// The gap marks between neighbours among the points [begin, end).
std::size_t GapsWithin(const SeriesData& data, std::size_t begin, std::size_t end);
