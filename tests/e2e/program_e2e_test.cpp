// The built program as a user runs it: on a virtual X server, clicked with
// xdotool, the simulator (or a terminal of the test's own) as the instrument on COM1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/ports.h"
#include "e2e_support.h"
#include "broker_support.h"
#include "database_support.h"
#include "program_support.h"
#include "serial/link_support.h"

namespace {
// One X server for the suite.
class BuiltProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (OnPath(tool).empty()) return;
        logs = std::make_unique<TempDir>();
        display = std::make_unique<VirtualDisplay>(*logs / "xvfb.log");
    }
    static void TearDownTestSuite() {
        display.reset();
        logs.reset();
    }
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool"})
            ASSERT_FALSE(OnPath(tool).empty()) << tool << " is not installed; scripts/bootstrap installs it";
        ASSERT_FALSE(display->Name().empty()) << "Xvfb did not start: " << ReadFile(*logs / "xvfb.log");
        setenv("DISPLAY", display->Name().c_str(), 1);
    }
    static std::unique_ptr<TempDir> logs;
    static std::unique_ptr<VirtualDisplay> display;
    TempDir dir;
};
std::unique_ptr<TempDir> BuiltProgram::logs;
std::unique_ptr<VirtualDisplay> BuiltProgram::display;

}  // namespace

TEST_F(BuiltProgram, ConnectClickPollsTheSimulatorAndExitEndsWithStatusZeroAndFreesThePort) {
    const std::string link = dir / "com1";
    Simulator sim(link, {"--log", dir / "sim.log"});
    const std::string device = std::filesystem::canonical(link).string();

    QElapsedTimer clock;
    clock.start();
    Program program(*display, link, dir / "program.log");
    ASSERT_TRUE(program.WaitForWindow(60000)) << program.Failure();
    EXPECT_EQ(Shell("xdotool getwindowname " + program.Window()), "Brenvic  \" Ostrel \"\n");
    std::printf("[ figures  ] window shown %lld ms after the start\n", static_cast<long long>(clock.elapsed()));

    ASSERT_TRUE(program.Connect(device)) << program.Failure();
    clock.restart();
    while (LoggedRequests(dir / "sim.log") < 2 && clock.elapsed() < 30000) SleepMs(100);
    ASSERT_GE(LoggedRequests(dir / "sim.log"), 2) << program.Output();

    program.ClickExit();
    clock.restart();
    const std::optional<int> status = program.Process().WaitFor(20000);
    ASSERT_TRUE(status.has_value()) << "still running 20 s after the click on \"Uscita\"\n" << program.Output();
    std::printf("[ figures  ] program ended %lld ms after the click on \"Uscita\"\n",
                static_cast<long long>(clock.elapsed()));
    EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << program.Output();
    EXPECT_TRUE(PyCanOpenExclusive(link)) << "port still held after the end";

    bool onlyRequests = false;
    const int requests = LoggedRequests(dir / "sim.log", &onlyRequests);
    EXPECT_TRUE(onlyRequests) << ReadFile(dir / "sim.log");
    std::printf("[ figures  ] %d requests seen by the simulator\n", requests);
}

TEST_F(BuiltProgram, ASignalEndsTheProgramAsUscitaDoesAndLeavesThePortAsItWas) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        PtyPeer peer;
        SetUnusualSettings(peer.Master());
        const termios before = TtySettings(peer.Master());
        const std::string lock = "/var/lock/" + LockFileName(peer.Path());

        Program program(*display, peer.Path(), dir / "program.log");
        ASSERT_TRUE(program.WaitForWindow(60000)) << program.Failure();
        ASSERT_TRUE(program.Connect(peer.Path())) << program.Failure();
        EXPECT_TRUE(FileExists(lock));
        EXPECT_TRUE(ExclusiveFlagSet(peer.Path()));
        EXPECT_FALSE(SameTtySettings(TtySettings(peer.Master()), before));

        kill(program.Process().Pid(), sig);
        const std::optional<int> status = program.Process().WaitFor(20000);
        ASSERT_TRUE(status.has_value()) << "still running 20 s after the signal\n" << program.Output();
        EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << program.Output();
        EXPECT_FALSE(FileExists(lock));
        EXPECT_FALSE(ExclusiveFlagSet(peer.Path()));
        EXPECT_TRUE(SameTtySettings(TtySettings(peer.Master()), before));
    }
}

