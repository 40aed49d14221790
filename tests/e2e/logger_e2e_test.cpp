// ostrel-logger as a child process, with the simulator as the instrument and a
// real mosquitto broker started by the test on a free loopback port; what it
// publishes is read with mosquitto_sub.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "broker_support.h"
#include "core/alarm_acks.h"
#include "core/alarms.h"
#include "core/audit.h"
#include "core/seal.h"
#include "core/error_text.h"
#include "program_support.h"
#include "serial/link_support.h"

namespace {
std::string Logger() { return BuildDir() + "/src/ostrel-logger"; }

// Humidity and temperature texts of every answer the simulator sent.
std::vector<std::pair<double, double>> Answers(const std::string& path) {
    std::vector<std::pair<double, double>> answers;
    std::istringstream in(ReadFile(path));
    for (double h, t; in >> h >> t;) answers.emplace_back(h, t);
    return answers;
}

class LoggerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"mosquitto", "mosquitto_sub"})
            if (OnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed; scripts/bootstrap installs it";
    }
    std::unique_ptr<Child> Start(const std::vector<std::string>& extra, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv{Logger(), "--port", link};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<std::string> all{"OSTREL_MQTT_NODE=room1"};
        all.insert(all.end(), env.begin(), env.end());
        return std::make_unique<Child>(argv, all, dir / "logger.log");
    }
    TempDir dir;
    const std::string link = dir / "com1";
};
}  // namespace

