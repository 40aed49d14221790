#include "core/tick_step.h"

#include <cmath>
#include <algorithm>
#include <ctime>
#include <iterator>

namespace {
// The local clock's offset from UTC at `ms`, in ms.
std::int64_t LocalOffsetMs(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// The steps of the time axis, in seconds.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kLadder[] = {
    1,          2,          5,          10,          15,          30,          60,          120,
    300,        600,        900,        1800,        3600,        7200,        10800,       21600,
    43200,      kDay,       2 * kDay,   5 * kDay,    10 * kDay,   20 * kDay,   50 * kDay,   100 * kDay,
    200 * kDay, 500 * kDay, 1000 * kDay, 2000 * kDay, 5000 * kDay, 10000 * kDay, 20000 * kDay, 50000 * kDay};
}  // namespace

std::vector<TimeTick> RoundTimeTicks(const std::function<std::int64_t(std::size_t)>& timeAt, std::size_t first,
                                     std::size_t last, double pixelsPerPoint, double labelWidth, std::int64_t pauseMs) {
    std::vector<TimeTick> ticks;
    if (last < first || !(pixelsPerPoint > 0) || !std::isfinite(pixelsPerPoint) || !(labelWidth > 0)) return ticks;
    const double width = static_cast<double>(last - first + 1) * pixelsPerPoint;
    const auto most = static_cast<std::size_t>(std::max(1.0, std::floor(width / labelWidth)));
    // Neighbours further apart than this have a pause between them.
    const auto pause = [pauseMs](std::int64_t step) { return pauseMs > 0 ? std::min(step, pauseMs) : step; };
    for (const std::int64_t seconds : kLadder) {
        const std::int64_t step = seconds * 1000;
        ticks.clear();
        bool fits = true;
        std::size_t i = first;
        std::int64_t offset = LocalOffsetMs(timeAt(first));
        // The first round time at or after the first point.
        std::int64_t round = -FloorDiv(-(timeAt(first) + offset), step) * step - offset;
        // A first point that stands alone says its own time.
        if (first == last || timeAt(first + 1) - timeAt(first) > pause(step)) {
            ticks.push_back({static_cast<double>(first), timeAt(first)});
            round = (FloorDiv(timeAt(first) + offset, step) + 1) * step - offset;
        }
        while (i <= last) {
            // The first point at or after `round` (times rise; a clock set
            // back only shifts a label).
            std::size_t lo = i, hi = last + 1;
            while (lo < hi) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (timeAt(mid) < round) lo = mid + 1;
                else hi = mid;
            }
            if (lo > last) break;
            const std::int64_t at = timeAt(lo);
            const std::int64_t before = lo > first ? timeAt(lo - 1) : at;
            if (lo > first && before < round && at - before <= pause(step))
                ticks.push_back({static_cast<double>(lo - 1) +
                                     static_cast<double>(round - before) / static_cast<double>(at - before),
                                 round});
            else
                ticks.push_back({static_cast<double>(lo), at});
            if (ticks.size() > most) {
                fits = false;
                break;
            }
            // The next round time after this point's (always later: the
            // search goes on from here).
            offset = LocalOffsetMs(at);
            round = (FloorDiv(at + offset, step) + 1) * step - offset;
            i = lo;
        }
        if (!fits) continue;
        // No round time among the points (they all came within one step):
        // the first says its own time.
        if (ticks.empty()) ticks.push_back({static_cast<double>(first), timeAt(first)});
        // Crowded where points came closer than the step: keep labels apart.
        std::vector<TimeTick> kept;
        for (const TimeTick& t : ticks)
            if (kept.empty() || (t.position - kept.back().position) * pixelsPerPoint >= labelWidth) kept.push_back(t);
        return kept;
    }
    return ticks;
}

std::vector<std::int64_t> RoundTimesBetween(std::int64_t fromMs, std::int64_t toMs, double pixelsPerMs,
                                            double labelWidth) {
    std::vector<std::int64_t> times;
    if (toMs < fromMs || !(pixelsPerMs > 0) || !std::isfinite(pixelsPerMs) || !(labelWidth > 0)) return times;
    // The shortest step with room for a label each; the longest whatever the width.
    const auto fits = [&](std::int64_t seconds) { return static_cast<double>(seconds) * 1000 * pixelsPerMs >= labelWidth; };
    const auto* found = std::find_if(std::begin(kLadder), std::end(kLadder), fits);
    const std::int64_t step = (found != std::end(kLadder) ? *found : kLadder[std::size(kLadder) - 1]) * 1000;
    // A local round time back to UTC: the offset is the one at that time
    // (found from the one an hour away, where the clocks change).
    const auto utcOf = [](std::int64_t local, std::int64_t near) {
        const std::int64_t guess = local - LocalOffsetMs(near);
        return local - LocalOffsetMs(guess);
    };
    std::int64_t round = utcOf(-FloorDiv(-(fromMs + LocalOffsetMs(fromMs)), step) * step, fromMs);
    // However the step was found, a picture holds a bounded number of labels.
    while (round <= toMs && times.size() < 1000) {
        // (Where the clocks change the first may fall just before the span.)
        if (round >= fromMs &&
            (times.empty() || static_cast<double>(round - times.back()) * pixelsPerMs >= labelWidth))
            times.push_back(round);
        // The next round time of the local clock (a day is 23 or 25 hours
        // when the clocks change).
        const std::int64_t next = utcOf((FloorDiv(round + LocalOffsetMs(round), step) + 1) * step, round);
        round = next > round ? next : round + step;
    }
    return times;
}