namespace {
// Whether `pid` ignores `sig`, from the kernel's own account.
bool Ignores(pid_t pid, int sig) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}
}  // namespace

// nohup and `trap '' HUP` protect the program as they protect any other; a
// reader that went away or a file size limit never ends it with the port held.
TEST_F(BuiltProgram, ASignalFoundIgnoredStaysIgnoredAndBrokenPipesDoNotEndIt) {
    PtyPeer peer;
    const std::string lock = "/var/lock/" + LockFileName(peer.Path());
    Program program(*display, peer.Path(), dir / "program.log", {}, {SIGHUP});
    ASSERT_TRUE(program.WaitForWindow(60000)) << program.Failure();
    ASSERT_TRUE(program.Connect(peer.Path())) << program.Failure();
    const pid_t pid = program.Process().Pid();
    EXPECT_TRUE(Ignores(pid, SIGHUP));
    EXPECT_TRUE(Ignores(pid, SIGPIPE));
    EXPECT_TRUE(Ignores(pid, SIGXFSZ));
    EXPECT_FALSE(Ignores(pid, SIGTERM));
    kill(pid, SIGHUP);
    kill(pid, SIGPIPE);
    EXPECT_FALSE(program.Process().WaitFor(1500).has_value()) << "ended by a signal it was to ignore";
    kill(pid, SIGTERM);
    const std::optional<int> status = program.Process().WaitFor(20000);
    ASSERT_TRUE(status.has_value()) << program.Output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(FileExists(lock));
}

TEST_F(BuiltProgram, AnAdapterThatAppearsAfterTheStartIsCom1WithOneClick) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to put an adapter's link into /dev/serial/by-id";
    namespace fs = std::filesystem;
    const fs::path byId = "/dev/serial/by-id";
    const std::string name = "usb-0_Ostrel_Test_Adapter_T0001-if00-port0";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(byId, ec))
        if (e.path().filename().string() < name)
            GTEST_SKIP() << "an adapter on this machine (" << e.path() << ") is COM1 already";

    Program program(*display, "", dir / "program.log");
    ASSERT_TRUE(program.WaitForWindow(60000)) << program.Failure();

    // Plugged in now, as udev would name it.
    PtyPeer adapter;
    const bool madeFolder = !fs::exists(byId.parent_path());
    fs::create_directories(byId);
    const fs::path link = byId / name;
    fs::create_symlink(adapter.Path(), link);
    struct Unplug {
        fs::path link, folder;
        ~Unplug() {
            std::error_code ignored;
            fs::remove(link, ignored);
            if (!folder.empty()) fs::remove_all(folder, ignored);
        }
    } unplug{link, madeFolder ? byId.parent_path() : fs::path()};

    ASSERT_TRUE(program.Connect(adapter.Path())) << program.Failure();
    std::string wire;
    QElapsedTimer clock;
    clock.start();
    while (wire.find(kRequest) == std::string::npos && clock.elapsed() < 10000) {
        wire += adapter.ReadAvailable();
        SleepMs(50);
    }
    EXPECT_EQ(wire.substr(0, kRequest.size()), kRequest) << program.Output();
}

namespace {
// Seconds since the epoch of an ISO 8601 time with offset (its milliseconds passed over).
std::time_t FromIso(const std::string& text) {
    std::tm t{};
    const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &t);
    if (rest == nullptr) return 0;
    if (*rest == '.') rest += 4;
    if (strptime(rest, "%z", &t) == nullptr) return 0;
    const long offset = t.tm_gmtoff;
    return timegm(&t) - offset;
}

struct Row {
    std::time_t when;
    std::string temperature, humidity;
};

std::vector<Row> Rows(const std::string& csv, int* headers) {
    std::vector<Row> rows;
    std::istringstream in(csv);
    *headers = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("data_ora,", 0) == 0) {
            ++*headers;
            continue;
        }
        if (line.rfind("\"# ", 0) == 0) continue;  // a note: the trail, a seal
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, ',');) f.push_back(s);
        if (f.size() >= 3) rows.push_back({FromIso(f[0]), f[1], f[2]});
    }
    return rows;
}

int LineCount(const std::string& path) {
    const std::string text = ReadFile(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}
}  // namespace

