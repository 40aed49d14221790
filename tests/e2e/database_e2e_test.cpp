// ostrel-logger writing straight into Debian's real InfluxDB 1.x and
// VictoriaMetrics, the simulator as the transmitter: whatever the database
// does (stopped, killed, frozen, answering 500 or 429) and whatever the
// logger does (restarted meanwhile), the database afterwards holds every
// recorded measurement once, at the time the recording gives it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "broker_support.h"
#include "e2e_support.h"
#include "database_support.h"
#include "program_support.h"
#include "serial/link_support.h"

namespace {
std::string Logger() { return BuildDir() + "/src/ostrel-logger"; }

// The same measurements: the same times to the millisecond, the same values
// to the hundredth the database is given.
::testing::AssertionResult Same(const std::vector<StoredPoint>& stored, const std::vector<StoredPoint>& recorded) {
    if (stored.size() != recorded.size())
        return ::testing::AssertionFailure() << stored.size() << " points stored of " << recorded.size() << " recorded";
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const auto& [st, sv, sh] = stored[i];
        const auto& [rt, rv, rh] = recorded[i];
        if (st != rt || std::abs(sv - rv) > 0.006 || std::abs(sh - rh) > 0.006)
            return ::testing::AssertionFailure() << "point " << i << ": stored " << st << " " << sv << " " << sh
                                                 << ", recorded " << rt << " " << rv << " " << rh;
    }
    return ::testing::AssertionSuccess();
}

class Database : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto kind : {TimeSeriesDb::Kind::Influx, TimeSeriesDb::Kind::Victoria})
            if (TimeSeriesDb::Program(kind).empty())
                GTEST_SKIP() << TimeSeriesDb::Name(kind) << " is not installed; scripts/bootstrap installs it";
    }
};
}  // namespace