TEST(LoggerCommandLine, BadArgumentsSayWhyAndExitWithTwo) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char* said;
    } cases[] = {
        {{"--help"}, {}, 0, "usage: ostrel-logger"},
        {{"--version"}, {}, 0, "ostrel-logger 1."},
        {{}, {"OSTREL_PORT"}, 2, "no port"},
        {{"--port"}, {}, 2, "--port needs a value"},
        {{"--port", "/dev/null", "--mqtt", "http://host"}, {}, 2, "mqtt:// or mqtts://"},
        {{"--port", "/dev/null", "--mqtt", "mqtt://user:secret@host"}, {}, 2, "no user name or password"},
        {{"--port", "/dev/null", "--period", "0.1"}, {}, 2, "bad period"},
        {{"--port", "/dev/null", "--period", "often"}, {}, 2, "bad period"},
        {{"--port", "/dev/null", "--bogus"}, {}, 2, "unknown argument: --bogus"},
        {{"--port", "/dev/null"}, {"OSTREL_MQTT_URL=mqtt://h", "OSTREL_MQTT_INTERVAL=-3"}, 2, "OSTREL_MQTT_INTERVAL"},
        {{"--port", "/dev/null"}, {"OSTREL_PERIOD=x"}, 2, "bad period 'x'"},
        {{"--port", "/dev/null", "--mqtt", "mqtt://h"}, {"OSTREL_MQTT_DISCOVERY=#"}, 2, "no MQTT wildcard"},
        {{"--port", "/dev/null", "--mqtt", "mqtt://::1"}, {}, 2, "IPv6 address goes in brackets"},
        {{"--port", "/dev/null", "--alarms", "T>21,5"}, {}, 2, "bad alarms 'T>21,5'"},
        {{"--port", "/dev/null"}, {"OSTREL_ALARMS=T>20,T<20.2"}, 2, "bad alarms"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{Logger()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child child(argv, c.env, dir / "out.txt");
        const auto status = child.WaitFor(10000);
        ASSERT_TRUE(status.has_value()) << c.said;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << c.said << ": " << ReadFile(dir / "out.txt");
        EXPECT_NE(ReadFile(dir / "out.txt").find(c.said), std::string::npos) << ReadFile(dir / "out.txt");
    }
}

// What a broker's subscribers see: the discovery configs, "online", and every
// answer of the simulator once, in order; SIGTERM: "offline" at once, exit 0.
TEST_F(LoggerProgram, PublishesEveryAnswerOnceWithDiscoveryAndStatus) {
    Broker broker(dir / "", FreePort());
    Subscriber sub(dir / "", broker.Port());
    Simulator sim(link, {"--answers", dir / "answers.txt"});
    auto logger = Start({"--mqtt", broker.Url(), "--log", dir / "log.csv"});
    ASSERT_TRUE(WaitUntil([&] { return sub.On("ostrel/room1/measurements").size() >= 4; }, 30000))
        << ReadFile(dir / "logger.log");
    kill(logger->Pid(), SIGTERM);
    const auto status = logger->WaitFor(10000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(WaitUntil([&] { return sub.Last("ostrel/room1/status") == "offline"; }, 3000));
    EXPECT_EQ(sub.Last("ostrel/room1/availability"), "offline");
    EXPECT_TRUE(PyCanOpenExclusive(link)) << "port still held after the end";
    sim.Stop();

    // Discovery: three retained sensors with what Home Assistant needs.
    for (const char* q : {"temperature", "humidity", "dew_point"}) {
        const auto configs = sub.On(std::string("homeassistant/sensor/room1/") + q + "/config");
        ASSERT_FALSE(configs.empty()) << q;
        const QJsonObject c = QJsonDocument::fromJson(QByteArray::fromStdString(configs.front())).object();
        for (const char* key : {"device_class", "unit_of_measurement", "state_class", "unique_id", "device",
                                "availability", "expire_after", "state_topic", "value_template"})
            EXPECT_TRUE(c.contains(QLatin1String(key))) << q << " has no " << key << ": " << configs.front();
        EXPECT_EQ(c[QStringLiteral("availability_mode")].toString(), QStringLiteral("all"));
        EXPECT_EQ(c[QStringLiteral("availability")].toArray().size(), 2);
        EXPECT_EQ(c[QStringLiteral("state_class")].toString(), QStringLiteral("measurement"));
        EXPECT_TRUE(c[QStringLiteral("device")].toObject().contains(QStringLiteral("sw_version")));
        // Home Assistant takes the entity's id from default_entity_id (object_id is ignored
        // since 2026.4); the unique id stays what earlier versions sent, so entities survive.
        EXPECT_EQ(c[QStringLiteral("unique_id")].toString(), QStringLiteral("ostrel_room1_") + QLatin1String(q));
        EXPECT_EQ(c[QStringLiteral("default_entity_id")].toString(),
                  QStringLiteral("sensor.") + c[QStringLiteral("unique_id")].toString());
        EXPECT_FALSE(c.contains(QStringLiteral("object_id"))) << configs.front();
    }
    EXPECT_EQ(sub.On("ostrel/room1/status").front(), "online");

    // Every answer that was sent before the end, once, in order, equal to the
    // messages of the complete topic; the CSV has the same. The live topic
    // that Home Assistant reads has the same messages, the broker being up.
    const auto answers = Answers(dir / "answers.txt");
    const auto states = sub.On("ostrel/room1/measurements");
    EXPECT_EQ(sub.On("ostrel/room1/state"), states);
    ASSERT_GE(answers.size(), states.size());
    ASSERT_LE(answers.size(), states.size() + 1) << "an answer that arrived was not published";
    for (std::size_t i = 0; i < states.size(); ++i) {
        const QJsonObject s = QJsonDocument::fromJson(QByteArray::fromStdString(states[i])).object();
        EXPECT_NEAR(s[QStringLiteral("humidity")].toDouble(), answers[i].first, 1e-6) << states[i];
        EXPECT_NEAR(s[QStringLiteral("temperature")].toDouble(), answers[i].second, 1e-6) << states[i];
        EXPECT_TRUE(s.contains(QStringLiteral("dew_point")));
        EXPECT_TRUE(s[QStringLiteral("time")].toString().endsWith(QLatin1Char('Z')));
    }
    std::istringstream csv(ReadFile(dir / "log.csv"));
    int rows = -1;  // the header
    for (std::string line; std::getline(csv, line);) rows += line.rfind("\"# ", 0) != 0;  // notes are no rows
    EXPECT_EQ(rows, static_cast<int>(states.size()));
    const std::string log = ReadFile(dir / "logger.log");
    EXPECT_NE(log.find("connected to"), std::string::npos) << log;
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 8) << "one line an event, not one a measurement:\n" << log;
}

// A transmitter that stops answering (here: the simulator stopped) goes
// offline within four periods, and online again when it answers.
TEST_F(LoggerProgram, AvailabilityFollowsTheTransmitter) {
    Broker broker(dir / "", FreePort());
    Subscriber sub(dir / "", broker.Port());
    Simulator sim(link);
    auto logger = Start({"--mqtt", broker.Url()});
    ASSERT_TRUE(WaitUntil([&] { return sub.Last("ostrel/room1/availability") == "online"; }, 30000))
        << ReadFile(dir / "logger.log");
    kill(sim.Pid(), SIGSTOP);
    QElapsedTimer silent;
    silent.start();
    ASSERT_TRUE(WaitUntil([&] { return sub.Last("ostrel/room1/availability") == "offline"; }, 10000));
    EXPECT_LE(silent.elapsed(), 4000 + 500) << "more than four periods";
    kill(sim.Pid(), SIGCONT);
    EXPECT_TRUE(WaitUntil([&] { return sub.Last("ostrel/room1/availability") == "online"; }, 10000));
    EXPECT_NE(ReadFile(dir / "logger.log").find("no answer for"), std::string::npos);
}

// The last will: a logger killed outright is "offline" at the broker.
TEST_F(LoggerProgram, AKilledLoggerIsOfflineByItsLastWill) {
    Broker broker(dir / "", FreePort());
    Subscriber sub(dir / "", broker.Port());
    Simulator sim(link);
    auto logger = Start({"--mqtt", broker.Url()});
    ASSERT_TRUE(WaitUntil([&] { return sub.Last("ostrel/room1/status") == "online"; }, 30000));
    kill(logger->Pid(), SIGKILL);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(WaitUntil([&] { return sub.Last("ostrel/room1/status") == "offline"; },
                          1500 * 20 /* 1.5 keepalives */));
    std::printf("[ figures  ] last will seen %lld ms after SIGKILL\n", static_cast<long long>(t.elapsed()));
}

// The broker away for 20 answers: what was measured meanwhile arrives
// afterwards, in order, none twice.
TEST_F(LoggerProgram, MeasurementsOfABrokerOutageArriveInOrderAfterIt) {
    Broker broker(dir / "", FreePort());
    auto sub = std::make_unique<Subscriber>(dir / "", broker.Port());
    Simulator sim(link, {"--answers", dir / "answers.txt"});
    auto logger = Start({"--mqtt", broker.Url()});
    ASSERT_TRUE(WaitUntil([&] { return sub->On("ostrel/room1/measurements").size() >= 2; }, 30000));
    broker.Stop();
    const std::size_t answeredBefore = Answers(dir / "answers.txt").size();
    ASSERT_TRUE(WaitUntil([&] { return Answers(dir / "answers.txt").size() >= answeredBefore + 20; }, 60000));
    const std::size_t answeredDuringOutage = Answers(dir / "answers.txt").size();
    broker.Start();
    ASSERT_TRUE(WaitUntil([&] { return sub->On("ostrel/room1/measurements").size() >= answeredDuringOutage; }, 90000))
        << sub->On("ostrel/room1/measurements").size() << " of " << answeredDuringOutage << "\n"
        << ReadFile(dir / "logger.log");
    kill(logger->Pid(), SIGTERM);
    logger->WaitFor(10000);
    const auto answers = Answers(dir / "answers.txt");
    const auto states = sub->On("ostrel/room1/measurements");
    std::vector<std::string> times;
    for (std::size_t i = 0; i < states.size() && i < answers.size(); ++i) {
        const QJsonObject s = QJsonDocument::fromJson(QByteArray::fromStdString(states[i])).object();
        EXPECT_NEAR(s[QStringLiteral("humidity")].toDouble(), answers[i].first, 1e-6) << i << ": " << states[i];
        times.push_back(s[QStringLiteral("time")].toString().toStdString());
    }
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end()) << "a measurement arrived twice";
    EXPECT_NE(ReadFile(dir / "logger.log").find("connected again"), std::string::npos);
}

// Without a broker asked for, nothing network: no socket at all.
TEST_F(LoggerProgram, WithoutABrokerNoSocketIsOpened) {
    Simulator sim(link);
    auto logger = Start({"--log", dir / "log.csv"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string csv = ReadFile(dir / "log.csv");
            return std::count(csv.begin(), csv.end(), '\n') >= 2;  // the header and a measurement
        },
        30000));
    int sockets = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(logger->Pid()) + "/fd"))
        if (std::filesystem::read_symlink(fd.path()).string().rfind("socket:", 0) == 0) ++sockets;
    EXPECT_EQ(sockets, 0);
    int threads = 0;
    for ([[maybe_unused]] const auto& t :
         std::filesystem::directory_iterator("/proc/" + std::to_string(logger->Pid()) + "/task"))
        ++threads;
    EXPECT_LE(threads, 2) << "the event loop and the recorder's syncing thread only";
}

