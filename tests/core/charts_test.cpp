#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/series_data.h"
#include "test_zone.h"
#include "core/tick_step.h"
#include "core/time_label.h"
#include "core/value_line.h"

TEST(ScanValueLine, ReadsOneNumberRightAfterTheGreaterThanSign) {
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    const Case cases[] = {
        {">23.5", 23.5f},
        {"> 23.5", 23.5f},            // white space after '>' is skipped
        {">-4.25e1\r", -42.5f},       // sign and exponent
        {">2", 2.f},                  // first half of a split line: what is there
        {">12abc", 12.f},             // the number ends where the digits do
        {">23,5", 23.f},              // a comma is no decimal point
        {" >23.5", std::nullopt},     // only the very start counts
        {"x>23.5", std::nullopt},     //
        {">abc", std::nullopt},       //
        {">", std::nullopt},          //
        {"", std::nullopt},           //
        {"3.5", std::nullopt},        // second half of a split line
        {"24/10/2013 - 14:05:09 >23.5", std::nullopt},  // a stamp comes first
        {">inf", std::nullopt},       // not a measurement: no point
        {">-inf", std::nullopt},      //
        {">nan", std::nullopt},       //
        {">1e99", std::nullopt},      // beyond a float
        {">0x", std::nullopt},        // scanf takes the "x" and then finds no digit
        {">0x1p3", 8.f},              // hexadecimal, as scanf reads it
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = ScanValueLine(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << (c.text ? c.text : "(null)");
        if (got) {
            EXPECT_EQ(*got, *c.value) << c.text;
        }
    }
}

TEST(ScanValueLine, GivesTheFloatNotTheDouble) {
    EXPECT_EQ(ScanValueLine(">45.6"), 45.6f);
    EXPECT_NE(static_cast<double>(*ScanValueLine(">45.6")), 45.6);
}

TEST(TimeOfDayLabel, IsStrftimeXOfTheLocalTime) {
    const std::time_t t = 1382623509;
    std::tm local{};
    localtime_r(&t, &local);
    char expected[64];
    std::strftime(expected, sizeof expected, "%X", &local);
    EXPECT_EQ(TimeOfDayLabel(t), expected);
    // In the C locale: hours, minutes and seconds, two digits each.
    EXPECT_EQ(TimeOfDayLabel(t).size(), 8u);
    EXPECT_EQ(TimeOfDayLabel(t)[2], ':');
}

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
        EXPECT_EQ(data.Label(i), TimeOfDayLabel(points[i].when / 1000)) << i;
        EXPECT_EQ(data.Color(i), points[i].color);
        EXPECT_EQ(data.Paired(i), points[i].paired);
    }
    data.Clear();
    EXPECT_EQ(data.Count(), 0u);
    data.Append(7, t0 + 99, 0x00FF00);
    EXPECT_EQ(data.Time(0), t0);
    EXPECT_EQ(data.Color(0), 0x00FF00u);
}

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
ValueSpan BruteSpan(const std::vector<float>& y, std::size_t begin, std::size_t end) {
    ValueSpan s{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (std::size_t i = begin; i < end; ++i)
        if (!std::isnan(y[i])) s = {std::min(s.min, y[i]), std::max(s.max, y[i])};
    return s;
}

// A flat series with single-point spikes up and down, a few NaN and infinities.
std::vector<float> Spiky(std::size_t n) {
    std::mt19937 random(11);
    std::vector<float> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = std::uniform_real_distribution<float>(19, 21)(random);
    for (std::size_t i = 777; i < n; i += 70001) y[i] = 55;
    for (std::size_t i = 31337; i < n; i += 90001) y[i] = -35;
    y[5] = std::numeric_limits<float>::quiet_NaN();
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

namespace {
std::string LocalClock(std::int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}
}  // namespace

// Labels fall on round local times whatever the arrivals' jitter; a pause
// moves them to the first point after it, labelled with its own time.
TEST(RoundTimeTicks, LabelsOnRoundLocalTimesAsATableOverSpans) {
    ScopedZone zone("Asia/Kolkata");  // +05:30: a round hour is not a round UTC hour
    const std::int64_t midnight = 1765045800000;  // 2025-12-07 00:00:00 in Kolkata
    struct Case {
        const char* name;
        std::vector<std::int64_t> times;
        double pixelsPerPoint;
        std::vector<std::string> labels;  // "" for any: checked for rules only
        std::int64_t step;                // the round step every label keeps (ms), 0 for none
    };
    std::vector<Case> cases;
    {
        // A request a second, answers 0 to 0.9 s late, from 12:00:03.4: two minutes in 800 px.
        Case c{"two minutes of jittered seconds", {}, 800.0 / 120, {}, 10000};
        for (int i = 0; i < 120; ++i) c.times.push_back(midnight + 12 * 3600000 + 3400 + 1000LL * i + (i * 7919 % 10) * 90);
        c.labels = {"12:00:10", "12:00:20", "12:00:30", "12:00:40", "12:00:50", "12:01:00",
                    "12:01:10", "12:01:20", "12:01:30", "12:01:40", "12:01:50", "12:02:00"};
        cases.push_back(c);
    }
    {
        // A day, a point every 10 s, with a 30-minute pause from 07:55: the
        // 08:00 label goes to 08:25, the first point after it, and 10:00,
        // too close to it, is left out; the others are on even hours.
        Case c{"a day with a pause", {}, 800.0 / 8460, {}, 0};
        for (std::int64_t t = midnight; t < midnight + 86400000; t += 10000)
            if (t < midnight + (7 * 60 + 55) * 60000 || t >= midnight + (8 * 60 + 25) * 60000) c.times.push_back(t);
        c.labels = {"00:00:00", "02:00:00", "04:00:00", "06:00:00", "08:25:00",
                    "12:00:00", "14:00:00", "16:00:00", "18:00:00", "20:00:00", "22:00:00"};
        cases.push_back(c);
    }
    {
        // Few points far apart: each its own label at its own time.
        Case c{"sparse", {midnight + 1234, midnight + 600000 + 5678, midnight + 7200000 + 42}, 300, {}, 0};
        c.labels = {"00:00:01", "00:10:05", "02:00:00"};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const auto timeAt = [&c](std::size_t i) { return c.times[i]; };
        const std::vector<TimeTick> ticks = RoundTimeTicks(timeAt, 0, c.times.size() - 1, c.pixelsPerPoint, 60, 60000);
        std::vector<std::string> labels;
        for (std::size_t k = 0; k < ticks.size(); ++k) {
            labels.push_back(LocalClock(ticks[k].time));
            if (k > 0) {
                EXPECT_GE((ticks[k].position - ticks[k - 1].position) * c.pixelsPerPoint, 60) << c.name << " " << k;
            }
            // A label stands where its time fell among the points.
            const auto at = static_cast<std::size_t>(ticks[k].position);
            EXPECT_LE(c.times[at], ticks[k].time) << c.name;
            if (at + 1 < c.times.size()) {
                EXPECT_LE(ticks[k].time, c.times[at + 1]) << c.name;
            }
            if (c.step != 0) {
                EXPECT_EQ((ticks[k].time - midnight) % c.step, 0) << c.name << " " << labels.back();
            }
        }
        EXPECT_EQ(labels, c.labels) << c.name;
    }
    // Points that all came within one second: the first says its time.
    const auto same = [midnight](std::size_t i) { return midnight + 400 + static_cast<std::int64_t>(i); };
    EXPECT_EQ(RoundTimeTicks(same, 0, 119, 800.0 / 120, 60), (std::vector<TimeTick>{{0, midnight + 400}}));
    const auto none = [](std::size_t) { return std::int64_t{0}; };
    EXPECT_TRUE(RoundTimeTicks(none, 0, 10, 0, 60).empty()) << "no width yet";
    EXPECT_TRUE(RoundTimeTicks(none, 5, 4, 10, 60).empty()) << "no point";
}
