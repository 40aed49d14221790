// The time axis' texts and ticks: labels on round local times, the time of
// day as the locale writes it.
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <string>
#include <vector>

#include "core/tick_step.h"
#include "core/time_label.h"
#include "test_zone.h"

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

// A true time axis: labels stand at their own round local times, gap or no
// gap, as far apart as a label needs; on the autumn night a 6-hour step keeps
// to the local clock through the 25-hour day.
TEST(RoundTimesBetween, RoundLocalTimesAcrossAGivenSpanAsATable) {
    ScopedZone zone("Europe/Rome");
    const std::int64_t midnight = 1792879200000;  // 2026-10-25 00:00:00 +02:00, the night the clocks go back
    const std::int64_t hour = 3600000;
    const struct {
        const char* name;
        std::int64_t from, to;
        double pixels;  // the axis's width
        std::vector<std::string> labels;
    } cases[] = {
        // (An hour more of the clock than of the day: 03:00 came twice.)
        {"an hour in 400 px: every 10 min", midnight + 10 * hour + 1, midnight + 11 * hour, 400,
         {"09:10:00", "09:20:00", "09:30:00", "09:40:00", "09:50:00", "10:00:00"}},
        {"the 25-hour day in 300 px: every 6 h of the local clock", midnight, midnight + 25 * hour - 1, 300,
         {"00:00:00", "06:00:00", "12:00:00", "18:00:00"}},
        {"half a minute in 300 px: every 10 s", midnight + 13 * hour + 2500, midnight + 13 * hour + 32500, 300,
         {"12:00:10", "12:00:20", "12:00:30"}},
    };
    for (const auto& c : cases) {
        const double perMs = c.pixels / static_cast<double>(c.to - c.from);
        std::vector<std::string> labels;
        for (const std::int64_t t : RoundTimesBetween(c.from, c.to, perMs, 60)) {
            EXPECT_GE(t, c.from) << c.name;
            EXPECT_LE(t, c.to) << c.name;
            labels.push_back(LocalClock(t));
        }
        EXPECT_EQ(labels, c.labels) << c.name;
    }
    // Whatever span it is asked for, the labels are bounded, and nonsense gives none.
    EXPECT_LE(RoundTimesBetween(0, std::int64_t{1} << 60, 1e-12, 1).size(), 1000u);
    EXPECT_TRUE(RoundTimesBetween(10, 0, 1, 60).empty());
    EXPECT_TRUE(RoundTimesBetween(0, 10, 0, 60).empty());
}
