// The charts' points without a window: every value, time, flag and colour
// kept, snapshots, and the summaries a wide view is drawn from.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/series_data.h"
#include "core/time_label.h"

// Four points go in: one at t0, one 1250 ms later, one a day earlier and one a month later. Each
// field is then read back by index. The time is expected with its milliseconds cut to whole tenths
// by integer division, so t0+1250 comes back as t0+1200.
TEST(SeriesData, KeepsEveryPointsValueTimeFlagAndColour) {
    SeriesData data;
    const ArrivalMs t0 = 1382623509000;  // 24 October 2013, 14:05:09 UTC
    struct Point {
        float y;
        ArrivalMs when;
        TColor color;
        bool paired;
    };
    const Point points[] = {{1.5f, t0, 0x0000FF, true},
                            {2.5f, t0 + 1250, 0x0000FF, false},
                            {3.5f, t0 - 86400000, 0xFF0000, true},  // the clock was set back a day
                            {4.5f, t0 + 31LL * 86400000, 0x0000FF, false}};
    for (const Point& p : points) data.Append(p.y, p.when, p.color, p.paired);
    ASSERT_EQ(data.Count(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(data.Y(i), points[i].y);
        // Kept to a tenth of a second.
        EXPECT_EQ(data.Time(i), points[i].when / 100 * 100) << i;
        // The label is built from whole seconds, so the milliseconds of the time play no part in
        // it.
        EXPECT_EQ(data.Label(i), TimeOfDayLabel(points[i].when / 1000)) << i;
        EXPECT_EQ(data.Color(i), points[i].color);
        EXPECT_EQ(data.Paired(i), points[i].paired);
    }
    // After Clear the next point is index 0 again. t0+99 is expected back as t0, since 99 ms is
    // less than a tenth.
    data.Clear();
    EXPECT_EQ(data.Count(), 0u);
    // Append is called here without the paired flag.
    data.Append(7, t0 + 99, 0x00FF00);
    EXPECT_EQ(data.Time(0), t0);
    EXPECT_EQ(data.Color(0), 0x00FF00u);
}

// The snapshot is taken at 10000 points. Later appends, a Clear and 9000 new appends to the series
// must leave every one of its points as it was. The checks cover both ends and the indices on
// either side of 4096.
TEST(SeriesData, ASnapshotKeepsItsPointsWhileTheSeriesGoesOn) {
    SeriesData data;
    for (int i = 0; i < 10000; ++i) data.Append(float(i), 1000LL * i, 0);
    const SeriesData::Snapshot snap = data.Take();
    for (int i = 0; i < 5000; ++i) data.Append(-1, 0, 0);
    data.Clear();
    for (int i = 0; i < 9000; ++i) data.Append(-2, 0, 0);
    ASSERT_EQ(snap.Count(), 10000u);
    for (std::size_t i : {0u, 4095u, 4096u, 9999u}) {
        EXPECT_EQ(snap.Y(i), float(i));
        EXPECT_EQ(snap.Time(i), 1000LL * static_cast<ArrivalMs>(i));
    }
}

TEST(SeriesData, TimesFarFromTheFirstPointAreKeptExactlyNotClamped) {
    // A box without a clock starts in 1970, then gets the time; a clock set
    // years ahead, then back; the ends of what a recording line can say.
    const ArrivalMs times[] = {5000,
                               1765561810000,      // 2026-12-12T17:50:10Z
                               1765561811000,
                               253402300799000,    // 9999-12-31T23:59:59Z
                               -62167219200000,    // 0000-01-01T00:00:00Z
                               1765561812000,
                               6000};
    SeriesData data;
    // Even indices are paired and odd ones are not, so the flag is checked alongside each far-off
    // time.
    for (std::size_t i = 0; i < std::size(times); ++i) data.Append(float(i), times[i], 0, i % 2 == 0);
    const SeriesData::Snapshot snap = data.Take();
    for (std::size_t i = 0; i < std::size(times); ++i) {
        EXPECT_EQ(data.Time(i), times[i]) << i;
        EXPECT_EQ(snap.Time(i), times[i]) << i;
        EXPECT_EQ(data.Paired(i), i % 2 == 0) << i;
        EXPECT_EQ(data.Y(i), float(i));
    }
}

namespace {
// Reference result by linear scan. An empty or all-NaN range keeps min at +infinity and max at
// -infinity. NaN is skipped, but infinities count and can become the min or max.
ValueSpan BruteSpan(const std::vector<float>& y, std::size_t begin, std::size_t end) {
    ValueSpan s{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (std::size_t i = begin; i < end; ++i)
        if (!std::isnan(y[i])) s = {std::min(s.min, y[i]), std::max(s.max, y[i])};
    return s;
}

// A flat series with single-point spikes up and down, a few NaN and infinities.
std::vector<float> Spiky(std::size_t n) {
    // The fixed seed gives every run the same series.
    std::mt19937 random(11);
    std::vector<float> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = std::uniform_real_distribution<float>(19, 21)(random);
    // Spikes of 55 stand at 777 and every 70001 points after it. Dips of -35 start at 31337 and
    // repeat every 90001 points.
    for (std::size_t i = 777; i < n; i += 70001) y[i] = 55;
    for (std::size_t i = 31337; i < n; i += 90001) y[i] = -35;
    y[5] = std::numeric_limits<float>::quiet_NaN();
    // Both series the tests build are longer than 200000, so both hold this infinity.
    if (n > 200000) y[200000] = std::numeric_limits<float>::infinity();
    return y;
}
}  // namespace

TEST(MinMaxSummary, SpanOfAnyRangeEqualsAFullScan) {
    const std::vector<float> y = Spiky(300000);
    SeriesData data;
    for (float v : y) data.Append(v, 0, 0);
    std::mt19937 random(3);
    std::vector<std::pair<std::size_t, std::size_t>> ranges = {
        {0, y.size()}, {0, 1}, {5, 6}, {777, 778}, {16, 32}, {15, 4097}, {65536, 131072}, {299999, 300000}};
    for (int i = 0; i < 300; ++i) {
        // b can equal the size, so ranges reaching the end occur. After the swap a is at most b,
        // and a == b gives an empty range whose Empty must match the scan's.
        std::size_t a = random() % y.size(), b = random() % (y.size() + 1);
        if (a > b) std::swap(a, b);
        ranges.push_back({a, b});
    }
    for (auto [a, b] : ranges) {
        const ValueSpan got = data.Span(a, b), want = BruteSpan(y, a, b);
        EXPECT_EQ(got.Empty(), want.Empty()) << a << ".." << b;
        if (!want.Empty()) {
            EXPECT_EQ(got.min, want.min) << a << ".." << b;
            EXPECT_EQ(got.max, want.max) << a << ".." << b;
        }
    }
    EXPECT_TRUE(data.Span(5, 6).Empty());  // NaN alone: no value
}

// Point k belongs to column floor((k - keyLower) * pixelsPerKey). In the zoomed view point 120000
// gives floor(-0.5 * 800 / 4999) = floor(-0.08) = -1, so columns can be negative.
TEST(SpanColumns, EachColumnHoldsTheMinMaxFirstAndLastOfItsPoints) {
    const std::vector<float> y = Spiky(250000);
    SeriesData data;
    for (float v : y) data.Append(v, 0, 0);
    struct View {
        std::size_t begin, end;
        double keyLower, pixelsPerKey;
    };
    const View views[] = {
        {0, y.size(), 0, 800.0 / (y.size() - 1)},         // all points in 800 columns
        {0, y.size(), -0.3, 777.0 / (y.size() - 1)},       // an odd width
        {120000, 125000, 120000.5, 800.0 / 4999},          // zoomed
        {1000, 1010, 1000, 5},                             // several columns per point
    };
    for (const View& v : views) {
        std::vector<ColumnSpan> columns;
        SpanColumns(data, v.begin, v.end, v.keyLower, v.pixelsPerKey, columns);
        // Brute force: every point into its column.
        std::size_t i = v.begin;
        // Columns are consumed in order, each taking the run of following points that share its
        // column. A column therefore cannot be repeated, out of order or empty, and the final
        // check shows no point was left over.
        for (const ColumnSpan& c : columns) {
            ASSERT_LT(i, v.end);
            const auto col = [&](std::size_t k) {
                return static_cast<long>(std::floor((double(k) - v.keyLower) * v.pixelsPerKey));
            };
            ASSERT_EQ(c.column, col(i));
            std::size_t j = i;
            while (j < v.end && col(j) == c.column) ++j;
            const ValueSpan want = BruteSpan(y, i, j);
            EXPECT_EQ(c.span.min, want.min);
            EXPECT_EQ(c.span.max, want.max);
            EXPECT_EQ(c.first, y[i]) << i;
            EXPECT_EQ(c.last, y[j - 1]);
            i = j;
        }
        EXPECT_EQ(i, v.end);
    }
}