namespace {
// A certificate authority and a server certificate for `names`, made with
// openssl in `dir`: ca.pem, server.pem, server.key.
bool MakeCertificates(const std::string& dir, const std::string& ca, const std::string& subjectAltName) {
    const std::string d = "'" + dir + "'";
    const std::string script =
        "set -e; cd " + d + "; openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + ca + " -keyout " + ca +
        ".key -out " + ca + ".pem 2>/dev/null; openssl req -newkey rsa:2048 -nodes -subj /CN=broker -keyout server.key "
        "-out server.csr 2>/dev/null; printf 'subjectAltName=" + subjectAltName +
        "' > san.cnf; openssl x509 -req -in server.csr -CA " + ca + ".pem -CAkey " + ca +
        ".key -CAcreateserial -days 2 -extfile san.cnf -out server.pem 2>/dev/null; echo ok";
    return Shell(script) == "ok\n";
}
}  // namespace

// TLS with the certificate and the host name checked, a password from a file:
// it works; a wrong CA, a wrong password, or a host name the certificate does
// not name each give one clear line, no crash, and quiet retries.
TEST_F(LoggerProgram, TlsAndPasswordsWorkAndEachRefusalIsSaidOnce) {
    if (OnPath("openssl").empty() || OnPath("mosquitto_passwd").empty())
        GTEST_SKIP() << "openssl or mosquitto_passwd is not installed; scripts/bootstrap installs them";
    ASSERT_TRUE(MakeCertificates(dir / "", "ca", "DNS:localhost"));
    ASSERT_TRUE(MakeCertificates(dir / "other", "otherca", "DNS:localhost") ||
                (std::filesystem::create_directory(dir / "other") && MakeCertificates(dir / "other", "otherca", "DNS:localhost")));
    ASSERT_EQ(Shell("mosquitto_passwd -b -c '" + dir / "passwd" + "' sensor s3cret && echo ok"), "ok\n");
    std::ofstream(dir / "password") << "s3cret\n";
    std::ofstream(dir / "wrong") << "guess\n";
    const int port = FreePort();
    Broker broker(dir / "", port,
                  "allow_anonymous false\npassword_file " + dir / "passwd" + "\ncafile " + dir / "ca.pem" +
                      "\ncertfile " + dir / "server.pem" + "\nkeyfile " + dir / "server.key" + "\n");
    Simulator sim(link);
    const std::string good = "mqtts://localhost:" + std::to_string(port);
    const struct {
        const char* what;
        std::string url;
        std::vector<std::string> env;
        const char* said;  // nullptr: it works
    } cases[] = {
        {"works", good, {"OSTREL_MQTT_CA_FILE=" + dir / "ca.pem", "OSTREL_MQTT_PASSWORD_FILE=" + dir / "password"},
         nullptr},
        {"wrong CA", good,
         {"OSTREL_MQTT_CA_FILE=" + dir / "other/otherca.pem", "OSTREL_MQTT_PASSWORD_FILE=" + dir / "password"},
         "broker refused us: TLS: the broker's certificate is not accepted: self-signed certificate in certificate chain"},
        {"wrong password", good, {"OSTREL_MQTT_CA_FILE=" + dir / "ca.pem", "OSTREL_MQTT_PASSWORD_FILE=" + dir / "wrong"},
         "broker refused us: "},
        {"host name mismatch", "mqtts://127.0.0.1:" + std::to_string(port),
         {"OSTREL_MQTT_CA_FILE=" + dir / "ca.pem", "OSTREL_MQTT_PASSWORD_FILE=" + dir / "password"},
         "broker refused us: TLS: the broker's certificate is not accepted: IP address mismatch"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back("OSTREL_MQTT_USERNAME=sensor");
        std::filesystem::remove(dir / "logger.log");
        auto logger = Start({"--mqtt", c.url}, env);
        if (c.said == nullptr) {
            EXPECT_TRUE(WaitUntil([&] { return ReadFile(dir / "logger.log").find(": connected") != std::string::npos; },
                                  20000))
                << c.what << ": " << ReadFile(dir / "logger.log");
        } else {
            ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "logger.log").find(c.said) != std::string::npos; },
                                  20000))
                << c.what << ": " << ReadFile(dir / "logger.log");
            SleepMs(3500);  // retries meanwhile: quiet
            const std::string log = ReadFile(dir / "logger.log");
            std::size_t refusals = 0;
            for (auto at = log.find("broker refused us"); at != std::string::npos;
                 at = log.find("broker refused us", at + 1))
                ++refusals;
            EXPECT_EQ(refusals, 1u) << c.what << ":\n" << log;
            EXPECT_EQ(log.find("unreachable"), std::string::npos) << c.what << ": said twice:\n" << log;
        }
        EXPECT_FALSE(logger->WaitFor(0).has_value()) << c.what << ": the logger ended";
        kill(logger->Pid(), SIGTERM);
        const auto status = logger->WaitFor(10000);
        ASSERT_TRUE(status.has_value()) << c.what;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.what << ": " << *status;
    }
}

// The state folder that holds the node's lock: made when missing (for the
// service's user alone); a start that cannot hold the lock refuses (status 3)
// and says why; a lock that another program holds is not blamed on a logger.
TEST(LoggerState, TheFolderIsMadeAndALockThatCannotBeHeldRefusesTheStart) {
    if (OnPath("flock").empty()) GTEST_SKIP() << "flock (util-linux) is not installed";
    TempDir dir;
    std::ofstream(dir / "a-file") << "not a folder\n";
    std::filesystem::create_directories(dir / "held");
    Child holder({OnPath("flock"), dir / "held/room1.lock", "sleep", "60"}, {}, dir / "flock.log");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "held/room1.lock"); }, 5000));
    const struct {
        const char* what;
        std::string state;
        int status;  // -1: it runs
        const char* said;
    } cases[] = {
        {"a folder that is not there yet", dir / "new/state", -1, "cannot open"},
        {"a file where the folder goes", dir / "a-file/state", 3, "cannot make the state folder"},
        {"a lock another program holds", dir / "held", 3, "another process, holding"},
    };
    for (const auto& c : cases) {
        Child logger({Logger(), "--port", dir / "no-such-port", "--mqtt", "mqtt://127.0.0.1:1", "--state", c.state},
                     {"OSTREL_MQTT_NODE=room1"}, dir / "out.txt");
        if (c.status < 0) {
            EXPECT_TRUE(WaitUntil([&] { return ReadFile(dir / "out.txt").find(c.said) != std::string::npos; }, 10000))
                << c.what << ": " << ReadFile(dir / "out.txt");
            EXPECT_FALSE(logger.WaitFor(0).has_value()) << c.what << ": it ended";
            struct stat st {};
            ASSERT_EQ(stat(c.state.c_str(), &st), 0) << c.what;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
            EXPECT_TRUE(std::filesystem::exists(c.state + "/room1.lock")) << c.what;
            continue;
        }
        const auto status = logger.WaitFor(10000);
        ASSERT_TRUE(status.has_value()) << c.what;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << c.what << ": " << ReadFile(dir / "out.txt");
        EXPECT_NE(ReadFile(dir / "out.txt").find(c.said), std::string::npos) << c.what << ": " << ReadFile(dir / "out.txt");
        EXPECT_EQ(ReadFile(dir / "out.txt").find("another ostrel-logger"), std::string::npos) << c.what;
    }
}