// Each case: the database away as the case says for longer than the queue
// of 5 holds (a measurement every 0.5 s), perhaps with the logger restarted
// meanwhile; then the transmitter stops and all of it must be there.
TEST_F(Database, EveryRecordedMeasurementIsStoredOnceAtItsRecordedTime) {
    using Kind = TimeSeriesDb::Kind;
    enum class Away { None, Stopped, Killed, Paused, Answers500, Answers429 };
    const struct {
        const char* name;
        Kind kind;
        Away away;
        bool restart = false;  // the logger ended and started again during the outage
        int awayMs = 6000;
    } cases[] = {
        {"InfluxDB up all along", Kind::Influx, Away::None},
        {"VictoriaMetrics up all along", Kind::Victoria, Away::None},
        {"InfluxDB stopped", Kind::Influx, Away::Stopped},
        {"InfluxDB killed", Kind::Influx, Away::Killed},
        // Longer than the writer's 10 s limit on a request.
        {"InfluxDB frozen longer than a request may take", Kind::Influx, Away::Paused, false, 13000},
        {"InfluxDB behind a proxy answering 500", Kind::Influx, Away::Answers500},
        {"InfluxDB behind a proxy answering 429", Kind::Influx, Away::Answers429},
        {"InfluxDB stopped, the logger restarted meanwhile", Kind::Influx, Away::Stopped, true},
        // Not killed: VictoriaMetrics keeps the last seconds it acknowledged in
        // memory, and loses them to a SIGKILL.
        {"VictoriaMetrics stopped", Kind::Victoria, Away::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string link = dir / "com1";
        TimeSeriesDb db(c.kind, dir / "");
        FailingProxy proxy(db.Port());
        const bool proxied = c.away == Away::Answers500 || c.away == Away::Answers429;
        int runs = 0;
        const auto start = [&] {
            return std::make_unique<Child>(
                std::vector<std::string>{Logger(), "--port", link, "--period", "0.5", "--influx",
                                         db.WriteUrl(proxied ? proxy.Port() : 0), "--state", dir / "", "--log",
                                         dir / "log.csv"},
                std::vector<std::string>{"OSTREL_MQTT_NODE=room1", "OSTREL_INFLUX_QUEUE=5"},
                dir / ("logger" + std::to_string(++runs) + ".log"));
        };
        const auto journal = [&] {
            std::string all;
            for (int i = 1; i <= runs; ++i) all += ReadFile(dir / ("logger" + std::to_string(i) + ".log"));
            return all;
        };
        auto sim = std::make_unique<Simulator>(link);
        auto logger = start();
        ASSERT_TRUE(WaitUntil([&] { return db.Points("room1").size() >= 2; }, 30000)) << journal() << db.Log();
        switch (c.away) {
        case Away::None: break;
        case Away::Stopped: db.Stop(); break;
        case Away::Killed: db.Kill(); break;
        case Away::Paused: db.Pause(); break;
        case Away::Answers500: proxy.AnswerWith(500); break;
        case Away::Answers429: proxy.AnswerWith(429); break;
        }
        SleepMs(c.awayMs / 2);
        if (c.restart) {
            kill(logger->Pid(), SIGTERM);
            ASSERT_TRUE(logger->WaitFor(15000).has_value());
            logger = start();
        }
        SleepMs(c.awayMs / 2);
        switch (c.away) {
        case Away::None: break;
        case Away::Stopped:
        case Away::Killed: db.Start(); break;
        case Away::Paused: db.Resume(); break;
        case Away::Answers500:
        case Away::Answers429: proxy.AnswerWith(0); break;
        }
        ASSERT_TRUE(WaitUntil([&] { return RecordedPoints(dir / "log.csv").size() >= 16; }, 30000)) << journal();
        sim->Stop();
        const std::size_t recorded = RecordedPoints(dir / "log.csv").size();
        WaitUntil(
            [&] {
                return db.Points("room1").size() >= recorded &&
                       (c.away == Away::None || journal().find("database: backfill done") != std::string::npos);
            },
            60000);
        kill(logger->Pid(), SIGTERM);
        ASSERT_TRUE(logger->WaitFor(15000).has_value());

        std::map<std::int64_t, int> copies;
        const std::vector<StoredPoint> stored = db.Points("room1", &copies);
        EXPECT_TRUE(Same(stored, RecordedPoints(dir / "log.csv"))) << journal();
        for (const auto& [t, n] : copies) EXPECT_EQ(n, 1) << "the point of " << t << " is stored " << n << " times";
        const std::string said = journal();
        if (c.away != Away::None) {
            // Beyond the queue (or, for a logger ended meanwhile, from its mark).
            EXPECT_NE(said.find(" wait in the recording "), std::string::npos) << said;
            EXPECT_NE(said.find("database: backfill done"), std::string::npos) << said;
            if (!c.restart) {
                EXPECT_NE(said.find("answers again"), std::string::npos) << said;
            }
        }
        if (proxied) {
            EXPECT_GT(proxy.Answered(), 0) << "the proxy was never asked";
        }
        EXPECT_EQ(said.find("dropping"), std::string::npos) << said;
        EXPECT_EQ(said.find("refused"), std::string::npos) << said;
        std::printf("[ figures  ] %s: %zu measurements recorded and stored\n", c.name, stored.size());
    }
}

// Without a recording the queue is all there is: beyond it the oldest go,
// said when dropping starts and counted when the database is back; every
// measurement is either stored or counted.
TEST_F(Database, WithoutARecordingTheOldestGoAndTheCountIsSaid) {
    TempDir dir;
    const std::string link = dir / "com1";
    TimeSeriesDb db(TimeSeriesDb::Kind::Influx, dir / "");
    Simulator sim(link, {"--answers", dir / "answers.txt"});
    Child logger({Logger(), "--port", link, "--period", "0.5", "--influx", db.WriteUrl()},
                 {"OSTREL_MQTT_NODE=room1", "OSTREL_INFLUX_QUEUE=5"}, dir / "logger.log");
    ASSERT_TRUE(WaitUntil([&] { return db.Points("room1").size() >= 2; }, 30000)) << ReadFile(dir / "logger.log");
    db.Stop();
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "logger.log").find("dropping the oldest") != std::string::npos; },
                          15000))
        << ReadFile(dir / "logger.log");
    db.Start();
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "logger.log").find("were dropped") != std::string::npos; }, 30000))
        << ReadFile(dir / "logger.log");
    sim.Stop();
    const std::string said = ReadFile(dir / "logger.log");
    const std::size_t at = said.find("queue no longer full: ");
    ASSERT_NE(at, std::string::npos) << said;
    const std::size_t dropped = std::stoul(said.substr(at + 22));
    std::size_t answered = 0;
    std::istringstream answers(ReadFile(dir / "answers.txt"));
    for (std::string line; std::getline(answers, line);) ++answered;
    WaitUntil([&] { return db.Points("room1").size() + dropped + 1 >= answered; }, 30000);
    kill(logger.Pid(), SIGTERM);
    logger.WaitFor(15000);
    const std::size_t stored = db.Points("room1").size();
    EXPECT_GT(dropped, 0u);
    EXPECT_GE(stored + dropped + 1, answered) << said;
    EXPECT_LE(stored + dropped, answered) << said;
}

// A line the database refuses for what it holds is said once, in the
// database's words, then counted; it is skipped, not taken for an outage:
// here every line, its dew point a number where the database already keeps
// text under that name.
TEST_F(Database, ALineTheDatabaseRefusesIsSaidSkippedAndCounted) {
    TempDir dir;
    const std::string link = dir / "com1";
    TimeSeriesDb db(TimeSeriesDb::Kind::Influx, dir / "");
    ASSERT_EQ(HttpRequest(db.Port(), "POST", "/write?db=test", "ostrel,node=other dew_point=\"n/a\"\n"), 204);
    Simulator sim(link);
    Child logger({Logger(), "--port", link, "--period", "0.5", "--influx", db.WriteUrl(), "--log", dir / "log.csv"},
                 {"OSTREL_MQTT_NODE=room1"}, dir / "logger.log");
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "logger.log").find("10 measurement lines refused so far") !=
                                       std::string::npos; },
                          30000))
        << ReadFile(dir / "logger.log");
    kill(logger.Pid(), SIGTERM);
    logger.WaitFor(15000);
    const std::string said = ReadFile(dir / "logger.log");
    EXPECT_NE(said.find("refused a measurement line (HTTP 400: partial write: field type conflict"),
              std::string::npos) << said;
    EXPECT_EQ(CountOf(said, "refused a measurement line"), 1) << "said once\n" << said;
    EXPECT_EQ(CountOf(said, "unreachable"), 0) << "a refused line is not an outage\n" << said;
}