TEST_F(BuiltProgram, EveryAnswerBeforeASigkillIsRecordedAndASecondRunAppends) {
    const std::string link = dir / "com1", log = dir / "log.csv", answers = dir / "answers.txt";
    Simulator sim(link, {"--answers", answers});
    std::string device = std::filesystem::canonical(link).string();
    const std::time_t from = std::time(nullptr);
    {
        Program program(*display, link, dir / "program.log", {"OSTREL_LOG=" + log});
        ASSERT_TRUE(program.WaitForWindow(60000)) << program.Failure();
        ASSERT_TRUE(program.Connect(device)) << program.Failure();
        QElapsedTimer clock;
        clock.start();
        while (LineCount(answers) < 5 && clock.elapsed() < 30000) SleepMs(100);
        ASSERT_GE(LineCount(answers), 5) << program.Output();
        kill(program.Process().Pid(), SIGKILL);
        ASSERT_TRUE(program.Process().WaitFor(10000).has_value());
    }
    const std::time_t to = std::time(nullptr);

    // What the simulator sent, as the frames wrote the values.
    std::vector<std::pair<float, float>> sent;  // humidity, temperature
    std::istringstream in(ReadFile(answers));
    for (std::string h, t; in >> h >> t;) sent.emplace_back(std::stof(h), std::stof(t));
    int headers = 0;
    const std::vector<Row> rows = Rows(ReadFile(log), &headers);
    EXPECT_EQ(headers, 1);
    // All but the last answer, which may have been on its way.
    ASSERT_GE(rows.size() + 1, sent.size()) << ReadFile(log);
    ASSERT_LE(rows.size(), sent.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(std::stof(rows[i].humidity), sent[i].first) << i;
        EXPECT_EQ(std::stof(rows[i].temperature), sent[i].second) << i;
        EXPECT_GE(rows[i].when, from) << i;
        EXPECT_LE(rows[i].when, to) << i;
    }

    // A second run goes on in the same file. The killed program could not
    // take its exclusive flag off the terminal, which the simulator keeps
    // open; a new one stands in, as an adapter plugged in again would.
    sim.Stop();
    sim.Start();
    device = std::filesystem::canonical(link).string();
    {
        Program again(*display, link, dir / "again.log", {"OSTREL_LOG=" + log});
        ASSERT_TRUE(again.WaitForWindow(60000)) << again.Failure();
        ASSERT_TRUE(again.Connect(device)) << again.Failure();
        QElapsedTimer clock;
        clock.start();
        int ignored = 0;
        while (Rows(ReadFile(log), &ignored).size() < rows.size() + 2 && clock.elapsed() < 30000) SleepMs(100);
        again.ClickExit();
        ASSERT_TRUE(again.Process().WaitFor(20000).has_value());
    }
    const std::vector<Row> all = Rows(ReadFile(log), &headers);
    EXPECT_EQ(headers, 1);
    EXPECT_GE(all.size(), rows.size() + 2);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(all[i].temperature, rows[i].temperature);
}

// A plain run opens no socket of its own (here on the offscreen platform,
// where no display connection is one either), and never maps the MQTT client
// library or OpenSSL: they are loaded when publishing starts.
TEST_F(BuiltProgram, APlainRunOpensNoSocketAndLoadsNoMqttOrHttpLibrary) {
    Child program({BuildDir() + "/src/ostrel-demo"}, {"QT_QPA_PLATFORM=offscreen", "OSTREL_MQTT_URL", "OSTREL_CONNECT"},
                  dir / "program.log");
    const std::string fds = "/proc/" + std::to_string(program.Pid()) + "/fd";
    ASSERT_TRUE(WaitUntil([&] { return std::distance(std::filesystem::directory_iterator(fds),
                                                     std::filesystem::directory_iterator()) > 3; },
                          20000));
    SleepMs(1000);
    int sockets = 0;
    for (const auto& fd : std::filesystem::directory_iterator(fds))
        if (std::filesystem::read_symlink(fd.path()).string().rfind("socket:", 0) == 0) ++sockets;
    EXPECT_EQ(sockets, 0);
    std::ifstream maps("/proc/" + std::to_string(program.Pid()) + "/maps");
    std::string line, mapped;
    while (std::getline(maps, line))
        if (line.find("libpaho") != std::string::npos || line.find("libssl") != std::string::npos ||
            line.find("libcrypto") != std::string::npos || line.find("libcurl") != std::string::npos)
            mapped += line + "\n";
    EXPECT_EQ(mapped, "");
}