// One node, one logger: a second one with the same node and state folder
// refuses at once (status 3, which the unit does not restart); with another
// state folder (another box cloned from the same image, say) both run, and
// the broker ending their sessions again and again is said (Mosquitto 2.0
// gives no reason, so none is claimed).
TEST_F(LoggerProgram, TwoLoggersAsOneNodeAreRefusedOrSaid) {
    Broker broker(dir / "", FreePort());
    Simulator sim(link);
    Simulator sim2(dir / "com2");
    std::filesystem::create_directories(dir / "state1");
    std::filesystem::create_directories(dir / "state2");
    auto first = Start({"--mqtt", broker.Url(), "--state", dir / "state1"});
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "logger.log").find("broker") != std::string::npos; }, 30000));

    Child second({Logger(), "--port", dir / "com2", "--mqtt", broker.Url(), "--state", dir / "state1"},
                 {"OSTREL_MQTT_NODE=room1"}, dir / "second.log");
    const auto status = second.WaitFor(10000);
    ASSERT_TRUE(status.has_value()) << "the second logger did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << *status;
    const std::string said = ReadFile(dir / "second.log");
    EXPECT_NE(said.find("already publishes as node 'room1'"), std::string::npos) << said;
    EXPECT_NE(said.find("pid " + std::to_string(first->Pid())), std::string::npos) << said;

    Child clone({Logger(), "--port", dir / "com2", "--mqtt", broker.Url(), "--state", dir / "state2"},
                {"OSTREL_MQTT_NODE=room1"}, dir / "clone.log");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return (ReadFile(dir / "logger.log") + ReadFile(dir / "clone.log"))
                       .find("times within 10 s of connecting") != std::string::npos;
        },
        60000))
        << ReadFile(dir / "logger.log") << "---\n" << ReadFile(dir / "clone.log");
}

// The window's limits in the logger: each crossing is a line in the
// recording, as the window writes it (read back as an alarm), a line in the
// journal, and for Home Assistant a binary sensor per limit watched (device
// class problem, "ON" while its alarm stands) with each event on the node's
// alarms topic; silence counts while nobody answers.
TEST_F(LoggerProgram, AlarmsAreRecordedSaidAndPublishedAsBinarySensors) {
    Broker broker(dir / "", FreePort());
    Subscriber sub(dir / "", broker.Port());
    auto sim = std::make_unique<Simulator>(link);
    auto logger = Start({"--log", dir / "log.csv", "--mqtt", broker.Url(), "--alarms", "T>15,RH<10,silence>2"});
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "logger.log").find("alarm: temperature") != std::string::npos; },
                          30000))
        << ReadFile(dir / "logger.log");
    sim.reset();
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "logger.log").find("alarm: no answer for") != std::string::npos; },
                          30000))
        << ReadFile(dir / "logger.log");
    ASSERT_TRUE(WaitUntil([&] { return sub.Last("ostrel/room1/alarm/alarm_silence") == "ON"; }, 10000))
        << sub.Last("ostrel/room1/alarm/alarm_silence");
    kill(logger->Pid(), SIGTERM);
    ASSERT_TRUE(logger->WaitFor(10000).has_value());
    const std::string journal = ReadFile(dir / "logger.log");
    EXPECT_NE(journal.find("watching the limits T>15,RH<10,silence>2"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("humidity"), std::string::npos) << "RH<10 was never crossed\n" << journal;

    std::ifstream file(dir / "log.csv");
    std::vector<AlarmEvent> events;
    for (std::string line; std::getline(file, line);)
        if (const auto e = ParseAlarmEventLine(line)) events.push_back(*e);
    ASSERT_EQ(events.size(), 1u) << ReadFile(dir / "log.csv");
    EXPECT_EQ(events[0].quantity, AlarmQuantity::Temperature);
    EXPECT_EQ(events[0].side, AlarmSide::Above);
    EXPECT_DOUBLE_EQ(events[0].limit, 15);
    EXPECT_NE(ReadFile(dir / "log.csv").find("\"# allarme "), std::string::npos) << "the silence's line too";

    // One binary sensor a limit watched, with the sensors' availability.
    const struct {
        const char* key;
        const char* name;
        const char* last;
    } sensors[] = {{"alarm_t_high", "Allarme T>15", "ON"},
                   {"alarm_rh_low", "Allarme RH<10", "OFF"},
                   {"alarm_silence", "Allarme silence>2", "ON"}};
    for (const auto& s : sensors) {
        const QJsonObject c = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                          sub.Last(std::string("homeassistant/binary_sensor/room1/") +
                                                                   s.key + "/config")))
                                  .object();
        EXPECT_EQ(c[QStringLiteral("name")].toString().toStdString(), s.name) << s.key;
        EXPECT_EQ(c[QStringLiteral("device_class")].toString(), QStringLiteral("problem")) << s.key;
        EXPECT_EQ(c[QStringLiteral("state_topic")].toString().toStdString(), std::string("ostrel/room1/alarm/") + s.key);
        EXPECT_EQ(c[QStringLiteral("availability")].toArray().size(), 2) << s.key;
        EXPECT_EQ(sub.Last(std::string("ostrel/room1/alarm/") + s.key), s.last) << s.key;
    }
    const auto published = sub.On("ostrel/room1/alarms");
    ASSERT_EQ(published.size(), 2u) << "the temperature's alarm and the silence's";
    const QJsonObject first = QJsonDocument::fromJson(QByteArray::fromStdString(published[0])).object();
    EXPECT_EQ(first[QStringLiteral("alarm")].toString(), QStringLiteral("alarm_t_high"));
    EXPECT_EQ(first[QStringLiteral("state")].toString(), QStringLiteral("on"));
    EXPECT_DOUBLE_EQ(first[QStringLiteral("limit")].toDouble(), 15);
    EXPECT_GT(first[QStringLiteral("value")].toDouble(), 15);
}

