#pragma once
// Every point of the two charts as lines of the measurement file, in arrival
// order: a humidity point and the temperature point of the same frame (the
// k-th paired point of each) share a line; any other point has a line of its
// own with the other value empty. The record's other fields are not kept
// with the points, so they stay empty.
#include <cstddef>
#include <functional>
#include <limits>
#include <string>

#include "core/reading.h"
#include "core/series_data.h"

// The lines whose time lies within [from, to]; all of them by default.
struct TimeSpan {
    ArrivalMs from = std::numeric_limits<ArrivalMs>::min();
    ArrivalMs to = std::numeric_limits<ArrivalMs>::max();
    bool Contains(ArrivalMs t) const { return from <= t && t <= to; }
};

// How the lines are written: the measurement file's own form, for programs,
// or for a spreadsheet with the locale's decimal mark `decimal`.
struct CsvStyle {
    bool spreadsheet = false;
    char decimal = '.';
    std::string Header() const;
    std::string Line(const Reading& reading) const;
};

// Calls `out` for each line within `span` in order, with the number of points
// done so far and the total; stops early when `out` returns false.
void ExportLines(const SeriesData::Snapshot& humidity, const SeriesData::Snapshot& temperature,
                 const std::function<bool(const std::string& line, std::size_t done, std::size_t total)>& out,
                 const TimeSpan& span = {}, const CsvStyle& style = {});