// Started by itself (a desktop autostart entry) and publishing: no click, the
// requests go out and each answer reaches the broker; SIGTERM says "offline".
TEST_F(BuiltProgram, OstrelConnectStartsTheLinkAndOstrelMqttUrlPublishes) {
    if (OnPath("mosquitto").empty() || OnPath("mosquitto_sub").empty())
        GTEST_SKIP() << "mosquitto is not installed; scripts/bootstrap installs it";
    Broker broker(dir / "", FreePort());
    Subscriber sub(dir / "", broker.Port());
    const std::string link = dir / "com1";
    Simulator sim(link, {"--log", dir / "sim.log"});
    Program program(*display, link, dir / "program.log",
                    {"OSTREL_CONNECT=COM1", "OSTREL_MQTT_URL=" + broker.Url(), "OSTREL_MQTT_NODE=desk"});
    ASSERT_TRUE(WaitUntil([&] { return sub.On("ostrel/desk/state").size() >= 2; }, 30000)) << program.Output();
    EXPECT_EQ(sub.Last("ostrel/desk/status"), "online");
    EXPECT_EQ(sub.Last("ostrel/desk/availability"), "online");
    kill(program.Process().Pid(), SIGTERM);
    const std::optional<int> status = program.Process().WaitFor(20000);
    ASSERT_TRUE(status.has_value()) << program.Output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(WaitUntil([&] { return sub.Last("ostrel/desk/status") == "offline"; }, 3000));
    EXPECT_TRUE(PyCanOpenExclusive(link));
}

