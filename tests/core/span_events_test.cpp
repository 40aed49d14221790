// A report's events: each alarm and each gap within a span, and how long each
// limit was crossed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/span_events.h"

namespace {
// A fixed base time. The test converts each event time back to whole seconds with (ms - t0) /
// 1000.
constexpr ArrivalMs t0 = 1765000000000;
ArrivalMs At(int s) { return t0 + 1000LL * s; }

// Points a second apart with the values given; a 60 s gap before point `gapAt` (0: none).
SeriesData Points(const std::vector<float>& values, std::size_t gapAt = 0) {
    SeriesData data;
    // With a 5000 ms threshold the 60-second jump counts as a gap, while the one-second steps do
    // not.
    data.SetGapThreshold(5000);
    for (std::size_t i = 0; i < values.size(); ++i)
        data.Append(values[i], At(static_cast<int>(i) + (gapAt != 0 && i >= gapAt ? 60 : 0)), 0);
    return data;
}
}  // namespace

TEST(SpanEvents, AlarmsAndGapsClippedToTheSpanWithTheirExtremes) {
    //                          0   1   2   3   4   5    6   7   8   9
    const SeriesData t = Points({20, 22, 25, 23, 20, 19, NAN, 4, 3, 20}, 4);
    // T>21 over 1..3 (back inside at 4), T<5 over 7..8 (back at 9).
    const std::vector<LimitStretch> marks = {{1, 3, true, 21}, {7, 8, false, 5}};
    // T>21 over points 1..3 ends at point 4 (64 s), where T is back inside, so that alarm spans
    // the 3..64 s gap. T<5 over 7..8 runs from 67 s to point 9 at 69 s. A span ending before point
    // 9 leaves that alarm open at point 8 (68 s).
    const struct {
        const char* name;
        std::size_t begin, end;
        std::vector<std::string> rows;  // what, from, to, open, extreme (gaps: "gap")
    } cases[] = {
        {"everything", 0, 10, {"T>21 1 64 closed 25", "gap 3 64", "T<5 67 69 closed 3"}},
        {"the first alarm cut at its start", 2, 10, {"T>21 2 64 closed 25", "gap 3 64", "T<5 67 69 closed 3"}},
        {"the last alarm still on at the span's end", 5, 9, {"T<5 67 68 open 3"}},
        {"an alarm ending at the span's last point", 0, 5, {"T>21 1 64 closed 25", "gap 3 64"}},
        {"between the alarms, with no gap", 5, 7, {}},
        {"empty", 4, 4, {}},
    };
    for (const auto& c : cases) {
        // Each entry is a series, its name, its limit stretches and a half-open range of point
        // indices.
        const SpanEvents got = EventsWithin({{&t, "T", marks, {c.begin, c.end}}});
        std::vector<std::string> rows;
        for (const SpanEvent& e : got.events) {
            const auto s = [](ArrivalMs ms) { return std::to_string((ms - t0) / 1000); };
            if (e.gap) rows.push_back("gap " + s(e.from) + " " + s(e.to));
            else
                rows.push_back(e.what + " " + s(e.from) + " " + s(e.to) + (e.open ? " open " : " closed ") +
                               (e.extreme ? std::to_string(static_cast<int>(*e.extreme)) : "none"));
        }
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

// The first T stretch ends at point 2 (2000 ms). The second runs from point 3 (63 s) to point 4
// (64 s), adding 1000 ms.
TEST(SpanEvents, TimeBeyondEachLimitAndAGapSeenByBothQuantitiesOnce) {
    const SeriesData t = Points({22, 22, 20, 22, 20, 20}, 3);
    const SeriesData h = Points({50, 50, 50, 50, 50, 90}, 3);
    // T>21 twice (0..1 back at 2; 3 back at 4), RH>80 from point 5 to the end.
    const SpanEvents got = EventsWithin({{&t, "T", {{0, 1, true, 21}, {3, 3, true, 21}}, {0, 6}},
                                         {&h, "RH", {{5, 5, true, 80.5}}, {0, 6}}});
    ASSERT_EQ(got.totals.size(), 2u);
    EXPECT_EQ(got.totals[0].what, "T>21");
    EXPECT_EQ(got.totals[0].alarms, 2u);
    EXPECT_EQ(got.totals[0].outside, 2000 + 1000);
    EXPECT_EQ(got.totals[1].what, "RH>80.5");
    // The RH stretch is the last point, so no later point shows it back inside.
    EXPECT_EQ(got.totals[1].outside, 0) << "one point still beyond at the end: no length yet";
    std::size_t gaps = 0;
    for (const SpanEvent& e : got.events) gaps += e.gap ? 1 : 0;
    EXPECT_EQ(gaps, 1u) << "both quantities saw the same gap";
    // Events from both quantities come out ordered by their start time.
    for (std::size_t i = 1; i < got.events.size(); ++i) EXPECT_LE(got.events[i - 1].from, got.events[i].from);
}

TEST(SpanEvents, AGapInsideAnAlarmIsCountedApartNeverAsTimeBeyond) {
    //                          0   1   2   3   4   5   6
    const SeriesData t = Points({20, 22, 25, 23, 22, 20, 20}, 3);  // 60 s unplugged before point 3
    const struct {
        const char* name;
        LimitStretch stretch;
        std::size_t end;
        ArrivalMs beyond, unmeasured;
    } cases[] = {
        // Point 2 at 2 s, point 3 at 63 s: 61 s without a measurement.
        {"the alarm spans the gap", {1, 4, true, 21}, 7, 1000 + 1000 + 1000, 61000},
        {"back inside at the first point after the gap", {1, 2, true, 21}, 7, 1000, 61000},
        {"the alarm begins after the gap", {3, 4, true, 21}, 7, 2000, 0},
        {"still on at the span's end, across the gap", {1, 4, true, 21}, 5, 1000 + 1000, 61000},
    };
    // In the first case the alarm runs 1→2, 3→4 and 4→5, one second each, for 3000 ms beyond. The
    // 2→3 step crosses the gap and adds 61000 ms unmeasured.
    for (const auto& c : cases) {
        const SpanEvents got = EventsWithin({{&t, "T", {c.stretch}, {0, c.end}}});
        ASSERT_EQ(got.totals.size(), 1u) << c.name;
        EXPECT_EQ(got.totals[0].outside, c.beyond) << c.name;
        EXPECT_EQ(got.totals[0].unmeasured, c.unmeasured) << c.name;
        const auto alarm = std::find_if(got.events.begin(), got.events.end(), [](const SpanEvent& e) { return !e.gap; });
        ASSERT_NE(alarm, got.events.end()) << c.name;
        EXPECT_EQ(alarm->unmeasured, c.unmeasured) << c.name;
        // For the first case that is 3000 + 61000 = 64000 ms, from 1 s to point 5 at 65 s.
        EXPECT_EQ(alarm->to - alarm->from, c.beyond + c.unmeasured) << c.name << ": the alarm's own length keeps the gap";
    }
}
