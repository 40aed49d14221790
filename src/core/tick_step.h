#pragma once
// Where the labels of the time axis go.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// A label of the time axis: where it stands (a point's index, or between two
// points where a round time fell between them) and the time it says.
struct TimeTick {
    double position;
    std::int64_t time;  // ms since the epoch
    bool operator==(const TimeTick&) const = default;
};

// Labels on round local times (every 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15,
// 30 min, 1, 2, 3, 6, 12 h, a day, then whole days) for the points
// first..last, whose times `timeAt` gives in arrival order: the smallest step
// whose labels fit, labelWidth pixels each, pixelsPerPoint apart. A round time
// between two points is labelled where it fell between them; when they are
// further apart than the step or than `pauseMs` (a gap, 0: the step only), the
// point after the pause is labelled with its own time, as is a first point
// that stands alone or that no round time follows. Labels closer than a label's width to the one before are
// left out.
std::vector<TimeTick> RoundTimeTicks(const std::function<std::int64_t(std::size_t)>& timeAt, std::size_t first,
                                     std::size_t last, double pixelsPerPoint, double labelWidth,
                                     std::int64_t pauseMs = 0);

// Labels for a true time axis from `fromMs` to `toMs`, pixelsPerMs apart: the
// round local times of the smallest step of the same ladder whose labels,
// labelWidth pixels each, fit; each stands at its own time, in a gap as
// anywhere. Labels closer than a label's width to the one before (where the
// clocks change) are left out.
std::vector<std::int64_t> RoundTimesBetween(std::int64_t fromMs, std::int64_t toMs, double pixelsPerMs,
                                            double labelWidth);
