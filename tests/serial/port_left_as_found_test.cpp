// The serial component leaves the port, its lock and other programs' state as
// it found them, and never waits on what stands at a lock path.
#include <QTest>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "component_fixture.h"

namespace {
using namespace std::chrono_literals;

// Sets a reader that blocked on `fifo` free after a grace time, and tells
// whether it had to: the code under test must never wait there.
class BlockedReaderRescue {
public:
    explicit BlockedReaderRescue(std::string fifo)
        : thread_([this, fifo = std::move(fifo)] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (stopped_.wait_for(lock, 3s, [this] { return stop_; })) return;
              while (!stop_) {
                  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) {
                      rescued_ = true;
                      close(fd);  // the reader sees end of file
                  }
                  stopped_.wait_for(lock, 10ms);
              }
          }) {}
    ~BlockedReaderRescue() { Stop(); }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool Rescued() const { return rescued_; }

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};

std::string ProbeBinary() { return SimulatorBinary().substr(0, SimulatorBinary().find("/tools/")) + "/tests/serial/port_probe"; }

// port_probe run as another user; its output (the outcome's line, then the
// failure details' line when it failed).
std::string ProbeOutputAs(uid_t uid, const std::string& device) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(126);
        const std::string probe = ProbeBinary();
        execl(probe.c_str(), probe.c_str(), device.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "probe failed, status " + std::to_string(status);
    return text;
}

// Its outcome's line.
std::string ProbeAs(uid_t uid, const std::string& device) {
    const std::string out = ProbeOutputAs(uid, device);
    return out.substr(0, out.find('\n') + 1);
}

class PortLeftAsFound : public ComponentOnPty {
protected:
    void TearDown() override {
        drv.reset();
        std::error_code ignored;
        std::filesystem::remove_all(lock, ignored);
    }
    const std::string lock = LockPathOf(peer.Path());
    TempDir dir;
};
}  // namespace

TEST_F(PortLeftAsFound, WhateverStandsAtTheLockPathIsReadWithoutWaiting) {
    Sleeper live;
    struct Case {
        const char* what;
        std::function<void()> place;
        bool connects;
        const char* fifo;  // a FIFO the component must not wait on
    };
    const std::string fifo = dir / "fifo";
    mkfifo(fifo.c_str(), 0666);
    const int livePid = live.Pid();
    const Case cases[] = {
        {"a FIFO", [&] { mkfifo(lock.c_str(), 0666); }, false, lock.c_str()},
        {"a link to a FIFO", [&] { std::filesystem::create_symlink(fifo, lock); }, false, fifo.c_str()},
        {"a link to nowhere", [&] { std::filesystem::create_symlink(dir / "none", lock); }, false, nullptr},
        {"a folder", [&] { std::filesystem::create_directory(lock); }, false, nullptr},
        {"a live holder's lock", [&] { std::ofstream(lock) << livePid << "\nminicom\nhost\n"; }, false, nullptr},
        {"a live holder's binary lock",
         [&] { std::ofstream(lock, std::ios::binary).write(reinterpret_cast<const char*>(&livePid), 4); }, false,
         nullptr},
        {"a dead holder's lock", [&] { std::ofstream(lock) << "  " << DeadPid() << "\nminicom\nhost\n"; }, true,
         nullptr},
        {"endless garbage", [&] { std::ofstream(lock) << std::string(1 << 20, 'x'); }, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.place();
        BlockedReaderRescue rescue(c.fifo != nullptr ? c.fifo : "");
        const auto t0 = Clock::now();
        const bool connected = drv->Connect();
        const int ms = MsSince(t0);
        rescue.Stop();
        std::printf("[ figures  ] lock path holding %s: Connect returned in %d ms\n", c.what, ms);
        EXPECT_FALSE(rescue.Rescued()) << "Connect waited on the FIFO";
        EXPECT_EQ(connected, c.connects);
        if (connected) {
            char ours[16];
            std::snprintf(ours, sizeof ours, "%10d\n", static_cast<int>(getpid()));
            EXPECT_EQ(ReadFile(lock).substr(0, 11), ours);
        } else {
            EXPECT_EQ(drv->LastError().reason, PortOpenError::Reason::Busy);
            EXPECT_TRUE(FileExists(lock)) << "somebody else's lock path was cleared";
            EXPECT_FALSE(ExclusiveFlagSet(peer.Path()));
        }
        drv->Disconnect();
        std::error_code ignored;
        std::filesystem::remove_all(lock, ignored);
    }
}

// The old binary lock is a bare int; a live holder whose PID holds a newline
// byte (10, 266, 2570, ...) is still a holder, and a short text lock of four
// bytes ("123\n") is still text.
TEST_F(PortLeftAsFound, AFourByteLockIsReadAsBinaryUnlessItIsShortText) {
    pid_t newline = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::stol(name);
        if ((pid & 0xFF) == '\n' || ((pid >> 8) & 0xFF) == '\n') {
            newline = static_cast<pid_t>(pid);
            break;
        }
    }
    if (newline == 0) GTEST_SKIP() << "NO RUNNING PROCESS HAS A NEWLINE BYTE IN ITS PID to hold the lock";
    std::ofstream(lock, std::ios::binary).write(reinterpret_cast<const char*>(&newline), 4);
    EXPECT_FALSE(drv->Connect()) << "the lock of live PID " << newline << " was taken for a stale one";
    EXPECT_EQ(drv->LastError().ownerPid, newline);
    std::filesystem::remove(lock);

    std::ofstream(lock) << "  1\n";  // init, always there
    EXPECT_FALSE(drv->Connect());
    EXPECT_EQ(drv->LastError().ownerPid, 1);
}

