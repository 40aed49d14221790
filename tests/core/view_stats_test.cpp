// The "Valori" overlay's figures against a known series.
#include <gtest/gtest.h>

#include <cmath>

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
