// The pipeline without a window: each reading and event reaches the sinks in
// their fixed order (show, record, deliver, tell), points before their
// measurement, a measurement before the alarm it raises; limits given later
// are checked against the newest values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/pipeline.h"

namespace {
const char* const kSlots[] = {"show", "record", "deliver", "tell"};

// Every event of every sink as "slot:event", in the order they come.
struct Log {
    std::vector<std::string> lines;
    void Wire(TPipeline& p) {
        for (int slot = 0; slot < 4; ++slot) {
            const std::string name = kSlots[slot];
            TSink s;
            s.OnPoint = [this, name](PointKind k, float, const Reading&) {
                lines.push_back(name + (k == PointKind::Humidity ? ":point H" : ":point T"));
            };
            s.OnText = [this, name](const std::string&) { lines.push_back(name + ":text"); };
            s.OnMeasurement = [this, name](const Reading&) { lines.push_back(name + ":measurement"); };
            s.OnSilence = [this, name](std::int64_t ms) { lines.push_back(name + ":silence " + std::to_string(ms)); };
            s.OnAlarm = [this, name](const AlarmEvent& e) {
                lines.push_back(name + (e.side == AlarmSide::Inside ? ":alarm end" : ":alarm"));
            };
            s.OnAlarmsChanged = [this, name] { lines.push_back(name + ":limits"); };
            s.OnClockStep = [this, name](const ClockStep& c) {
                lines.push_back(name + ":clock " + std::to_string(c.toMs - c.fromMs));
            };
            p.SetSink(static_cast<TSinkSlot>(slot), std::move(s));
        }
    }
    // The lines of one event for all four sinks, in slot order.
    static std::vector<std::string> All(const std::string& event) {
        std::vector<std::string> v;
        for (const char* slot : kSlots) v.push_back(std::string(slot) + ":" + event);
        return v;
    }
};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string Frame(double rh, double t) {
    char text[64];
    std::snprintf(text, sizeof text, "{F00RDD!001 %06.2f %%RH 000 T %+06.2f oC 000 ?\r", rh, t);
    return text;
}

void Chunk(TPipeline& p, const std::string& bytes) {
    TerminalSettings settings;
    settings.lineBreaks = true;
    std::tm now{};
    p.Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), settings, now);
}
}  // namespace

TEST(Pipeline, EachEventReachesTheSinksInTheirOrderPointsFirstAlarmsAfterTheirMeasurement) {
    std::int64_t now = 1000;
    TPipeline p([&now] { return now; });
    Log log;
    log.Wire(p);
    AlarmLimits limits;
    limits.temperatureHigh = 30;
    p.SetAlarmLimits(limits, now);
    EXPECT_EQ(log.lines, Log::All("limits"));

    log.lines.clear();
    Chunk(p, Frame(45, 31));
    const auto points = log.lines.begin() + 8;  // four sinks, two points each
    EXPECT_EQ(std::vector<std::string>(points, log.lines.end()),
              Join({Log::All("measurement"), Log::All("alarm"), Log::All("text")}));
    for (auto it = log.lines.begin(); it != points; ++it) EXPECT_NE(it->find(":point"), std::string::npos) << *it;

    // A value line: its one point, its measurement, and back inside.
    log.lines.clear();
    Chunk(p, "> 21.5\r");
    EXPECT_EQ(log.lines, Join({Log::All("text"), Log::All("point T"), Log::All("measurement"), Log::All("alarm end")}));
}

TEST(Pipeline, SilenceIsSaidAtEachLookAndEndsWithTheNextAnswer) {
    std::int64_t now = 0;
    TPipeline p([&now] { return now; });
    Log log;
    log.Wire(p);
    p.Watch(5000);
    EXPECT_EQ(log.lines, Log::All("silence 0")) << "not polling: no silence";
    p.StartWatch(0, 1000);
    log.lines.clear();
    p.Watch(2500);
    p.Watch(3500);
    EXPECT_EQ(log.lines, Join({Log::All("silence 0"), Log::All("silence 3500")}));
    log.lines.clear();
    now = 3600;
    Chunk(p, Frame(45, 20));
    EXPECT_EQ(std::vector<std::string>(log.lines.end() - 8, log.lines.end()),
              Join({Log::All("silence 0"), Log::All("text")}));

    // A silence alarm goes when polling stops, without an event of its own.
    AlarmLimits limits;
    limits.silenceSeconds = 2;
    p.SetAlarmLimits(limits, 3600);
    log.lines.clear();
    p.Watch(7000);
    EXPECT_EQ(log.lines, Join({Log::All("alarm"), Log::All("silence 3400")}));
    log.lines.clear();
    p.StopWatch();
    EXPECT_EQ(log.lines, Log::All("limits"));
    EXPECT_EQ(p.Alarms().Side(AlarmQuantity::Silence), AlarmSide::Inside);
}

