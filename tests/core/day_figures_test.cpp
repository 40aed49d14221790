// The quality report's figures: the mean kinetic temperature against values
// worked out apart (the formula summed directly, in another language), and
// the figures of each local day across midnight and the autumn hour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "core/civil_time.h"
#include "core/day_figures.h"

namespace {
// Sets the gap threshold before the fill runs, so every value appended is judged against that
// threshold when neighbours are weighed.
SeriesData Series(ArrivalMs gapMs, const std::function<void(SeriesData&)>& fill) {
    SeriesData data;
    data.SetGapThreshold(gapMs);
    fill(data);
    return data;
}
// Every case places its values at millisecond offsets from this fixed arrival time.
constexpr ArrivalMs t0 = 1765000000000;
}  // namespace

// Expected figures from a direct sum of the formula with ΔH/R = 10,000 K
// (Python, double precision), each value weighed by half the time to each
// neighbour that is not across a gap.
TEST(MeanKineticTemperature, MatchesValuesWorkedOutApart) {
    // activation is the ΔH passed to MeanKineticTemperature in kJ/mol; expected holds the
    // reference figure in °C, checked to within 1e-3.
    const struct {
        const char* name;
        ArrivalMs gapMs;
        std::function<void(SeriesData&)> fill;
        double activation, expected;
    } cases[] = {
        {"constant", 5000, [](SeriesData& d) { for (int i = 0; i < 100; ++i) d.Append(21, t0 + 1000LL * i, 0); },
         kMktActivationKjPerMol, 21.0},
        {"a step, half the time at each value", 5000,
         [](SeriesData& d) { for (int i = 0; i < 100; ++i) d.Append(i < 50 ? 20 : 30, t0 + 1000LL * i, 0); },
         kMktActivationKjPerMol, 26.259887},
        {"the same step with ΔH 100 kJ/mol", 5000,
         [](SeriesData& d) { for (int i = 0; i < 100; ++i) d.Append(i < 50 ? 20 : 30, t0 + 1000LL * i, 0); }, 100,
         26.500561},
        {"a day's sine, 25 ± 5 °C, a value a minute", 120000,
         [](SeriesData& d) {
             // The loop runs to 1440 inclusive, giving 1441 values that span exactly one day and
             // end at the sine's starting phase. The 120000 ms gap threshold is twice the
             // one-minute spacing, so no neighbour falls across a gap.
             for (int i = 0; i <= 1440; ++i)
                 d.Append(static_cast<float>(25 + 5 * std::sin(2 * M_PI * i / 1440)), t0 + 60000LL * i, 0);
         },
         kMktActivationKjPerMol, 25.647887},
        {"uneven spacing: the warm values three times as far apart", 5000,
         [](SeriesData& d) {
             // The cold values arrive at 0 to 9 s.
             for (int i = 0; i < 10; ++i) d.Append(20, t0 + 1000LL * i, 0);
             // The warm values arrive at 12, 15, … 39 s. Each is 3 s from its neighbours against 1
             // s for the cold ones, so the warm half weighs more and the figure rises from the
             // even step's 26.26 to 28.17.
             for (int j = 0; j < 10; ++j) d.Append(30, t0 + 1000LL * (9 + 3 * (j + 1)), 0);
         },
         kMktActivationKjPerMol, 28.166669},
        {"an hour's gap weighs nothing", 5000,
         [](SeriesData& d) {
             // The same step as the even case, but split by a long pause.
             for (int i = 0; i < 10; ++i) d.Append(20, t0 + 1000LL * i, 0);
             // The warm values start at 3609 s, which is 3600 s after the last cold one. That is
             // far above the 5000 ms threshold, so the pause adds no weight and the figure equals
             // the even step's 26.259887.
             for (int j = 0; j < 10; ++j) d.Append(30, t0 + 1000LL * (3609 + j), 0);
         },
         kMktActivationKjPerMol, 26.259887},
        {"below zero", 5000,
         [](SeriesData& d) { for (int i = 0; i < 20; ++i) d.Append(i < 10 ? -20 : -10, t0 + 1000LL * i, 0); },
         kMktActivationKjPerMol, -13.363048},
        {"one value", 5000, [](SeriesData& d) { d.Append(4.5f, t0, 0); }, kMktActivationKjPerMol, 4.5},
        {"values missing among them", 5000,
         [](SeriesData& d) {
             // Every seventh value from index 3 is NaN. The expected 21.0 shows that missing
             // values neither weigh nor shift the mean.
             for (int i = 0; i < 100; ++i) d.Append(i % 7 == 3 ? NAN : 21.f, t0 + 1000LL * i, 0);
         },
         kMktActivationKjPerMol, 21.0},
    };
    for (const auto& c : cases) {
        const SeriesData data = Series(c.gapMs, c.fill);
        // The range [0, Count()) takes the whole series.
        const auto mkt = MeanKineticTemperature(data, 0, data.Count(), c.activation);
        ASSERT_TRUE(mkt) << c.name;
        EXPECT_NEAR(*mkt, c.expected, 1e-3) << c.name;
    }
    // A series whose only value is NaN, and an empty range over it, both give no figure.
    const SeriesData none = Series(5000, [](SeriesData& d) { d.Append(NAN, t0, 0); });
    EXPECT_FALSE(MeanKineticTemperature(none, 0, none.Count()));
    EXPECT_FALSE(MeanKineticTemperature(none, 0, 0));
}