TEST_F(PortLeftAsFound, ALiveHolderIsNamed) {
    Sleeper live;
    const std::string comm = "/proc/" + std::to_string(live.Pid()) + "/comm";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(comm) == "sleep\n"; }, 5000)) << "sleep did not start";
    std::ofstream(lock) << live.Pid() << "\nminicom\nhost\n";
    EXPECT_FALSE(drv->Connect());
    EXPECT_EQ(drv->LastError().ownerPid, live.Pid());
    EXPECT_EQ(drv->LastError().ownerName, "sleep");  // the process itself, not the lock's claim
}

TEST_F(PortLeftAsFound, ARefusedOpenKeepsAnotherProgramsExclusiveFlag) {
    // Another program's flag: set through a descriptor of the test's own.
    const int other = open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0) << std::strerror(errno);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    const termios before = TtySettings(other);
    EXPECT_FALSE(drv->Connect());
    EXPECT_EQ(drv->LastError().reason, PortOpenError::Reason::Busy);
    EXPECT_FALSE(drv->Connect()) << "the second try got in: the flag was cleared";
    int exclusive = 0;
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    EXPECT_TRUE(SameTtySettings(TtySettings(other), before));
    ioctl(other, TIOCNXCL);
    close(other);
}

// A program killed with SIGKILL leaves the flag on a terminal whose other side
// stays open, with no lock file and no flock: the details say so, and how to
// clear it. (As root the open passes the flag and TIOCGEXCL finds it; as any
// other user the open itself is refused.)
TEST_F(PortLeftAsFound, AFlagLeftWithoutAHolderIsExplained) {
    const int gone = open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(gone, 0) << std::strerror(errno);
    ASSERT_EQ(ioctl(gone, TIOCEXCL), 0);
    close(gone);  // its holder has ended; the flag stays with the terminal
    EXPECT_FALSE(drv->Connect());
    EXPECT_EQ(drv->LastError().reason, PortOpenError::Reason::Busy);
    EXPECT_TRUE(drv->LastError().exclusiveFlagOnly);
    const std::string details = PortOpenErrorText(drv->LastError());
    EXPECT_NE(details.find("nessun programma ne tiene il file di lock"), std::string::npos) << details;
    EXPECT_NE(details.find("ricollegare"), std::string::npos) << details;
    // A holder with a live lock file is not called a left-over flag.
    Sleeper live;
    std::ofstream(lock) << live.Pid() << "\nminicom\nhost\n";
    EXPECT_FALSE(drv->Connect());
    EXPECT_FALSE(drv->LastError().exclusiveFlagOnly);
    const int clear = open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (clear >= 0) {
        ioctl(clear, TIOCNXCL);
        close(clear);
    }
}

TEST_F(PortLeftAsFound, TheDevicesOwnSettingsComeBackAtEveryClose) {
    const struct {
        const char* how;
        std::function<void()> close;
    } closes[] = {
        {"Disconnect", [&] { drv->Disconnect(); }},
        {"the component's end", [&] { drv.reset(); }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.how);
        if (!drv) Attach(peer.Path());
        SetUnusualSettings(peer.Master());
        const termios before = TtySettings(peer.Master());
        ASSERT_TRUE(drv->Connect());
        EXPECT_FALSE(SameTtySettings(TtySettings(peer.Master()), before));
        EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(TtySettings(peer.Master()))), B19200);
        EXPECT_TRUE(ExclusiveFlagSet(peer.Path()));
        c.close();
        EXPECT_TRUE(SameTtySettings(TtySettings(peer.Master()), before));
        EXPECT_FALSE(ExclusiveFlagSet(peer.Path()));
        EXPECT_FALSE(FileExists(lock));
    }
}