// Alarms confirmed over MQTT on the node's confirm topic, as far as the
// broker's ACL lets a user publish there: a user without the right is never
// heard; a message that is not the command, or has no note, is refused and
// said; a good one confirms every waiting alarm, into the recording, the
// journal and the alarms topic.
TEST_F(LoggerProgram, AlarmsAreConfirmedOverMqttByWhomTheBrokersAclLets) {
    if (OnPath("mosquitto_passwd").empty() || OnPath("mosquitto_pub").empty())
        GTEST_SKIP() << "SKIPPED LOUDLY: mosquitto_passwd or mosquitto_pub missing; scripts/bootstrap installs them";
    for (const char* user : {"logger", "qa", "guest"})
        ASSERT_EQ(Shell("mosquitto_passwd -b " + std::string(user == std::string("logger") ? "-c " : "") + "'" +
                        dir / "passwd" + "' " + user + " pw-" + user + " && echo ok"),
                  "ok\n");
    std::ofstream(dir / "password") << "pw-logger\n";
    // Anonymous clients (the test's subscriber) read; the logger does its own
    // topics; qa may confirm; guest may only read.
    std::ofstream(dir / "acl") << "topic read #\n\n"
                                  "user logger\ntopic readwrite ostrel/room1/#\ntopic readwrite homeassistant/#\n\n"
                                  "user qa\ntopic write ostrel/+/alarms/confirm\n\n"
                                  "user guest\ntopic read ostrel/#\n";
    Broker broker(dir / "", FreePort(),
                  "allow_anonymous true\npassword_file " + dir / "passwd" + "\nacl_file " + dir / "acl" + "\n");
    Subscriber sub(dir / "", broker.Port());
    Simulator sim(link);
    auto logger = Start({"--log", dir / "log.csv", "--mqtt", broker.Url(), "--alarms", "T>-40"},
                        {"OSTREL_MQTT_USERNAME=logger", "OSTREL_MQTT_PASSWORD_FILE=" + dir / "password"});
    const auto journal = [&] { return ReadFile(dir / "logger.log"); };
    ASSERT_TRUE(WaitUntil([&] { return journal().find("alarm: temperature") != std::string::npos; }, 30000)) << journal();
    const auto confirm = [&](const char* user, const std::string& payload) {
        return Shell("mosquitto_pub -p " + std::to_string(broker.Port()) + " -h 127.0.0.1 -q 1 -u " + user + " -P pw-" +
                     user + " -t ostrel/room1/alarms/confirm -m '" + payload + "' && echo sent");
    };
    // Published in order, and the broker hands them on in order: each is
    // handled before the next.
    ASSERT_EQ(confirm("guest", R"({"by":"intruso","comment":"non sono io"})"), "sent\n");
    ASSERT_EQ(confirm("qa", "porta chiusa"), "sent\n");
    ASSERT_TRUE(WaitUntil([&] { return journal().find("refused: not {") != std::string::npos; }, 15000)) << journal();
    ASSERT_EQ(confirm("qa", R"({"by":"anna","comment":"  "})"), "sent\n");
    ASSERT_TRUE(WaitUntil([&] { return journal().find("by anna not taken: no comment given") != std::string::npos; },
                          15000))
        << journal();
    ASSERT_EQ(confirm("qa", R"({"by":"anna","comment":"porta della cella chiusa, \"ok\""})"), "sent\n");
    ASSERT_TRUE(WaitUntil([&] { return journal().find("alarm confirmed by anna (MQTT): T>-40 dal ") != std::string::npos; },
                          15000))
        << journal();
    ASSERT_TRUE(WaitUntil([&] { return sub.On("ostrel/room1/alarms").size() >= 2; }, 10000));
    kill(logger->Pid(), SIGTERM);
    ASSERT_TRUE(logger->WaitFor(10000).has_value());
    EXPECT_EQ(journal().find("intruso"), std::string::npos) << "guest may not confirm\n" << journal();

    std::vector<AlarmConfirmation> confirmed;
    std::ifstream file(dir / "log.csv");
    for (std::string line; std::getline(file, line);)
        if (auto c = ParseAlarmConfirmedLine(line)) confirmed.push_back(*c);
    ASSERT_EQ(confirmed.size(), 1u) << ReadFile(dir / "log.csv");
    EXPECT_EQ(confirmed[0].by, "anna");
    EXPECT_EQ(confirmed[0].via, "MQTT");
    EXPECT_EQ(confirmed[0].comment, "porta della cella chiusa, \"ok\"");
    ASSERT_EQ(confirmed[0].alarms.size(), 1u);
    EXPECT_EQ(confirmed[0].alarms[0].what, "T>-40");

    const QJsonObject reply =
        QJsonDocument::fromJson(QByteArray::fromStdString(sub.On("ostrel/room1/alarms").back())).object();
    EXPECT_EQ(reply[QStringLiteral("by")].toString(), QStringLiteral("anna"));
    EXPECT_EQ(reply[QStringLiteral("via")].toString(), QStringLiteral("MQTT"));
    EXPECT_EQ(reply[QStringLiteral("confirmed")].toArray().at(0).toString(), QStringLiteral("T>-40"));
    EXPECT_EQ(reply[QStringLiteral("comment")].toString(), QStringLiteral("porta della cella chiusa, \"ok\""));
}

