// Time on the charts: the axis labels with their dates, gaps between points,
// and the readout of a point, in Europe/Rome across midnight and across both
// changes of daylight-saving time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/readout.h"
#include "core/series_data.h"
#include "core/time_label.h"
#include "test_zone.h"

namespace {
// Milliseconds of a UTC date and time.
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    // The zeroed tm starts every field at 0. timegm reads the fields as UTC whatever the process's
    // zone is, so the zone a test sets does not move these instants.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm gives whole seconds. The code under test takes milliseconds, so the result is scaled
    // by 1000; for example, Utc(2026, 7, 1, 12, 0, 0) / 1000 gets the seconds back in RomeKnown.
    return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

// Under Rome's summer time (UTC+2), noon UTC on 1 July is 14:00 local. Any other hour means Rome's
// rules were not applied.
bool RomeKnown() {
    ScopedZone rome("Europe/Rome");
    const std::time_t summer = Utc(2026, 7, 1, 12, 0, 0) / 1000;
    std::tm local{};
    localtime_r(&summer, &local);
    return local.tm_hour == 14;
}
}  // namespace

TEST(TimeAxisLabels, TheFirstLabelAndEachNewDayCarryTheDate) {
    // Without Rome's rules the expected labels cannot hold, so the test skips instead of failing.
    if (!RomeKnown()) GTEST_SKIP() << "no time zone data for Europe/Rome: install the Debian package tzdata";
    ScopedZone rome("Europe/Rome");
    // The first tick's label carries "\ndd/mm", and so does each tick whose local date differs
    // from the tick before it. For example, 23:00 UTC on 11 December is 00:00 on 12/12 in Rome
    // (UTC+1), so that label gets the date. At fall back, 00:30 and 01:30 UTC are both 02:30 local
    // on 25/10, so the second gets no date.
    const struct {
        const char* what;
        std::vector<std::int64_t> ticks;
        std::vector<std::string> labels;
    } cases[] = {
        {"one day",
         {Utc(2026, 12, 11, 13, 0, 0), Utc(2026, 12, 11, 13, 0, 30)},
         {"14:00:00\n11/12", "14:00:30"}},
        {"across midnight (UTC+1)",
         {Utc(2026, 12, 11, 22, 59, 50), Utc(2026, 12, 11, 22, 59, 59), Utc(2026, 12, 11, 23, 0, 0),
          Utc(2026, 12, 11, 23, 0, 10)},
         {"23:59:50\n11/12", "23:59:59", "00:00:00\n12/12", "00:00:10"}},
        {"the view starts on a later day",
         {Utc(2026, 12, 13, 9, 0, 0), Utc(2026, 12, 13, 10, 0, 0)},
         {"10:00:00\n13/12", "11:00:00"}},
        {"spring forward: 02:00 is 03:00, same day",
         {Utc(2026, 3, 29, 0, 59, 59), Utc(2026, 3, 29, 1, 0, 0), Utc(2026, 3, 29, 22, 0, 0)},
         {"01:59:59\n29/03", "03:00:00", "00:00:00\n30/03"}},
        {"fall back: 02:30 twice, same day; midnight after a 25-hour day",
         {Utc(2026, 10, 25, 0, 30, 0), Utc(2026, 10, 25, 1, 30, 0), Utc(2026, 10, 25, 22, 59, 59),
          Utc(2026, 10, 25, 23, 0, 0)},
         {"02:30:00\n25/10", "02:30:00", "23:59:59", "00:00:00\n26/10"}},
        {"several days in one view",
         {Utc(2026, 12, 1, 12, 0, 0), Utc(2026, 12, 2, 12, 0, 0), Utc(2026, 12, 2, 18, 0, 0), Utc(2026, 12, 5, 0, 0, 0)},
         {"13:00:00\n01/12", "13:00:00\n02/12", "19:00:00", "01:00:00\n05/12"}},
    };
    for (const auto& c : cases) EXPECT_EQ(TimeAxisLabels(c.ticks), c.labels) << c.what;
    // No ticks give no labels.
    EXPECT_TRUE(TimeAxisLabels({}).empty());
}

