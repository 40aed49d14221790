// The receive path as either program takes it: bytes into the pipeline,
// measurements out, whatever the chunk boundaries, with the time of each
// measurement taken once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/pipeline.h"

namespace {
const std::string kFrame = "{A01XYZ 123 045.60 abc 007 Q +21.75 PQ -45 Z\r";

// A clock that counts its readings: each reading must take exactly one.
struct CountingClock {
    std::int64_t calls = 0;
    Receiver::Clock Fn() {
        return [this] { return 1000 * ++calls; };
    }
};

struct Got {
    std::int64_t when;
    std::optional<float> temperature, humidity;
    bool frame;
    bool operator==(const Got&) const = default;
};

std::vector<Got> Feed(TPipeline& p, const std::vector<std::string>& chunks) {
    std::vector<Got> got;
    TSink sink;
    sink.OnMeasurement = [&](const Reading& r) { got.push_back({r.when, r.temperature, r.humidity, r.fields.has_value()}); };
    p.SetSink(TSinkSlot::Record, std::move(sink));
    for (const std::string& c : chunks) p.Bytes(reinterpret_cast<const std::uint8_t*>(c.data()), c.size());
    p.SetSink(TSinkSlot::Record, {});
    return got;
}
}  // namespace

TEST(ReceivePath, AFrameCutAnywhereGivesOneReadingWithOneTime) {
    for (std::size_t cut = 0; cut <= kFrame.size(); ++cut) {
        CountingClock clock;
        TPipeline p(clock.Fn());
        const auto got = Feed(p, {kFrame.substr(0, cut), kFrame.substr(cut)});
        ASSERT_EQ(got, (std::vector<Got>{{1000, 21.75f, 45.6f, true}})) << "cut at " << cut;
        EXPECT_EQ(clock.calls, 1) << "cut at " << cut;
        EXPECT_EQ(p.Rx.Measurement.Number39, -45);
    }
}

TEST(ReceivePath, StreamsOfFramesValueLinesAndNoise) {
    const struct {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<Got> readings;
        int parses = -1;  // frames read, when not one per reading: each takes the time once
    } cases[] = {
        {"two frames in one chunk", {kFrame + "\n" + kFrame}, {{1000, 21.75f, 45.6f, true}, {2000, 21.75f, 45.6f, true}}},
        {"a value line", {">23.5\r"}, {{1000, 23.5f, {}, false}}},
        {"a value line split: only its start counts", {">2", "3.5\r"}, {{1000, 2.0f, {}, false}}},
        {"a value line not at the chunk's start", {"x>23.5\r"}, {}},
        {"a frame then a value line in the next chunk", {kFrame, ">19\r"},
         {{1000, 21.75f, 45.6f, true}, {2000, 19.0f, {}, false}}},
        {"noise without a brace", {std::string("\x01\xff\x7f garbage\r\r\n", 15)}, {}},
        {"a frame whose temperature is not a number", {"{A01XYZ 123 045.60 abc 007 Q ---.-- PQ -45 Z\r"},
         {{1000, {}, 45.6f, true}}},
        {"a frame with neither value: no reading", {"{A01XYZ 123 ------ abc 007 Q ------ PQ -45 Z\r"}, {}, 1},
        {"a short frame", {kFrame.substr(0, 30) + "\r"}, {}},
    };
    for (const auto& c : cases) {
        CountingClock clock;
        TPipeline p(clock.Fn());
        EXPECT_EQ(Feed(p, c.chunks), c.readings) << c.what;
        EXPECT_EQ(clock.calls, c.parses >= 0 ? c.parses : static_cast<std::int64_t>(c.readings.size())) << c.what;
    }
}

// The window's own steps hand both points of a frame the one reading.
TEST(ReceivePath, BothPointsOfAFrameCarryItsReading) {
    CountingClock clock;
    Receiver rx(clock.Fn());
    std::vector<std::pair<PointKind, std::int64_t>> points;
    rx.AssembleFrames(reinterpret_cast<const std::uint8_t*>(kFrame.data()), kFrame.size(), [&](const std::uint8_t* f) {
        const Reading r = rx.ParseMeasurementFrame(f, [&](PointKind k, float, const Reading& reading) {
            EXPECT_TRUE(reading.Paired());
            points.emplace_back(k, reading.when);
        });
        EXPECT_EQ(r.when, 1000);
    });
    EXPECT_EQ(points, (std::vector<std::pair<PointKind, std::int64_t>>{{PointKind::Humidity, 1000},
                                                                        {PointKind::Temperature, 1000}}));
}

// A measurement's time names it in the recording and in every database: two
// of one gather never share one, and a clock set back is followed.
TEST(ReceivePath, EveryReadingHasATimeOfItsOwnAndAClockSetBackIsFollowed) {
    const struct {
        const char* what;
        std::vector<std::int64_t> clock;
        std::vector<std::int64_t> when;
    } cases[] = {
        {"three in one millisecond", {5000, 5000, 5000}, {5000, 5001, 5002}},
        {"the clock a little behind the last", {5000, 4999, 6000}, {5000, 5001, 6000}},
        {"the clock set back an hour", {3605000, 5000, 6000}, {3605000, 5000, 6000}},
        {"the clock set forward", {5000, 3605000}, {5000, 3605000}},
    };
    for (const auto& c : cases) {
        std::size_t i = 0;
        TPipeline p([&] { return c.clock[i++]; });
        std::vector<std::int64_t> when;
        for (std::size_t n = 0; n < c.clock.size(); ++n)
            for (const Got& g : Feed(p, {">21\r"})) when.push_back(g.when);
        EXPECT_EQ(when, c.when) << c.what;
    }
}