TEST_F(PortLeftAsFound, AnotherUsersDeadLockDoesNotBlockTheRest) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to leave a lock file of another user and to run as a third";
    constexpr uid_t kDeadUser = 4241, kUser = 4242;
    ASSERT_EQ(chmod(peer.Path().c_str(), 0666), 0);
    const auto leaveLock = [&](pid_t pid) {
        std::ofstream(lock) << "  " << pid << "\nminicom\nhost\n";
        ASSERT_EQ(chown(lock.c_str(), kDeadUser, kDeadUser), 0);
    };

    leaveLock(DeadPid());
    // Connected, still exclusive, and the other user's file left alone.
    EXPECT_EQ(ProbeAs(kUser, peer.Path()), "connected=1 reason=0 exclusive=1\n");
    struct stat st {};
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kDeadUser);

    // The same file naming a live holder still keeps the port.
    std::filesystem::remove(lock);
    Sleeper live;
    leaveLock(live.Pid());
    EXPECT_EQ(ProbeAs(kUser, peer.Path()),
              "connected=0 reason=" + std::to_string(static_cast<int>(PortOpenError::Reason::Busy)) +
                  " exclusive=0\n");
}

TEST_F(PortLeftAsFound, ADeviceTheUserMayNotOpenIsPermissionDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the component as a user the device refuses";
    ASSERT_EQ(chmod(peer.Path().c_str(), 0600), 0);
    const std::string probe = ProbeOutputAs(4242, peer.Path());
    EXPECT_EQ(probe.substr(0, probe.find('\n') + 1),
              "connected=0 reason=" + std::to_string(static_cast<int>(PortOpenError::Reason::PermissionDenied)) +
                  " exclusive=0\n");
    // Owned by root, its group may not read or write it: only an
    // administrator can help, and the advice never names the group root.
    EXPECT_NE(probe.find("proprietario root"), std::string::npos) << probe;
    EXPECT_NE(probe.find("rw-------"), std::string::npos) << probe;
    EXPECT_NE(probe.find("amministratore"), std::string::npos) << probe;
    EXPECT_EQ(probe.find("usermod"), std::string::npos) << probe;
}

namespace {
// The component connected through a link to the simulator, which then ends:
// the device is lost. Each OnReopenFailed is counted.
class LostDevice : public Component {
protected:
    void SetUp() override {
        Attach(link);
        drv->OnReopenFailed = [this](TObject* sender) {
            EXPECT_EQ(sender, drv.get());
            EXPECT_FALSE(drv->Connected());
            ++failures;
        };
        ASSERT_TRUE(drv->Connect());
        sim.Stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return drv->State() == TCommPortDriver::TState::Lost; }, 5000));
    }
    TempDir dir;
    const std::string link = dir / "com7";
    Simulator sim{link};
    int failures = 0;
};
}  // namespace

TEST_F(LostDevice, ComingBackHeldElsewhereEndsTheLinkOnce) {
    // Back, and taken by another program before the component looks again.
    sim.Start();
    PyHolder holder(link);
    ASSERT_TRUE(holder.Holding());
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures > 0; }, 10000));
    EXPECT_EQ(drv->State(), TCommPortDriver::TState::Closed);
    EXPECT_EQ(drv->LastError().reason, PortOpenError::Reason::Busy);
    QTest::qWait(1500);
    EXPECT_EQ(failures, 1);
}

// Back at its path, but not a device that opens (here a plain file): a few
// tries, then the component gives up and says so once, closed.
TEST_F(LostDevice, ComingBackUnusableIsGivenUpAfterItsTries) {
    std::ofstream(dir / "plain") << "x";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(dir / "plain", link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures > 0; },
                          (TCommPortDriver::kReopenAttempts + 4) * TCommPortDriver::kReopenDelayMs));
    EXPECT_EQ(drv->LastError().reason, PortOpenError::Reason::NotSerial);
    EXPECT_FALSE(drv->Connected());
    QTest::qWait(3 * TCommPortDriver::kReopenDelayMs);
    EXPECT_EQ(failures, 1) << "said more than once";
}
