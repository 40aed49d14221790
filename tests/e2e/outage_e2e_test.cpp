// Broker outages with a real mosquitto, the simulator as the transmitter and
// ostrel-logger as a child process: whatever the outage, the measurements at a
// subscriber are the recording's, in order; copies are counted and explained.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QDateTime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "broker_support.h"
#include "core/csv.h"
#include "database_support.h"
#include "program_support.h"
#include "serial/link_support.h"

namespace {
std::string Logger() { return BuildDir() + "/src/ostrel-logger"; }

// A measurement as both sides can say it: its time (ms) and its two values.
using Measurement = StoredPoint;

std::vector<Measurement> RecordingOf(const std::string& path) { return RecordedPoints(path); }

struct Delivered {
    std::vector<Measurement> measurements;  // copies left out
    std::size_t redelivered = 0;            // the same message again (same seq)
    std::size_t resent = 0;                 // the same measurement, a new seq (sent again after a restart)
    bool seqRising = true;
};

Delivered DeliveredOf(const std::vector<std::string>& states) {
    Delivered d;
    std::map<qint64, Measurement> bySeq;
    std::map<Measurement, int> seen;
    qint64 lastSeq = -1;
    for (const std::string& payload : states) {
        const QJsonObject s = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
        const qint64 seq = s[QStringLiteral("seq")].toInteger(-1);
        const QDateTime t = QDateTime::fromString(s[QStringLiteral("time")].toString(), Qt::ISODateWithMs);
        const Measurement m{t.toMSecsSinceEpoch(), s[QStringLiteral("temperature")].toDouble(),
                            s[QStringLiteral("humidity")].toDouble()};
        if (bySeq.count(seq) != 0) {
            ++d.redelivered;
            continue;
        }
        bySeq[seq] = m;
        if (seen[m]++ > 0) {
            ++d.resent;
            continue;
        }
        if (seq <= lastSeq) d.seqRising = false;
        lastSeq = seq;
        d.measurements.push_back(m);
    }
    return d;
}

// One run's folder: the port's link, the recording, the state, the journals.
// How much older than its own time the oldest message on Home Assistant's
// topic was when it arrived, in ms.
qint64 OldestArrival(const Subscriber& sub, const std::string& topic) {
    qint64 oldest = 0;
    for (const Subscriber::Message& m : sub.Received()) {
        if (m.topic != topic) continue;
        const QJsonObject s = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
        const QDateTime t = QDateTime::fromString(s[QStringLiteral("time")].toString(), Qt::ISODateWithMs);
        oldest = std::max(oldest, m.arrivedMs - t.toMSecsSinceEpoch());
    }
    return oldest;
}

constexpr int kPeriodMs = 500;

struct OutageRun {
    // `env`: more of the logger's environment.
    std::unique_ptr<Child> StartLogger(bool record, const std::string& url, std::vector<std::string> env = {}) {
        std::vector<std::string> argv{Logger(), "--port", link, "--period", "0.5", "--mqtt", url, "--state",
                                      dir / ""};
        if (record) argv.insert(argv.end(), {"--log", dir / "log.csv"});
        env.insert(env.end(), {"OSTREL_MQTT_NODE=room1", "OSTREL_MQTT_QUEUE=5"});
        return std::make_unique<Child>(argv, env, dir / ("logger" + std::to_string(++runs) + ".log"));
    }
    std::string Journal() const {
        std::string all;
        for (int i = 1; i <= runs; ++i) all += ReadFile(dir / ("logger" + std::to_string(i) + ".log"));
        return all;
    }
    TempDir dir;
    const std::string link = dir / "com1";
    int runs = 0;
};

class Outage : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"mosquitto", "mosquitto_sub"})
            if (OnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed; scripts/bootstrap installs it";
    }
};
}  // namespace