// Sets TZ to Europe/Rome for each test and restores it afterwards. tzset is called after each
// change because the C library rereads TZ only then.
class DayFiguresInRome : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz != nullptr ? tz : "";
        // Records whether TZ was set at all, so TearDown can unset a missing TZ instead of setting
        // it to an empty one.
        had_ = tz != nullptr;
        setenv("TZ", "Europe/Rome", 1);
        tzset();
    }
    void TearDown() override {
        if (had_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool had_ = false;
};

// A value every ten minutes from 20:00 on 24/10/2026 to 04:00 on the 26th,
// across the night the clocks go back: three days, the middle one 25 hours.
TEST_F(DayFiguresInRome, EachLocalDayAcrossMidnightAndTheAutumnHour) {
    // The offsets follow the clock change: the 25th's midnight is still +02:00, while the 26th's
    // is +01:00.
    const ArrivalMs start = *ParseIsoTime("2026-10-24T20:00:00+02:00");
    const ArrivalMs day25 = *ParseIsoTime("2026-10-25T00:00:00+02:00"), day26 = *ParseIsoTime("2026-10-26T00:00:00+01:00");
    const ArrivalMs end = *ParseIsoTime("2026-10-26T04:00:00+01:00");
    SeriesData t, rh;
    // One value every 600000 ms (ten minutes), the end included.
    for (ArrivalMs at = start; at <= end; at += 600000) {
        // Each local day has its own temperature (20, 22, 24), so the min, max and MKT of a day
        // show which points it took.
        const float temperature = at < day25 ? 20.f : at < day26 ? 22.f : 24.f;
        t.Append(temperature, at, 0);
        rh.Append(at < day25 ? 40.f : 50.f, at, 0);
    }
    // T>21 from the 25th's midnight to the end, with an hour unmeasured at noon.
    SpanEvents events;
    SpanEvent alarm;
    alarm.what = "T>21";
    alarm.from = day25;
    alarm.to = end;
    alarm.holes = {{*ParseIsoTime("2026-10-25T12:00:00+01:00"), *ParseIsoTime("2026-10-25T13:00:00+01:00")}};
    events.events = {alarm};

    // At six points an hour, the 24th holds 20:00 to 23:50 (24 points). The 25th holds 25 hours
    // (150 points). The 26th holds 00:00 to 04:00 inclusive (25 points).
    const auto days = FiguresByDay(t, {0, t.Count()}, rh, {0, rh.Count()}, events);
    ASSERT_EQ(days.size(), 3u);
    const struct {
        ArrivalMs from, length;
        std::size_t points;
        float value;
        ArrivalMs beyond, unmeasured;
    } expected[] = {
        {*ParseIsoTime("2026-10-24T00:00:00+02:00"), 24 * 3600000LL, 24, 20, 0, 0},
        {day25, 25 * 3600000LL, 150, 22, 24 * 3600000LL, 3600000},
        {day26, 24 * 3600000LL, 25, 24, 4 * 3600000LL, 0},
    };
    // The 25th gives 24 h outside plus 1 h unmeasured, and the 26th gives 4 h. Their 29 h must
    // equal end − day25, so cutting at midnights neither loses nor counts twice any part of the
    // alarm.
    ArrivalMs beyondInAll = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const DayFigures& d = days[i];
        const auto& e = expected[i];
        EXPECT_EQ(d.from, e.from) << i;
        EXPECT_EQ(d.to - d.from, e.length) << i;
        ASSERT_TRUE(d.temperature && d.humidity && d.mkt) << i;
        EXPECT_EQ(d.temperature->count, e.points) << i;
        EXPECT_EQ(d.temperature->min, e.value) << i;
        EXPECT_EQ(d.temperature->max, e.value) << i;
        EXPECT_NEAR(*d.mkt, e.value, 1e-4) << i;
        if (e.beyond == 0) {
            EXPECT_TRUE(d.beyond.empty()) << i;
            continue;
        }
        ASSERT_EQ(d.beyond.size(), 1u) << i;
        EXPECT_EQ(d.beyond[0].what, "T>21");
        EXPECT_EQ(d.beyond[0].outside, e.beyond) << i;
        EXPECT_EQ(d.beyond[0].unmeasured, e.unmeasured) << i;
        beyondInAll += d.beyond[0].outside + d.beyond[0].unmeasured;
    }
    EXPECT_EQ(beyondInAll, end - day25) << "the days' parts add up to the alarm";
}