// A gap is the index of a point that lies strictly more than the threshold after the point before
// it. In "14 s silent", 16000 − 2000 = 14000 > 3000 puts a gap at index 3. In "exactly three
// periods", 3000 is not more than 3000. A step back in time is never a gap, and a threshold of 0
// turns gaps off.
TEST(SeriesDataGaps, APointMoreThanTheThresholdAfterTheLastStartsAGap) {
    const std::int64_t t0 = Utc(2026, 12, 11, 17, 45, 0);
    const struct {
        const char* what;
        std::int64_t threshold;
        std::vector<std::int64_t> arrivals;  // ms after t0
        std::vector<std::uint32_t> gaps;
    } cases[] = {
        {"steady, one a second", 3000, {0, 1000, 2000, 3000}, {}},
        {"exactly three periods is no gap", 3000, {0, 3000, 6000}, {}},
        {"14 s silent", 3000, {0, 1000, 2000, 16000, 17000}, {3}},
        {"just over", 3000, {0, 3100}, {1}},
        {"two outages", 3000, {0, 5000, 6000, 20000}, {1, 3}},
        {"no threshold, no gaps", 0, {0, 60000}, {}},
        {"a clock set back is no gap", 3000, {0, 1000, -50000, -49000}, {}},
    };
    for (const auto& c : cases) {
        SeriesData data;
        data.SetGapThreshold(c.threshold);
        // The third argument of Append is the colour, here 0.
        for (std::int64_t a : c.arrivals) data.Append(20, t0 + a, 0);
        EXPECT_EQ(data.Gaps(), c.gaps) << c.what;
    }
}

// Each pair records the indices its frame's points get in the two series. Trace for frame 3 at (2,
// 2): humidity.PairedBefore(2) is 1, since index 0 is paired and index 1 is not.
// temperature.NthPaired(1) is then 2, because temperature index 1 is the unpaired value line.
TEST(SeriesDataPairs, TheKthPairedPointOfOneSeriesFindsTheKthOfTheOther) {
    SeriesData humidity, temperature;
    // Frames with both values, a frame with humidity only, value lines.
    const struct {
        bool h, t, valueLine;
    } frames[] = {{true, true, false}, {true, false, false}, {false, false, true}, {true, true, true}, {true, true, false}};
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const auto& f : frames) {
        const bool paired = f.h && f.t;
        if (paired) pairs.push_back({humidity.Count(), temperature.Count()});
        if (f.h) humidity.Append(40, 0, 0, paired);
        if (f.t) temperature.Append(20, 0, 0, paired);
        if (f.valueLine) temperature.Append(21, 0, 0, false);
    }
    for (const auto& [h, t] : pairs) {
        EXPECT_EQ(temperature.NthPaired(humidity.PairedBefore(h)), t);
        EXPECT_EQ(humidity.NthPaired(temperature.PairedBefore(t)), h);
    }
    // Humidity index 1 came from the frame with humidity only.
    EXPECT_FALSE(humidity.Paired(1));
    // Three points are paired and counting starts at 0, so there is no pair with index 3.
    EXPECT_EQ(temperature.NthPaired(pairs.size()), std::nullopt);
}

// The table values are given to one decimal, so a tolerance of 0.06 allows for their rounding. A
// humidity of zero or below, a temperature as low as −250 or a NaN gives no dew point.
TEST(DewPoint, FollowsMagnusWithSonntagsConstants) {
    // Reference values of the same formula as published tables give them, to 0.1 °C.
    const struct {
        double t, rh, dew;
    } cases[] = {{20, 50, 9.3}, {25, 100, 25}, {0, 80, -3.0}, {-10, 60, -16.3}, {35, 30, 14.8}, {21.75, 45.6, 9.5}};
    for (const auto& c : cases) EXPECT_NEAR(*DewPoint(c.t, c.rh), c.dew, 0.06) << c.t << " " << c.rh;
    EXPECT_EQ(DewPoint(20, 0), std::nullopt);
    EXPECT_EQ(DewPoint(20, -5), std::nullopt);
    EXPECT_EQ(DewPoint(-250, 50), std::nullopt);
    EXPECT_EQ(DewPoint(std::nan(""), 50), std::nullopt);
}