// Without a display the program says so and ends with status 1, where the
// toolkit would abort.
TEST(ProgramWithoutDisplay, SaysSoAndEndsWithStatusOne) {
    TempDir dir;
    Child program({BuildDir() + "/src/ostrel-demo"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, dir / "out.txt");
    const std::optional<int> status = program.WaitFor(20000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
    EXPECT_NE(ReadFile(dir / "out.txt").find("no display: set DISPLAY or WAYLAND_DISPLAY"), std::string::npos)
        << ReadFile(dir / "out.txt");
}

// A signal while a modal box is open (here the failure box of a port that is
// not there) ends the program all the same, with status 0.
TEST_F(BuiltProgram, ASignalWhileABoxIsOpenEndsTheProgram) {
    Program program(*display, dir / "absent", dir / "program.log");
    ASSERT_TRUE(program.WaitForWindow(60000)) << program.Failure();
    Shell("xdotool mousemove --window " + program.Window() + " 336 18 click 1");
    ASSERT_TRUE(WaitUntil([] { return !Shell("xdotool search --name 'Seriale Locale'").empty(); }, 20000))
        << "no failure box";
    kill(program.Process().Pid(), SIGTERM);
    const std::optional<int> status = program.Process().WaitFor(20000);
    ASSERT_TRUE(status.has_value()) << "still running under its box\n" << program.Output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// On a 1280x800 screen scaled 1.5 or 2 the window at its design place would
// run off the screen ("Uscita" and the pane out of reach): it is moved and,
// where it must be, made smaller, so that all of it is on the screen.
TEST_F(BuiltProgram, TheWholeWindowIsOnAScaledScreen) {
    for (const char* scale : {"1", "1.5", "2"}) {
        Program program(*display, "", dir / "program.log", {std::string("QT_SCALE_FACTOR=") + scale});
        ASSERT_TRUE(program.WaitForWindow(60000)) << program.Failure();
        // In the screen's own pixels, as xdotool gives them.
        std::map<std::string, int> g;
        std::istringstream shell(Shell("xdotool getwindowgeometry --shell " + program.Window()));
        for (std::string line; std::getline(shell, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        ASSERT_GT(g["WIDTH"], 0) << scale;
        EXPECT_GE(g["X"], 0) << scale;
        EXPECT_GE(g["Y"], 0) << scale;
        EXPECT_LE(g["X"] + g["WIDTH"], 1280) << "scale " << scale << ": the right edge is off the screen";
        EXPECT_LE(g["Y"] + g["HEIGHT"], 800) << "scale " << scale << ": the bottom edge is off the screen";
        if (std::string(scale) == "1") {
            EXPECT_EQ(g["X"], 253) << "where it fits, the window stays at its place";
            EXPECT_EQ(g["WIDTH"], 803);
        }
        program.Process().Terminate();
    }
}

// The open dialog in /proc as root: drawing the list reads nothing (a read
// of /proc/kmsg would never return, and would eat the kernel's messages), and
// SIGTERM still ends the program while the dialog is open.
TEST_F(BuiltProgram, TheOpenDialogReadsNoFileToDrawItsListAndASignalEndsIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: only root can open /proc/kmsg, the file that would hang the dialog";
    Program program(*display, dir / "absent", dir / "program.log");
    ASSERT_TRUE(program.WaitForWindow(60000)) << program.Failure();
    const std::string dialog = "xdotool search --name 'Apri registrazione'";
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A click in the pane gives the window the keyboard (no window manager here).
            Shell("xdotool mousemove --window " + program.Window() + " 400 500 click 1 key ctrl+o");
            return WaitUntil([&] { return !Shell(dialog).empty(); }, 2000);
        },
        30000))
        << "no open dialog\n" << program.Output();
    // Typed into the file name: the completer lists /proc as the letters come.
    Shell("xdotool type --delay 30 /proc/");
    const pid_t pid = program.Process().Pid();
    EXPECT_FALSE(WaitUntil([&] { return HoldsOpen(pid, "/proc/kmsg"); }, 5000)) << "the dialog opened /proc/kmsg";
    kill(pid, SIGTERM);
    const std::optional<int> status = program.Process().WaitFor(20000);
    ASSERT_TRUE(status.has_value()) << "still running under its dialog\n" << program.Output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

namespace {
// The measurement fields of a recording's rows (the time left out), in order.
std::vector<std::string> RowValues(const std::string& csv) {
    std::vector<std::string> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '"') rows.push_back(line.substr(line.find(',')));
    return rows;
}

// The time of each measurement line (ms), as the recording gives it.
std::vector<std::int64_t> RowTimes(const std::string& csv) {
    std::vector<std::int64_t> times;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '"')
            times.push_back(QDateTime::fromString(QString::fromStdString(line.substr(0, line.find(','))),
                                                  Qt::ISODateWithMs)
                                .toMSecsSinceEpoch());
    return times;
}

// The alarm notes of a recording without their times: "allarme: T>0 (...)".
std::vector<std::string> AlarmNotes(const std::string& csv) {
    std::vector<std::string> notes;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("allarme ");
        if (line.rfind("\"# ", 0) != 0 || at == std::string::npos) continue;
        const auto colon = line.find(": ", at);
        notes.push_back(line.substr(3, at + 7 - 3) + line.substr(colon));
    }
    return notes;
}

// An alarm event without its time.
std::string EventValues(const std::string& json) { return json.substr(json.find(",\"alarm\"")); }

// A state message without its time and sequence number.
std::string StateValues(const std::string& json) {
    const auto seq = json.find(",\"seq\":");
    const auto after = json.find(',', seq + 1);
    return after == std::string::npos ? json : json.substr(after);
}
}  // namespace