TEST_F(DayFiguresInRome, MidnightsAroundAnyTime) {
    const struct {
        const char* at;
        const char* midnight;
        const char* next;
    } cases[] = {
        {"2026-12-16T19:00:00+01:00", "2026-12-16T00:00:00+01:00", "2026-12-17T00:00:00+01:00"},
        {"2026-12-16T00:00:00+01:00", "2026-12-16T00:00:00+01:00", "2026-12-17T00:00:00+01:00"},
        {"2026-03-29T12:00:00+02:00", "2026-03-29T00:00:00+01:00", "2026-03-30T00:00:00+02:00"},  // 23 hours
        {"1969-12-31T23:30:00+01:00", "1969-12-31T00:00:00+01:00", "1970-01-01T00:00:00+01:00"},
    };
    // The cases cover a point exactly at midnight, which maps to itself, and the 23-hour spring
    // day. They also include a pre-1970 time whose next midnight is 1969-12-31T23:00Z, i.e.
    // −3600000 ms.
    for (const auto& c : cases) {
        EXPECT_EQ(LocalMidnightAtOrBefore(*ParseIsoTime(c.at)), *ParseIsoTime(c.midnight)) << c.at;
        EXPECT_EQ(NextLocalMidnight(*ParseIsoTime(c.at)), *ParseIsoTime(c.next)) << c.at;
    }
}

TEST(MktActivation, ANumberInItsRangeAndNothingElse) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {{"83.144", 83.144}, {"100", 100.0}, {"10", 10.0},   {"1000", 1000.0}, {"9.99", std::nullopt},
                 {"1000.5", std::nullopt}, {"83,144", std::nullopt}, {"100 ", std::nullopt}, {"tanto", std::nullopt},
                 {"", std::nullopt}, {"nan", std::nullopt}, {nullptr, std::nullopt}};
    // Only a full-stop number from 10 to 1000 inclusive is accepted. A trailing space, a comma,
    // NaN, text, an empty string and nullptr all give nothing.
    for (const auto& c : cases) EXPECT_EQ(MktActivationOf(c.text), c.value) << (c.text ? c.text : "(none)");
}