// The state folder removed while a logger runs: the logger makes it and its
// lock again, so a second logger as that node still refuses; when another
// process holds the lock in the folder that now stands there, the logger
// stops (status 3) and says why.
TEST_F(LoggerProgram, AStateFolderRemovedWhileRunningIsMadeAgainOrTheLoggerStops) {
    if (OnPath("flock").empty()) GTEST_SKIP() << "flock (util-linux) is not installed";
    Broker broker(dir / "", FreePort());
    Simulator sim(link);
    const std::string state = dir / "state";
    std::filesystem::create_directories(state);
    auto first = Start({"--mqtt", broker.Url(), "--state", state});
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(state + "/room1.lock"); }, 30000));
    std::filesystem::remove_all(state);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "logger.log").find("it is held again") != std::string::npos; },
                          20000))
        << ReadFile(dir / "logger.log");
    Child second({Logger(), "--port", dir / "com2", "--mqtt", broker.Url(), "--state", state},
                 {"OSTREL_MQTT_NODE=room1"}, dir / "second.log");
    const auto refused = second.WaitFor(10000);
    ASSERT_TRUE(refused.has_value()) << "a second logger runs beside the first";
    EXPECT_TRUE(WIFEXITED(*refused) && WEXITSTATUS(*refused) == 3) << ReadFile(dir / "second.log");

    // Another folder swapped in at once, its lock held by another process.
    const std::string other = dir / "other";
    std::filesystem::create_directories(other);
    Child holder({OnPath("flock"), other + "/room1.lock", "sleep", "60"}, {}, dir / "flock.log");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(other + "/room1.lock"); }, 5000));
    ASSERT_EQ(renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, state.c_str(), RENAME_EXCHANGE), 0) << ErrorText(errno);
    const auto stopped = first->WaitFor(20000);
    ASSERT_TRUE(stopped.has_value()) << "the logger went on without its lock\n" << ReadFile(dir / "logger.log");
    EXPECT_TRUE(WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 3) << ReadFile(dir / "logger.log");
    EXPECT_NE(ReadFile(dir / "logger.log").find("was removed and another process holds it now; stopping"),
              std::string::npos)
        << ReadFile(dir / "logger.log");
}

// logrotate's SIGHUP reopens the recording; a storm of them (60 in 1.2 s)
// reopens it (and says so) at most once a second, and the last one is never lost.
TEST_F(LoggerProgram, ASighupStormReopensTheRecordingOnceASecond) {
    Simulator sim(link);
    auto logger = Start({"--log", dir / "log.csv"});
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "log.csv").find("\r\n2") != std::string::npos; }, 20000))
        << ReadFile(dir / "logger.log");
    QElapsedTimer storm;
    storm.start();
    // Spaced a little, so that the kernel does not merge them into one.
    for (int i = 0; i < 60; ++i) {
        kill(logger->Pid(), SIGHUP);
        SleepMs(20);
    }
    // Rotated away during the storm: the reopen after it makes a new file.
    std::filesystem::rename(dir / "log.csv", dir / "log.csv.1");
    kill(logger->Pid(), SIGHUP);
    const qint64 stormMs = storm.elapsed();
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "log.csv"); }, 10000))
        << ReadFile(dir / "logger.log");
    const std::string log = ReadFile(dir / "logger.log");
    std::size_t reopens = 0;
    for (auto at = log.find("reopening"); at != std::string::npos; at = log.find("reopening", at + 1)) ++reopens;
    EXPECT_GE(reopens, 1u);
    EXPECT_LE(reopens, 2u + static_cast<std::size_t>(stormMs / 1000)) << log;
    kill(logger->Pid(), SIGTERM);
    ASSERT_TRUE(logger->WaitFor(10000).has_value());
}

// Each certificate problem is named as OpenSSL's check names it, and a port
// that speaks no TLS is told from a certificate problem.
TEST_F(LoggerProgram, EachCertificateProblemIsNamed) {
    if (OnPath("openssl").empty()) GTEST_SKIP() << "openssl is not installed; scripts/bootstrap installs it";
    ASSERT_TRUE(MakeCertificates(dir / "", "ca", "DNS:localhost"));
    // A certificate of our CA that expired in 2020, and one that signed itself.
    const std::string d = "'" + dir / "" + "'";
    ASSERT_EQ(Shell("set -e; cd " + d + "; mkdir -p db/new; : > db/index.txt; echo 1000 > db/serial; "
                    "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=db/index.txt\\nnew_certs_dir=db/new\\n"
                    "serial=db/serial\\ndefault_md=sha256\\npolicy=p\\ncopy_extensions=copy\\n[p]\\n"
                    "commonName=supplied\\n' > ca.cnf; "
                    "openssl req -newkey rsa:2048 -nodes -subj /CN=broker -addext subjectAltName=DNS:localhost "
                    "-keyout expired.key -out expired.csr 2>/dev/null; "
                    "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -startdate 20200101000000Z "
                    "-enddate 20200102000000Z -in expired.csr -out expired.pem 2>/dev/null; "
                    "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                    "-addext subjectAltName=DNS:localhost -keyout self.key -out self.pem 2>/dev/null; echo ok"),
              "ok\n");
    Simulator sim(link);
    const struct {
        const char* what;
        std::string broker;  // its listener's TLS lines; "" for a plain one
        const char* said;
    } cases[] = {
        {"expired", "certfile " + dir / "expired.pem" + "\nkeyfile " + dir / "expired.key" + "\n",
         "certificate has expired"},
        {"self-signed", "certfile " + dir / "self.pem" + "\nkeyfile " + dir / "self.key" + "\n",
         "not accepted: self-signed certificate (for localhost)"},
        {"plain listener", "", "no TLS handshake with the broker"},
    };
    for (const auto& c : cases) {
        const std::string where = dir / c.what;
        std::filesystem::create_directories(where);
        Broker broker(where, FreePort(), "allow_anonymous true\n" + c.broker);
        std::filesystem::remove(dir / "logger.log");
        auto logger = Start({"--mqtt", "mqtts://localhost:" + std::to_string(broker.Port())},
                            {"OSTREL_MQTT_CA_FILE=" + dir / "ca.pem"});
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(dir / "logger.log").find(c.said) != std::string::npos; }, 20000))
            << c.what << ": " << ReadFile(dir / "logger.log");
        kill(logger->Pid(), SIGTERM);
        const auto status = logger->WaitFor(10000);
        ASSERT_TRUE(status.has_value()) << c.what;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.what << ": " << *status;
    }
}