// The window and the logger take readings through the same pipeline and the
// same sinks: fed the same answers (two simulators with one seed) and given
// the same limits, they record the same rows and alarm notes, publish the
// same values and alarms and write the same points into a database, each
// point at the time its own recording gives.
TEST_F(BuiltProgram, TheWindowAndTheLoggerRecordAndPublishTheSameReadings) {
    if (OnPath("mosquitto").empty() || OnPath("mosquitto_sub").empty())
        GTEST_SKIP() << "mosquitto is not installed; scripts/bootstrap installs it";
    if (TimeSeriesDb::Program(TimeSeriesDb::Kind::Influx).empty())
        GTEST_SKIP() << "influxd is not installed; scripts/bootstrap installs it";
    TimeSeriesDb db(TimeSeriesDb::Kind::Influx, dir / "");
    Broker broker(dir / "", FreePort());
    Subscriber sub(dir / "", broker.Port());
    Simulator forWindow(dir / "com1", {"--seed", "29"});
    Simulator forLogger(dir / "com2", {"--seed", "29"});
    Program program(*display, dir / "com1", dir / "program.log",
                    {"OSTREL_CONNECT=COM1", "OSTREL_MQTT_URL=" + broker.Url(), "OSTREL_MQTT_NODE=window",
                     "OSTREL_LOG=" + dir / "window.csv", "OSTREL_INFLUX_URL=" + db.WriteUrl(),
                     "OSTREL_ALARMS=T>0,RH>10,RH<5"});
    Child logger({BuildDir() + "/src/ostrel-logger", "--port", dir / "com2", "--log", dir / "logger.csv", "--mqtt",
                  broker.Url(), "--influx", db.WriteUrl(), "--alarms", "T>0,RH>10,RH<5"},
                 {"OSTREL_MQTT_NODE=logger"}, dir / "logger.log");
    constexpr std::size_t kRows = 6;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return RowValues(ReadFile(dir / "window.csv")).size() >= kRows &&
                   RowValues(ReadFile(dir / "logger.csv")).size() >= kRows &&
                   sub.On("ostrel/window/measurements").size() >= kRows &&
                   sub.On("ostrel/logger/measurements").size() >= kRows && db.Points("window").size() >= kRows &&
                   db.Points("logger").size() >= kRows && sub.On("ostrel/window/alarms").size() >= 2 &&
                   sub.On("ostrel/logger/alarms").size() >= 2;
        },
        60000))
        << program.Output() << ReadFile(dir / "logger.log");
    kill(program.Process().Pid(), SIGTERM);
    kill(logger.Pid(), SIGTERM);
    ASSERT_TRUE(program.Process().WaitFor(20000).has_value());
    ASSERT_TRUE(logger.WaitFor(20000).has_value());
    const auto windowRows = RowValues(ReadFile(dir / "window.csv"));
    const auto loggerRows = RowValues(ReadFile(dir / "logger.csv"));
    const auto windowStates = sub.On("ostrel/window/measurements");
    const auto loggerStates = sub.On("ostrel/logger/measurements");
    const auto windowPoints = db.Points("window");
    const auto loggerPoints = db.Points("logger");
    const auto windowTimes = RowTimes(ReadFile(dir / "window.csv"));
    const auto loggerTimes = RowTimes(ReadFile(dir / "logger.csv"));
    for (std::size_t i = 0; i < kRows; ++i) {
        EXPECT_EQ(windowRows[i], loggerRows[i]) << "row " << i;
        EXPECT_EQ(StateValues(windowStates[i]), StateValues(loggerStates[i])) << "state " << i;
        EXPECT_EQ(std::get<1>(windowPoints[i]), std::get<1>(loggerPoints[i])) << "point " << i;
        EXPECT_EQ(std::get<2>(windowPoints[i]), std::get<2>(loggerPoints[i])) << "point " << i;
        EXPECT_EQ(std::get<0>(windowPoints[i]), windowTimes[i]) << "the window's point " << i;
        EXPECT_EQ(std::get<0>(loggerPoints[i]), loggerTimes[i]) << "the logger's point " << i;
    }
    // Both limits crossed at the first answer, on the file and at the broker alike.
    const auto windowNotes = AlarmNotes(ReadFile(dir / "window.csv"));
    ASSERT_EQ(windowNotes.size(), 2u) << ReadFile(dir / "window.csv");
    EXPECT_EQ(windowNotes[0].rfind("allarme: Temperatura ", 0), 0u) << windowNotes[0];
    EXPECT_EQ(windowNotes, AlarmNotes(ReadFile(dir / "logger.csv")));
    const auto windowEvents = sub.On("ostrel/window/alarms"), loggerEvents = sub.On("ostrel/logger/alarms");
    ASSERT_EQ(windowEvents.size(), loggerEvents.size());
    for (std::size_t i = 0; i < windowEvents.size(); ++i)
        EXPECT_EQ(EventValues(windowEvents[i]), EventValues(loggerEvents[i])) << "event " << i;
    for (const char* key : {"alarm_t_high", "alarm_rh_high", "alarm_rh_low"})
        for (const char* node : {"window", "logger"})
            EXPECT_EQ(sub.Last(std::string("ostrel/") + node + "/alarm/" + key),
                      std::string(key) == "alarm_rh_low" ? "OFF" : "ON")
                << node << " " << key;
}