// Each case: the broker away for 6 s (12 measurements, more than the queue of
// 5), taken away and brought back as the case says, the logger perhaps
// ended or killed and started again meanwhile.
TEST_F(Outage, TheSubscriberGetsTheRecordingInOrder) {
    enum class Away { Stopped, Killed };
    enum class Logger { Kept, Restarted, Killed };
    const struct {
        const char* name;
        Away away;
        Logger logger;
    } cases[] = {
        {"the broker stopped", Away::Stopped, Logger::Kept},
        {"the broker killed", Away::Killed, Logger::Kept},
        {"the logger ended and started again during the outage", Away::Stopped, Logger::Restarted},
        {"the logger killed and started again during the outage", Away::Killed, Logger::Killed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutageRun run;
        const TempDir& dir = run.dir;
        const auto Journal = [&] { return run.Journal(); };
        // Sessions saved at each change, so that a killed broker still has
        // the subscriber's when it is back.
        Broker broker(dir / "", FreePort(), "allow_anonymous true\nautosave_interval 1\nautosave_on_changes true\n");
        Subscriber sub(dir / "", broker.Port());
        auto sim = std::make_unique<Simulator>(run.link);
        auto logger = run.StartLogger(true, broker.Url());
        ASSERT_TRUE(WaitUntil([&] { return sub.On("ostrel/room1/measurements").size() >= 2; }, 30000)) << Journal();
        if (c.away == Away::Killed) broker.Kill();
        else broker.Stop();
        // Some measurements recorded while the broker is away, before and after the logger's restart.
        const auto recordedSoon = [&](std::size_t more) {
            const std::size_t now = RecordingOf(dir / "log.csv").size();
            return WaitUntil([&] { return RecordingOf(dir / "log.csv").size() >= now + more; }, 30000);
        };
        ASSERT_TRUE(recordedSoon(5)) << Journal();
        if (c.logger != Logger::Kept) {
            kill(logger->Pid(), c.logger == Logger::Killed ? SIGKILL : SIGTERM);
            ASSERT_TRUE(logger->WaitFor(10000).has_value());
            // A pseudo-terminal keeps the exclusive flag of a killed holder
            // while its other end is open (a USB adapter's goes with the last
            // close): a new one, as after replugging.
            if (c.logger == Logger::Killed) {
                sim.reset();
                sim = std::make_unique<Simulator>(run.link);
            }
            logger = run.StartLogger(true, broker.Url());
        }
        ASSERT_TRUE(recordedSoon(5)) << Journal();
        broker.Start();
        // The transmitter stops, so that the recording stops growing; then
        // all of it must arrive.
        ASSERT_TRUE(WaitUntil([&] { return RecordingOf(dir / "log.csv").size() >= 16; }, 30000)) << Journal();
        sim->Stop();
        const std::size_t recorded = RecordingOf(dir / "log.csv").size();
        WaitUntil(
            [&] {
                return DeliveredOf(sub.On("ostrel/room1/measurements")).measurements.size() >= recorded &&
                       Journal().find("backfill done") != std::string::npos;
            },
            60000);
        kill(logger->Pid(), SIGTERM);
        ASSERT_TRUE(logger->WaitFor(10000).has_value());

        const std::vector<Measurement> recording = RecordingOf(dir / "log.csv");
        const Delivered d = DeliveredOf(sub.On("ostrel/room1/measurements"));
        EXPECT_EQ(d.measurements, recording) << d.measurements.size() << " delivered of " << recording.size()
                                             << "\n" << Journal();
        EXPECT_TRUE(d.seqRising) << "sequence numbers went back";
        // Home Assistant dates what it gets when it gets it: its topic had
        // the present only, never what waited.
        EXPECT_FALSE(sub.On("ostrel/room1/state").empty());
        const qint64 oldest = OldestArrival(sub, "ostrel/room1/state");
        EXPECT_LE(oldest, 4 * kPeriodMs) << "a state message arrived " << oldest << " ms after its measurement";
        const std::string journal = Journal();
        EXPECT_NE(journal.find("wait in the recording"), std::string::npos) << journal;
        EXPECT_NE(journal.find("backfill done"), std::string::npos) << journal;
        EXPECT_EQ(journal.find("dropping"), std::string::npos) << journal;
        // Copies: MQTT's own redelivery keeps the number; a measurement sent
        // again comes only from a logger killed between the broker's ack and
        // the mark's next save.
        if (c.logger != Logger::Killed) {
            EXPECT_EQ(d.resent, 0u);
        }
        std::printf("[ figures  ] %s: %zu measurements, %zu redelivered, %zu sent again; live topic: %zu, "
                    "the oldest %lld ms old on arrival\n",
                    c.name, recording.size(), d.redelivered, d.resent, sub.On("ostrel/room1/state").size(),
                    static_cast<long long>(oldest));
    }
}

// Without a recording the queue is all there is: beyond it the oldest go,
// and the journal says when dropping starts and how many went.
TEST_F(Outage, WithoutARecordingTheOldestGoAndTheCountIsSaid) {
    OutageRun run;
    const TempDir& dir = run.dir;
    const auto Journal = [&] { return run.Journal(); };
    Broker broker(dir / "", FreePort());
    Subscriber sub(dir / "", broker.Port());
    Simulator sim(run.link, {"--answers", dir / "answers.txt"});
    auto logger = run.StartLogger(false, broker.Url());
    ASSERT_TRUE(WaitUntil([&] { return sub.On("ostrel/room1/measurements").size() >= 2; }, 30000)) << Journal();
    broker.Stop();
    ASSERT_TRUE(WaitUntil([&] { return Journal().find("dropping the oldest") != std::string::npos; }, 15000))
        << "said while it happens\n" << Journal();
    // Four more answers meanwhile, dropped too.
    const auto answerLines = [&] {
        const std::string text = ReadFile(dir / "answers.txt");
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto answeredThen = answerLines();
    ASSERT_TRUE(WaitUntil([&] { return answerLines() >= answeredThen + 4; }, 15000)) << Journal();
    broker.Start();
    ASSERT_TRUE(WaitUntil([&] { return Journal().find("were dropped") != std::string::npos; }, 30000)) << Journal();
    sim.Stop();
    const std::string journal = Journal();
    const std::size_t at = journal.find("queue no longer full: ");
    ASSERT_NE(at, std::string::npos) << journal;
    const std::size_t dropped = std::stoul(journal.substr(at + 22));
    std::size_t answered = 0;
    std::istringstream answers(ReadFile(dir / "answers.txt"));
    for (std::string line; std::getline(answers, line);) ++answered;
    WaitUntil([&] { return sub.On("ostrel/room1/measurements").size() + dropped >= answered; }, 30000);
    kill(logger->Pid(), SIGTERM);
    logger->WaitFor(10000);
    const Delivered d = DeliveredOf(sub.On("ostrel/room1/measurements"));
    EXPECT_GT(dropped, 0u);
    // Every answer is either at the subscriber or counted as dropped (the last
    // one may still have been on the line at the end).
    EXPECT_GE(d.measurements.size() + dropped + 1, answered) << journal;
    EXPECT_LE(d.measurements.size() + dropped, answered) << journal;
    EXPECT_TRUE(d.seqRising);
}

// The wall clock set (NTP correcting a box that booted without a clock):
// back an hour while measurements wait in the recording, or forward an hour
// while the broker takes everything live. Each measurement still arrives
// once, at the time the recording gives it (an hour off for those after the
// step), the backfill ends at the recording's end, the step is said once in
// the journal and noted in the recording, and nothing that waits on the
// clock stalls or fires (back-offs, the rate, the silence).
TEST_F(Outage, AClockStepSendsEachMeasurementOnceAtItsRecordedTimeAndIsNoted) {
    const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (!std::ifstream(faketime).good()) GTEST_SKIP() << "libfaketime is not installed; scripts/bootstrap installs it";
    struct Case {
        const char* name;
        int stepSeconds;
        bool brokerAway;  // stepped while measurements wait, sent from the recording after
    };
    for (const Case c : {Case{"back, while waiting", -3600, true}, Case{"forward, live", 3600, false}}) {
        OutageRun run;
        const TempDir& dir = run.dir;
        std::ofstream(dir / "clock") << "+0\n";
        Broker broker(dir / "", FreePort());
        Subscriber sub(dir / "", broker.Port());
        Simulator sim(run.link);
        // A sanitizer build's runtime wants to come first; preloaded, the fake
        // clock comes before it, which it is told to let be.
        const char* asan = std::getenv("ASAN_OPTIONS");
        auto logger = run.StartLogger(true, broker.Url(),
                                      {"LD_PRELOAD=" + faketime, "FAKETIME_TIMESTAMP_FILE=" + dir / "clock",
                                       "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                                       std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                           (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0"});
        ASSERT_TRUE(WaitUntil([&] { return sub.On("ostrel/room1/measurements").size() >= 2; }, 30000))
            << c.name << "\n" << run.Journal();
        if (c.brokerAway) broker.Stop();
        const std::size_t before = RecordingOf(dir / "log.csv").size();
        ASSERT_TRUE(WaitUntil([&] { return RecordingOf(dir / "log.csv").size() >= before + 3; }, 15000))
            << c.name << "\n" << run.Journal();
        std::ofstream(dir / "clock") << (c.stepSeconds > 0 ? "+" : "") << c.stepSeconds << "\n";
        ASSERT_TRUE(WaitUntil([&] { return RecordingOf(dir / "log.csv").size() >= before + 6; }, 15000))
            << c.name << "\n" << run.Journal();
        if (c.brokerAway) broker.Start();
        ASSERT_TRUE(WaitUntil([&] { return RecordingOf(dir / "log.csv").size() >= 16; }, 30000))
            << c.name << "\n" << run.Journal();
        sim.Stop();
        const std::size_t recorded = RecordingOf(dir / "log.csv").size();
        EXPECT_TRUE(WaitUntil(
            [&] {
                return DeliveredOf(sub.On("ostrel/room1/measurements")).measurements.size() >= recorded &&
                       (!c.brokerAway || run.Journal().find("backfill done") != std::string::npos);
            },
            60000))
            << c.name << ": the backfill did not end\n" << run.Journal();
        kill(logger->Pid(), SIGTERM);
        ASSERT_TRUE(logger->WaitFor(10000).has_value());
        const std::vector<Measurement> recording = RecordingOf(dir / "log.csv");
        const auto messages = sub.On("ostrel/room1/measurements");
        const Delivered d = DeliveredOf(messages);
        const std::string journal = run.Journal();
        EXPECT_EQ(d.measurements, recording) << c.name << "\n" << journal;
        EXPECT_LE(messages.size(), recording.size() + 2)
            << c.name << ": measurements sent again and again (" << d.redelivered << " redelivered, " << d.resent
            << " resent)\n" << journal;
        EXPECT_TRUE(d.seqRising) << c.name;
        // The step is in the recording: the times after it are an hour off.
        ASSERT_GE(recording.size(), 3u);
        EXPECT_TRUE(std::adjacent_find(recording.begin(), recording.end(), [&](const Measurement& a, const Measurement& b) {
                        return c.stepSeconds < 0 ? std::get<0>(b) < std::get<0>(a) - 3000 * 1000
                                                 : std::get<0>(b) > std::get<0>(a) + 3000 * 1000;
                    }) != recording.end())
            << c.name << ": the clock was not set under the logger";
        const std::string said = c.stepSeconds < 0 ? "the clock was set back by 1 h 0" : "the clock was set forward by 1 h 0";
        const std::size_t at = journal.find(said);
        EXPECT_NE(at, std::string::npos) << c.name << "\n" << journal;
        EXPECT_EQ(journal.find(said, at + 1), std::string::npos) << c.name << ": said more than once\n" << journal;
        EXPECT_EQ(journal.find("silent"), std::string::npos) << c.name << ": a step taken for a silence\n" << journal;
        std::ifstream file(dir / "log.csv");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string note = c.stepSeconds < 0 ? "\"# orologio spostato indietro di 1 h 0" : "\"# orologio spostato avanti di 1 h 0";
        EXPECT_NE(text.find(note), std::string::npos) << c.name << ": no note of the step in the recording\n" << text;
    }
}

// The recording rotated in each way logrotate does while measurements wait
// in it (moved away and SIGHUP; copied and emptied in place, no signal;
// moved twice in one outage): the subscriber still gets every measurement of
// every file, in order, and nothing is said to be lost.
TEST_F(Outage, ARecordingRotatedDuringAnOutageLosesNothing) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        int rotations;
        bool copy;  // copytruncate: a copy made, the recording emptied in place
    };
    for (const Case c : {Case{"moved", 1, false}, Case{"copied and emptied", 1, true}, Case{"moved twice", 2, false}}) {
        OutageRun run;
        const TempDir& dir = run.dir;
        Broker broker(dir / "", FreePort(), "allow_anonymous true\nautosave_interval 1\nautosave_on_changes true\n");
        Subscriber sub(dir / "", broker.Port());
        Simulator sim(run.link);
        auto logger = run.StartLogger(true, broker.Url());
        ASSERT_TRUE(WaitUntil([&] { return sub.On("ostrel/room1/measurements").size() >= 2; }, 30000))
            << c.name << "\n" << run.Journal();
        broker.Stop();
        ASSERT_TRUE(WaitUntil([&] { return run.Journal().find("wait in the recording") != std::string::npos; }, 15000))
            << c.name << "\n" << run.Journal();
        for (int r = 0; r < c.rotations; ++r) {
            const std::size_t before = RecordingOf(dir / "log.csv").size();
            ASSERT_TRUE(WaitUntil([&] { return RecordingOf(dir / "log.csv").size() >= before + 2; }, 15000))
                << c.name << "\n" << run.Journal();
            for (int k = c.rotations; k > 1; --k)
                if (fs::exists(dir / ("log.csv." + std::to_string(k - 1))))
                    fs::rename(dir / ("log.csv." + std::to_string(k - 1)), dir / ("log.csv." + std::to_string(k)));
            if (c.copy) {
                fs::copy_file(dir / "log.csv", dir / "log.csv.1");
                fs::resize_file(dir / "log.csv", 0);
            } else {
                fs::rename(dir / "log.csv", dir / "log.csv.1");
                kill(logger->Pid(), SIGHUP);
            }
            ASSERT_TRUE(WaitUntil([&] { return RecordingOf(dir / "log.csv").size() >= 3; }, 15000))
                << c.name << "\n" << run.Journal();
        }
        broker.Start();
        ASSERT_TRUE(WaitUntil([&] { return RecordingOf(dir / "log.csv").size() >= 8; }, 30000))
            << c.name << "\n" << run.Journal();
        sim.Stop();
        std::vector<Measurement> recording;
        for (int k = c.rotations; k >= 0; --k)
            for (const Measurement& m : RecordingOf(dir / (k > 0 ? "log.csv." + std::to_string(k) : "log.csv")))
                recording.push_back(m);
        WaitUntil(
            [&] {
                return DeliveredOf(sub.On("ostrel/room1/measurements")).measurements.size() >= recording.size() &&
                       run.Journal().find("backfill done") != std::string::npos;
            },
            60000);
        kill(logger->Pid(), SIGTERM);
        ASSERT_TRUE(logger->WaitFor(10000).has_value());
        const Delivered d = DeliveredOf(sub.On("ostrel/room1/measurements"));
        EXPECT_EQ(d.measurements, recording) << c.name << ": " << d.measurements.size() << " delivered of "
                                             << recording.size() << "\n" << run.Journal();
        EXPECT_EQ(run.Journal().find("are not sent"), std::string::npos) << c.name << "\n" << run.Journal();
        if (c.copy) {
            std::ifstream emptied(dir / "log.csv");
            std::string first;
            std::getline(emptied, first);
            EXPECT_EQ(first + "\n", CsvHeader()) << c.name << ": the recording emptied in place starts again with its header";
        }
    }
}