// A recording the logger made is sealed with the key it made in its state
// folder, and carries who started it with what on which port, the device
// lost and back, and how it ended; --verify says it is intact, and says
// where an edit, a cut or another key makes it not; a file that is no
// recording is status 2.
TEST(LoggerSeals, ARecordingIsSealedCarriesItsTrailAndVerifyFindsEveryEdit) {
    TempDir dir;
    const std::string link = dir / "com1", log = dir / "log.csv", state = dir / "state";
    auto sim = std::make_unique<Simulator>(link);
    Child logger({Logger(), "--port", link, "--log", log, "--state", state}, {}, dir / "logger.log");
    const auto measurements = [&] {
        std::size_t n = 0;
        std::istringstream in(ReadFile(log));
        for (std::string line; std::getline(in, line);) n += !line.empty() && line[0] == '2';
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return measurements() >= 2; }, 20000)) << ReadFile(dir / "logger.log");
    sim->Stop();
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("dispositivo scollegato") != std::string::npos; }, 20000))
        << ReadFile(log);
    sim->Start();
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("dispositivo di nuovo collegato") != std::string::npos; },
                          20000))
        << ReadFile(dir / "logger.log");
    const std::size_t before = measurements();
    ASSERT_TRUE(WaitUntil([&] { return measurements() > before; }, 20000)) << ReadFile(log);
    kill(logger.Pid(), SIGTERM);
    ASSERT_TRUE(logger.WaitFor(10000).has_value());

    struct stat st {};
    ASSERT_EQ(stat((state + "/seal.key").c_str(), &st), 0) << ReadFile(dir / "logger.log");
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = ReadFile(log);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    ASSERT_GE(lines.size(), 8u) << text;
    EXPECT_EQ(lines[1].rfind("\"# registrazione iniziata ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(": utente " + AuditUser() + ", ostrel-logger 1."), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(", porta " + link + " (/dev/pts/"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(", una richiesta ogni 1 s, limiti nessuno\""), std::string::npos) << lines[1];
    EXPECT_NE(text.find("\"# dispositivo scollegato "), std::string::npos) << text;
    EXPECT_LT(text.find("dispositivo scollegato"), text.find("dispositivo di nuovo collegato")) << text;
    EXPECT_EQ(lines[lines.size() - 2].rfind("\"# registrazione fermata ", 0), 0u) << text;
    EXPECT_NE(lines[lines.size() - 2].find("(segnale SIGTERM)"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().rfind("\"# sigillo ", 0), 0u) << text;

    // Another key, for a seal that someone else signed.
    const std::string otherState = dir / "other";
    std::string error;
    const auto other = TSealKey::LoadOrCreate(otherState + "/seal.key", error);
    ASSERT_TRUE(other) << error;
    const auto write = [&](const std::string& name, const std::vector<std::string>& with) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        for (const auto& l : with) out << l;
        return dir / name;
    };
    auto digit = lines;
    const std::size_t row = 2 + (lines.size() - 2) / 2;  // a line in the middle
    for (std::size_t i = row; i < digit.size(); ++i)
        if (digit[i][0] == '2') {
            digit[i][digit[i].find(',') + 1] ^= 1;  // "21.0" becomes "31.0", "20.9" "30.9"
            break;
        }
    auto removed = lines;
    removed.erase(removed.begin() + 2);
    auto cut = lines;
    cut.pop_back();
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {"intact", {log}, 0, "intact"},
        {"with its own key's public half", {log, "--key", state + "/seal.key.pub"}, 0, "given with --key"},
        {"a digit changed", {write("digit.csv", digit), "--key", other->Public()}, 1, "not signed by the key"},
        {"a digit changed, this machine's key", {write("digit.csv", digit)}, 1, "altered at line "},
        {"a row removed", {write("removed.csv", removed)}, 1, "altered at line 1,"},
        {"the last seal cut off", {write("cut.csv", cut)}, 1, "not sealed at line "},
        {"not a recording", {write("other.csv", {"a;b\n", "1;2\n"})}, 2, "not a recording"},
        {"no such file", {dir / "none.csv"}, 2, "cannot be read"},
        {"a key that is no key", {log, "--key", "AAAA"}, 2, "neither a key file nor a key"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{Logger(), "--verify"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // This machine's key is the one in the state folder the logger used.
        Child verify(argv, {"OSTREL_SEAL_KEY=" + state + "/seal.key"}, dir / "verify.txt");
        const auto status = verify.WaitFor(10000);
        ASSERT_TRUE(status.has_value()) << c.name;
        const std::string said = ReadFile(dir / "verify.txt");
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << c.name << ":\n" << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ":\n" << said;
    }
}

namespace {
std::string Report() { return BuildDir() + "/src/ostrel-report"; }
// ostrel-report with no display of any kind: its exit status, and what it said.
std::pair<int, std::string> RunReport(const std::string& arguments) {
    const std::string said = Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TZ=Europe/Rome '" + Report() + "' " +
                                   arguments + " 2>&1; echo \"rc=$?\"");
    const std::size_t rc = said.rfind("rc=");
    return {rc == std::string::npos ? -1 : std::atoi(said.c_str() + rc + 3), said.substr(0, rc)};
}
}  // namespace

// The report without a window, as a timer makes it: a logger's real sealed
// recording and an older file without notes joined in time order, limits
// given afterwards, and the same QA figures and trail as the window's report.
TEST(ReportCommand, ReportsTheLoggersRealFileAndAnOlderOneWithNoDisplay) {
    if (OnPath("pdftotext").empty()) GTEST_SKIP() << "SKIPPED LOUDLY: pdftotext (poppler-utils) missing";
    TempDir dir;
    const std::string link = dir / "com1", log = dir / "log.csv", state = dir / "state";
    {
        Simulator sim(link);
        Child logger({Logger(), "--port", link, "--log", log, "--state", state, "--alarms", "T>-40"}, {},
                     dir / "logger.log");
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("\"# allarme ") != std::string::npos; }, 20000))
            << ReadFile(dir / "logger.log");
        kill(logger.Pid(), SIGTERM);
        ASSERT_TRUE(logger.WaitFor(10000).has_value());
    }
    // An older version's file: measurements only, the day before.
    std::ofstream(dir / "old.csv") << "2026-12-15T10:00:00+01:00,18.5,40\r\n2026-12-15T10:00:01+01:00,18.6,41\r\n";
    const auto [rc, said] = RunReport("'" + log + "' '" + dir / "old.csv" + "' -o '" + dir / "out.pdf" +
                                      "' --title 'Cella 3' --alarms 'RH>10' --key '" + state + "/seal.key'");
    ASSERT_EQ(rc, 0) << said;
    const std::string text = Shell("pdftotext -layout '" + dir / "out.pdf" + "' -");
    for (const std::string& line :
         {std::string("Cella 3"), std::string("Misure dal 15/12/2026 10:00:00 al "), std::string("log.csv: Registrazione integra"),
          std::string("Registrazione: utente "), std::string("ostrel-logger 1."),
          std::string("Limiti (dalla registrazione): T>-40 (isteresi 0.5 °C)"),
          std::string("Limiti applicati ora, non dalla registrazione: RH>10 (isteresi 2 %RH)"),
          std::string("Temperatura cinetica media"), std::string("15/12/2026"), std::string("Oltre il limite T>-40"),
          std::string("Oltre il limite RH>10"), std::string("Verificato da"), std::string("pagina 1 di ")})
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
}

