#pragma once
// What happened within a span of points, for a report: each alarm (the limit
// crossed, when it began and ended, the farthest value beyond the limit) and
// each gap, in time order, and for each limit how long the values were
// beyond it.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/alarms.h"
#include "core/series_data.h"

// Points first..last of a series marked as one alarm beyond `limit`.
struct LimitStretch {
    std::size_t first, last;
    bool high;
    double limit;
};

// One quantity's points, its alarms and the points [begin, end) of the span.
struct SpanQuantity {
    const SeriesData* data;
    const char* symbol;  // "T", "RH": as the limits are written
    std::vector<LimitStretch> stretches;
    std::pair<std::size_t, std::size_t> points;
};

struct SpanEvent {
    bool gap = false;
    std::string what;  // "T>21", "RH<20"; "" for a gap
    ArrivalMs from = 0, to = 0;
    // The alarm had not ended by the span's last point (`to` is that point's time).
    bool open = false;
    std::optional<float> extreme;  // the value farthest beyond the limit
    // An alarm: how much of from..to fell in gaps, when nothing was measured,
    // and those gaps.
    ArrivalMs unmeasured = 0;
    std::vector<std::pair<ArrivalMs, ArrivalMs>> holes;
};

struct LimitTotal {
    std::string what;
    ArrivalMs outside = 0;  // ms beyond the limit within the span, measured
    ArrivalMs unmeasured = 0;  // ms of the alarms' time that fell in gaps
    std::size_t alarms = 0;
};

struct SpanEvents {
    std::vector<SpanEvent> events;  // in time order, gaps of both quantities once
    std::vector<LimitTotal> totals;  // one per limit crossed, in the order first crossed
};

// An alarm lasts from its first marked point to the point that came back
// inside (the next one), clipped to the span; a gap from the point before it
// to the one that starts it, both within the span. A gap inside an alarm is
// time nobody measured: it is counted apart, never as time beyond the limit.
SpanEvents EventsWithin(const std::vector<SpanQuantity>& quantities);

// The crossings of `limits` by recorded values, as a live watch would have
// raised and ended them (each delay and hysteresis as set), in time order, a
// temperature before a humidity of the same time. Silence is not watched: a
// file does not say who was asked. At most kMostCrossings; the rest are
// counted in `dropped`.
constexpr std::size_t kMostCrossings = 100000;
std::vector<AlarmEvent> CrossingsOf(const SeriesData& temperature, const SeriesData& humidity,
                                    const AlarmLimits& limits, std::size_t& dropped);
