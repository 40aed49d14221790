// The "Valori" overlay's figures against a known series.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/time_label.h"
#include "core/view_stats.h"
#include "test_zone.h"

TEST(ViewStats, NewestMinMaxWithTheirTimesAndTheMeanOfTheRange) {
    ScopedZone utc("UTC");
    SeriesData data;
    const ArrivalMs t0 = 1765461787000;  // 2025-12-11 14:03:07 UTC
    const float values[] = {21.0f, 19.5f, NAN, 23.25f, 22.0f, 18.0f};
    for (int i = 0; i < 6; ++i) data.Append(values[i], t0 + 1000LL * i, 0);

    const auto all = StatsOf(data, 0, 6);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->count, 5u) << "the value that is not a number is left out";
    EXPECT_EQ(all->newest, 18.0f);
    EXPECT_EQ(all->min, 18.0f);
    EXPECT_EQ(all->minTime, t0 + 5000);
    EXPECT_EQ(all->max, 23.25f);
    EXPECT_EQ(all->maxTime, t0 + 3000);
    EXPECT_DOUBLE_EQ(all->mean, (21.0 + 19.5 + 23.25 + 22.0 + 18.0) / 5);
    EXPECT_EQ(StatsText(*all, " °C"), "Ultimo: 18 °C alle 14:03:12\nMin: 18 °C alle 14:03:12\nMax: 23.25 °C alle "
                                      "14:03:10\nMedia: 20.75 °C (5 punti)");

    const auto view = StatsOf(data, 0, 2);  // the first two points only
    ASSERT_TRUE(view);
    EXPECT_EQ(view->newest, 19.5f);
    EXPECT_EQ(view->max, 21.0f);
    EXPECT_DOUBLE_EQ(view->mean, 20.25);
    EXPECT_FALSE(StatsOf(data, 2, 3)) << "only a value that is not a number";
    EXPECT_FALSE(StatsOf(data, 4, 4));
}

// A report's span: the points that arrived within it (both ends taken), and
// the gaps between them, not those at its edges.
TEST(ViewStats, PointsAndGapsWithinASpan) {
    SeriesData data;
    data.SetGapThreshold(3000);
    const ArrivalMs t0 = 1765461787000;
    // Seconds 0 1 2 | 10 11 | 20 21 22: gaps before the points at 3 and 5.
    for (int s : {0, 1, 2, 10, 11, 20, 21, 22}) data.Append(1.0f, t0 + 1000LL * s, 0);
    ASSERT_EQ(data.Gaps().size(), 2u);
    const ArrivalMs all = std::numeric_limits<ArrivalMs>::max(), none = std::numeric_limits<ArrivalMs>::min();
    const struct {
        ArrivalMs from, to;
        std::size_t begin, end, gaps;
    } cases[] = {
        {none, all, 0, 8, 2},                           // everything
        {t0 + 1000, t0 + 10000, 1, 4, 1},               // ends on a point: taken
        {t0 + 1500, t0 + 10999, 2, 4, 1},               // ends between points
        {t0 + 10000, t0 + 11000, 3, 5, 0},              // a gap at each edge: none inside
        {t0 + 3000, t0 + 9000, 3, 3, 0},                // inside a gap: no point
        {t0 + 30000, all, 8, 8, 0},                     // after the last point
        {t0 + 5000, t0 + 4000, 3, 3, 0},                // reversed: empty
    };
    for (const auto& c : cases) {
        const auto [begin, end] = PointsWithin(data, c.from, c.to);
        EXPECT_EQ(begin, c.begin) << c.from - t0 << ".." << c.to - t0;
        EXPECT_EQ(end, c.end) << c.from - t0 << ".." << c.to - t0;
        EXPECT_EQ(GapsWithin(data, begin, end), c.gaps) << c.from - t0 << ".." << c.to - t0;
    }
}

// A span or a set of values across midnight says its dates; within a day, times alone.
TEST(ViewStats, AcrossMidnightTheTimesCarryTheirDates) {
    ScopedZone rome("Europe/Rome");
    const ArrivalMs evening = 1765833000000;  // 2025-12-15 22:10:00 in Rome
    const struct {
        const char* name;
        ArrivalMs from, to;
        const char* span;
    } cases[] = {
        {"within the evening", evening, evening + 3000000, "dalle 22:10:00 alle 23:00:00"},
        {"across midnight", evening + 3000000, evening + 7196000,
         "dal 15/12/2025 23:00:00 al 16/12/2025 00:09:56"},
        {"one instant", evening, evening, "dalle 22:10:00 alle 22:10:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpanText(c.from, c.to), c.span) << c.name;
        EXPECT_EQ(SameLocalDay(c.from, c.to), std::string(c.span).rfind("dalle", 0) == 0) << c.name;
    }
    SeriesData data;
    data.Append(21, evening + 3000000, 0);
    data.Append(20, evening + 7196000, 0);
    const auto stats = StatsOf(data, 0, 2);
    ASSERT_TRUE(stats);
    EXPECT_EQ(StatsText(*stats, " °C", true), "Ultimo: 20 °C alle 16/12/2025 00:09:56\nMin: 20 °C alle 16/12/2025 "
                                              "00:09:56\nMax: 21 °C alle 15/12/2025 23:00:00\nMedia: 20.5 °C (2 punti)");
}