// The report's time axis is time: two outages of 10 and 30 minutes in four
// hours, measured on the rendered page. Each is shaded as wide as it lasted
// on both charts, at the same x (their value labels differ in width: "22"
// against "47.5"), and the line breaks across it.
TEST(ReportCommand, AGapIsAsWideOnThePageAsItLasted) {
    if (OnPath("pdftoppm").empty()) GTEST_SKIP() << "SKIPPED LOUDLY: pdftoppm (poppler-utils) missing";
    TempDir dir;
    {
        std::ofstream out(dir / "gaps.csv");
        // 10:00 to 14:00 every 10 s; nothing from 11:00 to 11:10 nor from 12:30 to 13:00.
        for (int s = 0; s < 4 * 3600; s += 10) {
            if ((s >= 3600 && s < 4200) || (s >= 9000 && s < 10800)) continue;
            char line[80];
            std::snprintf(line, sizeof line, "2026-12-15T%02d:%02d:%02d+01:00,%.2f,%.1f\r\n", 10 + s / 3600,
                          s / 60 % 60, s % 60, 21 + 1.5 * std::sin(s / 1800.0), 45 + 5 * std::cos(s / 2400.0));
            out << line;
        }
    }
    const auto [rc, said] = RunReport("'" + dir / "gaps.csv" + "' -o '" + dir / "gaps.pdf" + "'");
    ASSERT_EQ(rc, 0) << said;
    Shell("pdftoppm -r 150 -png -f 1 -l 1 -singlefile '" + dir / "gaps.pdf" + "' '" + dir / "page" + "'");
    const QImage page(QString::fromStdString(dir / "page.png"));
    ASSERT_FALSE(page.isNull()) << "no page rendered";
    const auto isShade = [](const QColor& c) {
        return c.red() >= 228 && c.red() <= 246 && std::abs(c.red() - c.blue()) <= 2 && std::abs(c.red() - c.green()) <= 2;
    };
    // The shaded columns of the rows [top, bottom): runs closer than 6 px are
    // one (the dashed mark and a grid line cross a shade).
    const auto bandsIn = [&](int top, int bottom) {
        std::vector<std::pair<int, int>> bands;
        for (int x = 0; x < page.width(); ++x) {
            int shaded = 0;
            for (int y = top; y < bottom; ++y) shaded += isShade(page.pixelColor(x, y)) ? 1 : 0;
            if (shaded < 100) continue;
            if (!bands.empty() && x - bands.back().second <= 6) bands.back().second = x;
            else bands.emplace_back(x, x);
        }
        return bands;
    };
    // The temperature's chart above the humidity's, in the page's first half.
    const auto bands = bandsIn(0, page.height() * 31 / 100);
    const auto below = bandsIn(page.height() * 31 / 100, page.height() / 2 + page.height() / 20);
    ASSERT_EQ(bands.size(), 2u) << "one shade for each outage";
    EXPECT_EQ(below, bands) << "the two charts' times do not line up";
    int redInShade = 0;
    for (const auto& [left, right] : bands)
        for (int x = left + 3; x < right - 3; ++x)
            for (int y = 0; y < page.height() / 2; ++y) {
                const QColor c = page.pixelColor(x, y);
                if (c.red() > 180 && c.green() < 120 && c.blue() < 120) ++redInShade;
            }
    EXPECT_EQ(redInShade, 0) << "the temperature's line is drawn across an outage";
    // The line stops at the last point before each outage and starts again
    // at the first after it, where the shade begins and ends.
    const auto redAt = [&](int x) {
        for (int y = 0; y < page.height() * 31 / 100; ++y) {
            const QColor c = page.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 120 && c.blue() < 120) return true;
        }
        return false;
    };
    for (const auto& [left, right] : bands) {
        int before = left, after = right;
        while (before > 0 && !redAt(before)) --before;
        while (after < page.width() - 1 && !redAt(after)) ++after;
        EXPECT_LE(left - before, 3) << "the line ends " << left - before << " px before the shade";
        EXPECT_LE(after - right, 3) << "the line starts " << after - right << " px after the shade";
    }
    // From the last point before to the first after: 10:59:50 to 11:10:00
    // (610 s) and 12:29:50 to 13:00:00 (1810 s), 5400 s between their starts.
    const double perSecond = (bands[1].first - bands[0].first) / 5400.0;
    const double first = bands[0].second - bands[0].first, second = bands[1].second - bands[1].first;
    EXPECT_NEAR(first, 610 * perSecond, 3) << "first outage: " << first << " px at " << perSecond << " px/s";
    EXPECT_NEAR(second, 1810 * perSecond, 3) << "second outage: " << second << " px at " << perSecond << " px/s";
    EXPECT_GT(perSecond * 14400, page.width() / 2) << "four hours span most of the page's width";
}

TEST(ReportCommand, BadArgumentsAreTwoAndFilesItCannotReadOrWriteAreOne) {
    TempDir dir;
    std::ofstream(dir / "a.csv") << "2026-12-15T10:00:00+01:00,18.5,40\r\n";
    std::ofstream(dir / "empty.csv") << "data_ora,temperatura_C,umidita_RH\r\n";
    const std::string a = "'" + dir / "a.csv" + "'", out = " -o '" + dir / "r.pdf" + "'";
    const struct {
        std::string arguments;
        int rc;
        const char* said;
    } cases[] = {
        {out, 2, "no file to report on"},
        {a, 2, "no output"},
        {a + out + " --from ieri", 2, "bad time 'ieri'"},
        {a + out + " --from 2026-12-16 --to 2026-12-15", 2, "--from is after --to"},
        {a + out + " --alarms 'T>21,5'", 2, "bad alarms"},
        {a + out + " --colour red", 2, "unknown option --colour"},
        {a + " -o", 2, "-o needs a value"},
        {"'" + dir / "missing.csv" + "'" + out, 1, "cannot read"},
        {"'" + dir / "empty.csv" + "'" + out, 1, "holds no measurement"},
        {a + " -o /nonexistent/r.pdf", 1, "cannot write /nonexistent/r.pdf"},
        {a + out + " --from '2026-12-15 09:00' --to 2026-12-15T11:00:00+01:00", 0, ""},
    };
    for (const auto& c : cases) {
        const auto [rc, said] = RunReport(c.arguments);
        EXPECT_EQ(rc, c.rc) << c.arguments << "\n" << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.arguments << "\n" << said;
    }
}
