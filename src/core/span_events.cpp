/*
 * Builds a report's events from recorded series. EventsWithin turns each quantity's marked
 * stretches and gaps into alarm and gap events clipped to the span, with totals per limit.
 * CrossingsOf instead replays two whole series through an AlarmWatch to find the crossings afresh.
 * Both read points only through SeriesData's Time, Y, Span and Gaps.
 */
#include "core/span_events.h"

#include <algorithm>
#include <tuple>

#include "core/alarms.h"

namespace {
// Any symbol but "T" is taken as humidity. Only one limit is set, so AlarmLimitsText writes just
// that one, and the label reads as the limits are written elsewhere.
std::string LimitText(const char* symbol, bool high, double limit) {
    // The limit written as the alarms' own text writes it (shortest form).
    AlarmLimits one;
    const bool temperature = std::string(symbol) == "T";
    (temperature ? (high ? one.temperatureHigh : one.temperatureLow) : (high ? one.humidityHigh : one.humidityLow)) =
        limit;
    return AlarmLimitsText(one);
}
}  // namespace

SpanEvents EventsWithin(const std::vector<SpanQuantity>& quantities) {
    SpanEvents out;
    for (const SpanQuantity& q : quantities) {
        const SeriesData& data = *q.data;
        const auto [begin, end] = q.points;
        // A span that is empty or reaches past the series' points is skipped whole, with none of
        // its alarms or gaps.
        if (begin >= end || end > data.Count()) continue;
        for (const LimitStretch& s : q.stretches) {
            // A stretch that is inverted or lies wholly outside [begin, end) gives no event.
            if (s.first > s.last || s.last < begin || s.first >= end) continue;
            SpanEvent e;
            e.what = LimitText(q.symbol, s.high, s.limit);
            const std::size_t first = std::max(s.first, begin), last = std::min(s.last, end - 1);
            e.from = data.Time(first);
            // With span [10, 20): stretch 12..15 is closed and ends at Time(16), the first point
            // back inside. Stretch 12..25 clips to 12..19, is open and ends at Time(19), since no
            // later point lies in the span.
            e.open = last + 1 >= end;
            e.to = data.Time(e.open ? last : last + 1);
            if (const ValueSpan values = data.Span(first, last + 1); !values.Empty())
                e.extreme = s.high ? values.max : values.min;
            // The gaps that start within first+1..last+1 lie between e.from and e.to.
            const std::vector<std::uint32_t>& gaps = data.Gaps();
            // upper_bound finds the first gap that starts after `first`, so a gap started by the
            // alarm's first point, which lies before e.from, is left out. The last gap taken is
            // the one started by the point that ends the alarm.
            for (auto g = std::upper_bound(gaps.begin(), gaps.end(), first);
                 g != gaps.end() && *g <= (e.open ? last : last + 1); ++g)
            {
                e.holes.emplace_back(data.Time(*g - 1), data.Time(*g));
                e.unmeasured += data.Time(*g) - data.Time(*g - 1);
            }
            auto total = std::find_if(out.totals.begin(), out.totals.end(),
                                      [&e](const LimitTotal& t) { return t.what == e.what; });
            // A limit seen for the first time gets a new total at the end, so the totals stay in
            // order of first appearance.
            if (total == out.totals.end()) total = out.totals.insert(out.totals.end(), LimitTotal{e.what});
            // The time counted as outside is the alarm's length less its gaps, so for each alarm
            // outside plus unmeasured equals to − from.
            total->outside += e.to - e.from - e.unmeasured;
            total->unmeasured += e.unmeasured;
            ++total->alarms;
            out.events.push_back(std::move(e));
        }
        for (const std::uint32_t g : data.Gaps()) {
            // A gap started at `begin` would open at a point before the span, so only g strictly
            // between begin and end gives a gap event.
            if (g <= begin || g >= end) continue;
            SpanEvent e;
            e.gap = true;
            e.from = data.Time(g - 1);
            e.to = data.Time(g);
            out.events.push_back(std::move(e));
        }
    }
    // Sorted by start, then alarms before gaps that start at the same time, then by end and by
    // text; stable_sort keeps the input order among equal keys.
    const auto key = [](const SpanEvent& e) { return std::tie(e.from, e.gap, e.to, e.what); };
    std::stable_sort(out.events.begin(), out.events.end(),
                     [&key](const SpanEvent& a, const SpanEvent& b) { return key(a) < key(b); });
    // A gap seen by both quantities is one gap.
    out.events.erase(std::unique(out.events.begin(), out.events.end(),
                                 [](const SpanEvent& a, const SpanEvent& b) {
                                     // After the sort, identical gaps from the two quantities sit
                                     // next to each other, so unique drops the repeats; alarms are
                                     // never merged.
                                     return a.gap && b.gap && a.from == b.from && a.to == b.to;
                                 }),
                     out.events.end());
    return out;
}

std::vector<AlarmEvent> CrossingsOf(const SeriesData& t, const SeriesData& rh, const AlarmLimits& limits,
                                    std::size_t& dropped) {
    AlarmLimits values = limits;
    // Silence is removed only from a copy, so the caller's limits stay as they were.
    values.silenceSeconds.reset();
    AlarmWatch watch;
    watch.SetLimits(values);
    std::vector<AlarmEvent> events;
    dropped = 0;
    const auto keep = [&](const std::optional<AlarmEvent>& e) {
        if (!e) return;
        // Events past kMostCrossings are only counted; `dropped` restarts at 0 on each call.
        if (events.size() < kMostCrossings) events.push_back(*e);
        else ++dropped;
    };
    std::size_t i = 0, j = 0;
    while (i < t.Count() || j < rh.Count()) {
        // The two series are merged by time, so the watch sees the values in arrival order; `<=`
        // puts the temperature first when both points have the same time.
        if (j >= rh.Count() || (i < t.Count() && t.Time(i) <= rh.Time(j))) {
            keep(watch.Temperature(t.Y(i), t.Time(i)));
            ++i;
        } else {
            keep(watch.Humidity(rh.Y(j), rh.Time(j)));
            ++j;
        }
    }
    return events;
}
