// The built program as a user runs it: on a virtual X server, clicked with
// xdotool, the simulator (or a terminal of the test's own) as the instrument on COM1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/ports.h"
#include "e2e_support.h"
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
        const termios before = TerminalSettings(peer.Master());
        const std::string lock = "/var/lock/" + LockFileName(peer.Path());

        Program program(*display, peer.Path(), dir / "program.log");
        ASSERT_TRUE(program.WaitForWindow(60000)) << program.Failure();
        ASSERT_TRUE(program.Connect(peer.Path())) << program.Failure();
        EXPECT_TRUE(FileExists(lock));
        EXPECT_TRUE(ExclusiveFlagSet(peer.Path()));
        EXPECT_FALSE(SameTerminalSettings(TerminalSettings(peer.Master()), before));

        kill(program.Process().Pid(), sig);
        const std::optional<int> status = program.Process().WaitFor(20000);
        ASSERT_TRUE(status.has_value()) << "still running 20 s after the signal\n" << program.Output();
        EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << program.Output();
        EXPECT_FALSE(FileExists(lock));
        EXPECT_FALSE(ExclusiveFlagSet(peer.Path()));
        EXPECT_TRUE(SameTerminalSettings(TerminalSettings(peer.Master()), before));
    }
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