// The wall clock set while polling: each measurement keeps the wall clock's
// time, the step reaches every sink once, before the first measurement with
// the new time (its points, which carry no line, aside) or at the look that first sees it, and what waits on the
// wall clock moves with it: a step forward is no silence, nor one back a
// silence that never ends. Slewing and the time between looks are no step.
TEST(Pipeline, AClockStepIsToldOnceAndIsNoSilence) {
    std::int64_t wall = 1797097800000, steady = 5000;
    TPipeline p([&wall] { return wall; }, [&steady] { return steady; });
    Log log;
    log.Wire(p);
    AlarmLimits limits;
    limits.silenceSeconds = 5;
    p.SetAlarmLimits(limits, wall);
    p.StartWatch(wall, 1000);
    const auto second = [&](std::int64_t slewMs) {
        wall += 1000 + slewMs;
        steady += 1000;
    };
    const auto lines = [&](const std::string& what) {
        std::vector<std::string> v;
        for (const auto& l : log.lines)
            if (l.find(what) != std::string::npos) v.push_back(l);
        return v;
    };
    for (int i = 0; i < 3; ++i) {
        second(i == 1 ? 400 : 0);  // 0.4 s of slewing is not a step
        Chunk(p, Frame(45, 20));
        p.Watch(wall);
    }
    EXPECT_TRUE(lines(":clock").empty());
    // Forward an hour between two looks: seen at the look, told once.
    second(3600 * 1000);
    log.lines.clear();
    p.Watch(wall);
    EXPECT_EQ(log.lines, Join({Log::All("clock 3600000"), Log::All("silence 0")}));
    second(0);
    Chunk(p, Frame(45, 20));
    EXPECT_TRUE(lines("alarm").empty()) << "a step forward raised a silence alarm";
    // Back an hour and a half between two answers: told before the measurement.
    log.lines.clear();
    second(-5400 * 1000);
    Chunk(p, Frame(46, 20));
    EXPECT_EQ(lines("record:"), (std::vector<std::string>{"record:point H", "record:point T",
                                                             "record:clock -5400000", "record:measurement",
                                                             "record:text"}));
    EXPECT_EQ(lines(":clock").size(), 4u) << "told once to each sink";
    // Silence still counts from the last answer, on the new clock.
    second(0);
    second(0);
    second(0);
    second(0);
    second(0);
    second(0);
    log.lines.clear();
    p.Watch(wall);
    EXPECT_EQ(lines("tell:alarm").size(), 1u) << "six silent seconds after a step back are a silence";
}

// New limits look at the newest value of each quantity, a value line's
// temperature as much as a frame's; a new run of polling starts afresh.
TEST(Pipeline, NewLimitsAreCheckedAgainstTheNewestValues) {
    std::int64_t now = 1000;
    TPipeline p([&now] { return ++now; });
    Log log;
    log.Wire(p);
    p.StartWatch(now, 1000);
    Chunk(p, Frame(70, 21));
    Chunk(p, "> 25.5\r");
    AlarmLimits limits;
    limits.temperatureHigh = 25;
    limits.humidityHigh = 60;
    log.lines.clear();
    p.SetAlarmLimits(limits, now);
    EXPECT_EQ(log.lines, Join({Log::All("limits"), Log::All("alarm"), Log::All("alarm")}));
    EXPECT_EQ(p.Alarms().Side(AlarmQuantity::Temperature), AlarmSide::Above) << "the value line is the newest";
    EXPECT_EQ(p.Alarms().Side(AlarmQuantity::Humidity), AlarmSide::Above);

    TPipeline fresh([&now] { return ++now; });
    fresh.StartWatch(now, 1000);
    Chunk(fresh, Frame(70, 30));
    fresh.StartWatch(now, 1000);
    fresh.SetAlarmLimits(limits, now);
    EXPECT_FALSE(fresh.Alarms().AnyCrossed()) << "a value from before polling started counted";
}