// The readout starts with the stamp, then the value the point belongs to (chosen by
// temperatureFirst), then the other value and the dew point. For 21.75 °C and 45.6 %RH the dew
// point comes out as 9.49. The value −0.004 is written as "0", never as "-0".
TEST(ReadoutText, GivesDateTimeValueWithUnitAndForAFrameTheOtherValueAndTheDewPoint) {
    ScopedZone utc("UTC");
    PointReadout frameT{Utc(2013, 10, 24, 14, 5, 9), 21.75f, 45.6f, true};
    PointReadout frameH = frameT;
    frameH.temperatureFirst = false;
    const PointReadout valueLine{Utc(2013, 10, 24, 14, 5, 10), 23.5f, std::nullopt, true};
    const PointReadout negative{Utc(2013, 10, 24, 14, 5, 11), -0.004f, std::nullopt, true};
    const std::string stamp = DateTimeText(frameT.when);
    EXPECT_EQ(ReadoutText(frameT), stamp + "\nTemperatura: 21.75 °C\nUmidità: 45.6 %RH\nPunto di rugiada: 9.49 °C");
    EXPECT_EQ(ReadoutText(frameH), stamp + "\nUmidità: 45.6 %RH\nTemperatura: 21.75 °C\nPunto di rugiada: 9.49 °C");
    EXPECT_EQ(ReadoutText(valueLine), DateTimeText(valueLine.when) + "\nTemperatura: 23.5 °C");
    EXPECT_EQ(ReadoutText(negative), DateTimeText(negative.when) + "\nTemperatura: 0 °C");
}

// Any finite value the charts take is written as the number it is: a frame
// may say 3e38, and fixed notation of that does not fit a small buffer.
TEST(ReadoutText, WritesEveryFiniteValueItMayBeGiven) {
    // 1e14f is written as the float's own digits, since the nearest float to 1e14 is
    // 100000000376832. Values from 2e15 up, and large negatives, come out in exponent form, while
    // 1.5e-30 comes out as 0.
    ScopedZone utc("UTC");
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {1e14f, "100000000376832"}, {2e15f, "2e+15"},   {1e29f, "1e+29"},
        {3e38f, "3e+38"},           {-3.4e38f, "-3.4e+38"}, {1.5e-30f, "0"},
    };
    for (const auto& c : cases) {
        const PointReadout r{Utc(2013, 10, 24, 14, 5, 9), c.value, std::nullopt, true};
        EXPECT_EQ(ReadoutText(r), DateTimeText(r.when) + "\nTemperatura: " + c.text + " °C") << c.value;
    }
    // With both values huge the dew point is no number either way: never junk.
    const PointReadout both{Utc(2013, 10, 24, 14, 5, 9), 3e38f, 3e38f, true};
    // With both values near 3e38 the text must hold no NUL byte and must still give the humidity.
    const std::string text = ReadoutText(both);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_NE(text.find("Umidità: 3e+38 %RH"), std::string::npos) << text;
}

// The hover's date reads day first, as the time axis does, whatever the locale.
TEST(DateTimeText, PutsTheDayFirstAsTheAxisDoes) {
    ScopedZone utc("UTC");
    // The order is day/month/year, then the 24-hour time.
    EXPECT_EQ(DateTimeText(Utc(2026, 12, 13, 14, 5, 9)), "13/12/2026 14:05:09");
}

TEST(DurationText, IsHoursMinutesAndSeconds) {
    // Milliseconds are cut off, not rounded, so 14999 gives "14 s". After a larger unit, minutes
    // and seconds take two digits: 125000 ms is 2 min 5 s, written "2 min 05 s".
    EXPECT_EQ(DurationText(14000), "14 s");
    EXPECT_EQ(DurationText(14999), "14 s");
    EXPECT_EQ(DurationText(125000), "2 min 05 s");
    EXPECT_EQ(DurationText(3725000), "1 h 02 min 05 s");
}
