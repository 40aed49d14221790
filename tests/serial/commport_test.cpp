// The serial component alone, against pseudo-terminals.
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "component_fixture.h"

TEST_F(ComponentOnPty, ConnectAppliesRaw8N1At19200WithoutHandshakeAndLaterSettingsAtOnce) {
    ASSERT_TRUE(drv->Connect());
    EXPECT_TRUE(drv->Connected());
    termios t{};
    ASSERT_EQ(tcgetattr(peer.Master(), &t), 0);  // a pty master reports its terminal's settings
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    // Already open: true, nothing changes; a new name is ignored while open.
    drv->SetPortName("\\\\.\\COM9");
    EXPECT_TRUE(drv->Connect());
    EXPECT_EQ(drv->PortName(), "\\\\.\\COM7");

    drv->SetBaudRateValue(9600);
    drv->SetParity(ptODD);
    ASSERT_EQ(tcgetattr(peer.Master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    // A pty keeps PARENB off whatever it is told; the odd flag shows the request.
    EXPECT_EQ(t.c_cflag & PARODD, static_cast<tcflag_t>(PARODD));
}

TEST_F(ComponentOnPty, EveryByteValuePassesUnchangedBothWays) {
    std::string all;
    for (int i = 0; i < 512; ++i) all.push_back(static_cast<char>(i & 0xFF));
    ASSERT_TRUE(drv->Connect());
    EXPECT_EQ(drv->SendData(all.data(), static_cast<unsigned>(all.size())), all.size());
    std::string out;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (out += peer.ReadAvailable()).size() >= all.size(); }, 10000));
    EXPECT_EQ(out, all);
    peer.WriteAll(all);
    ASSERT_TRUE(ReceiveUntil(all.size()));
    EXPECT_EQ(Received(), all);
}

TEST_F(ComponentOnPty, BytesQueuedBeforeTheOpenAreNeverDelivered) {
    peer.WriteAll("stale bytes sent before anyone listened\r");
    ASSERT_TRUE(drv->Connect());
    QTest::qWait(200);
    peer.WriteAll("fresh");
    ASSERT_TRUE(ReceiveUntil(5));
    QTest::qWait(100);
    EXPECT_EQ(Received(), "fresh");
}

TEST_F(ComponentOnPty, ChunksStayWithinTheBufferAndNothingIsLostWhenMoreIsQueued) {
    std::string pattern;
    for (int i = 0; i < 20000; ++i) pattern.push_back(static_cast<char>('A' + (i * 7) % 53));
    ASSERT_TRUE(drv->Connect());
    // Queue more than one buffer before the component gets a chance to poll.
    const std::size_t first = peer.WriteSome(pattern);
    ASSERT_GT(first, 2 * TCommPortDriver::kInBufSize);
    peer.WriteAll(pattern.substr(first));
    ASSERT_TRUE(ReceiveUntil(pattern.size(), 30000));
    EXPECT_EQ(Received(), pattern);
    std::size_t largest = 0;
    for (const auto& c : chunks) {
        EXPECT_GE(c.size(), 1u);
        EXPECT_LE(c.size(), TCommPortDriver::kInBufSize);
        largest = std::max(largest, c.size());
    }
    EXPECT_EQ(largest, TCommPortDriver::kInBufSize);
}

TEST_F(ComponentOnPty, AfterDisconnectNoReceiveEventArrivesAndNothingIsWritten) {
    ASSERT_TRUE(drv->Connect());
    peer.WriteAll("on its way");
    drv->Disconnect();
    QTest::qWait(300);
    EXPECT_TRUE(chunks.empty());
    EXPECT_FALSE(drv->Connected());
    EXPECT_EQ(drv->SendData(kRequest.data(), 9), 0u);
    drv->Disconnect();  // closed: nothing happens
    EXPECT_FALSE(drv->Connected());
}

TEST_F(ComponentOnPty, SendDataGivesUpAfterHalfASecondWithoutProgress) {
    ASSERT_TRUE(drv->Connect());
    // The peer never reads: the terminal's queue fills up.
    const std::string big(1 << 20, 'x');
    auto t0 = Clock::now();
    const unsigned sent = drv->SendData(big.data(), static_cast<unsigned>(big.size()));
    const int firstMs = MsSince(t0);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, big.size());
    t0 = Clock::now();
    EXPECT_EQ(drv->SendData(kRequest.data(), 9), 0u);
    const int secondMs = MsSince(t0);
    std::printf("[ figures  ] blocked write: %u bytes then gave up after %d ms; next request gave up after %d ms\n",
                sent, firstMs, secondMs);
    EXPECT_GE(secondMs, 450);  // it did wait for room, as long as the give-up time
    EXPECT_TRUE(drv->Connected());
    // Once the peer drains the queue, writing goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.ReadAvailable().empty(); }, 5000));
    EXPECT_EQ(drv->SendData(kRequest.data(), 9), 9u);
}

TEST_F(ComponentOnPty, ANameThatLeadsNowhereFailsAndLeavesItClosed) {
    setenv("OSTREL_COM7", "/nonexistent/ostrel-port", 1);
    EXPECT_FALSE(drv->Connect());
    EXPECT_FALSE(drv->Connected());
    EXPECT_EQ(drv->LastError().reason, PortOpenError::Reason::NoDevice);
    // Not a terminal: the settings are refused, the device is closed again.
    TempDir dir;
    std::ofstream(dir / "plain") << "x";
    setenv("OSTREL_COM7", (dir / "plain").c_str(), 1);
    EXPECT_FALSE(drv->Connect());
    EXPECT_EQ(drv->LastError().reason, PortOpenError::Reason::NotSerial);
    EXPECT_EQ(drv->LastError().device, dir / "plain");
    EXPECT_FALSE(FileExists(LockPathOf(dir / "plain")));
    setenv("OSTREL_COM7", peer.Path().c_str(), 1);
    EXPECT_TRUE(drv->Connect());
}

TEST_F(ComponentOnPty, ExclusiveAgainstAFlockHolder) {
    {
        PyHolder holder(peer.Path());
        ASSERT_TRUE(holder.Holding());
        EXPECT_FALSE(drv->Connect());
        EXPECT_FALSE(drv->Connected());
    }
    ASSERT_TRUE(drv->Connect());
    EXPECT_FALSE(PyCanOpenExclusive(peer.Path()));
    drv->Disconnect();
    EXPECT_TRUE(PyCanOpenExclusive(peer.Path()));
}

TEST_F(ComponentOnPty, ExclusiveAgainstALockFileHolderAndPastAStaleLockFile) {
    const std::string lock = LockPathOf(peer.Path());
    {
        Sleeper owner;
        std::ofstream(lock) << owner.Pid() << "\nminicom\nhost\n";
        EXPECT_FALSE(drv->Connect());
        EXPECT_TRUE(FileExists(lock)) << "somebody else's lock file was removed";
    }
    // Its owner is gone: the lock is stale and taken over.
    std::ofstream(lock) << "  " << DeadPid() << "\nminicom\nhost\n";
    ASSERT_TRUE(drv->Connect());
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(ReadFile(lock).substr(0, 11), expected);
    drv->Disconnect();
    EXPECT_FALSE(FileExists(lock));
}

TEST_F(ComponentOnPty, WhileConnectedOthersAreKeptOut) {
    ASSERT_TRUE(drv->Connect());
    EXPECT_TRUE(FileExists(LockPathOf(peer.Path())));
    EXPECT_FALSE(PyCanOpenExclusive(peer.Path()));
    // A plain open: refused for ordinary users; the exclusive flag does not
    // bind root, who gets in but sees the port marked exclusive.
    const int fd = open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int openError = errno;
    if (geteuid() == 0) {
        ASSERT_GE(fd, 0) << std::strerror(openError);
        int exclusive = 0;
        EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0);
        close(fd);
    } else {
        EXPECT_LT(fd, 0);
        EXPECT_EQ(openError, EBUSY);
    }
    drv.reset();  // destruction closes the device
    EXPECT_FALSE(FileExists(LockPathOf(peer.Path())));
    EXPECT_TRUE(PyCanOpenExclusive(peer.Path()));
}

TEST_F(Component, DeviceVanishingMidStreamThenComingBack) {
    TempDir dir;
    const std::string link = dir / "com7";
    Simulator sim(link, {"--flood", "--noise", "--seed", "7"});
    Attach(link);
    ASSERT_TRUE(drv->Connect());
    ASSERT_TRUE(ReceiveUntil(500));

    sim.Stop();
    QTest::qWait(300);
    EXPECT_TRUE(drv->Connected());
    auto t0 = Clock::now();
    EXPECT_EQ(drv->SendData(kRequest.data(), 9), 0u);
    std::printf("[ figures  ] write while the device is gone returned after %d ms\n", MsSince(t0));

    const double cpu0 = ProcessCpuSeconds();
    t0 = Clock::now();
    IdleFor(2000);
    const double cpu = ProcessCpuSeconds() - cpu0;
    std::printf("[ figures  ] device gone: %.3f s CPU in %.2f s of wall time\n", cpu, MsSince(t0) / 1000.0);
    EXPECT_LT(cpu, 0.05) << "a device that is gone costs more than a few ms of CPU in 2 s";

    // Back at the same path: reopened by itself, queued input discarded.
    Simulator again(link, {"--log", dir / "requests.log"});
    chunks.clear();
    const bool answered = QTest::qWaitFor(
        [&] {
            drv->SendData(kRequest.data(), 9);
            QTest::qWait(100);
            return Received().find("\r") != std::string::npos;
        },
        15000);
    EXPECT_TRUE(answered);
    EXPECT_EQ(Received().substr(0, 1), "{");
    EXPECT_EQ(LoggedBytes(dir / "requests.log").substr(0, 9), kRequest);

    drv->Disconnect();
    EXPECT_FALSE(drv->Connected());
    ASSERT_TRUE(drv->Connect());
    chunks.clear();
    drv->SendData(kRequest.data(), 9);
    EXPECT_TRUE(ReceiveUntil(45));
}

TEST_F(Component, DisconnectWhileTheDeviceIsGoneAndConnectOnceItIsBack) {
    TempDir dir;
    const std::string link = dir / "com7";
    Simulator sim(link);
    Attach(link);
    ASSERT_TRUE(drv->Connect());
    sim.Stop();
    QTest::qWait(700);
    drv->Disconnect();
    EXPECT_FALSE(drv->Connected());
    EXPECT_FALSE(drv->Connect());  // nothing at the path
    sim.Start();
    ASSERT_TRUE(drv->Connect());
    drv->SendData(kRequest.data(), 9);
    EXPECT_TRUE(ReceiveUntil(45));
}

// With a chunk end, what ends with it goes out as soon as it is read; the rest
// waits for more, at most the polling delay from its first byte.
TEST_F(ComponentOnPty, WithAChunkEndWholeLinesGoOutAsTheyComeAndTheRestAfterTheDelay) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;  // each written once the one before is read or delivered
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"a whole answer", {"{F00RDD!001 045.10 %RH\r"}, {"{F00RDD!001 045.10 %RH\r"}},
        {"a line in two pieces", {"{F00RDD!0", "01 045.10 %RH\r"}, {"{F00RDD!001 045.10 %RH\r"}},
        {"two lines, one after the other", {">21.5\r", ">21.6\r"}, {">21.5\r", ">21.6\r"}},
        {"a piece with no end", {"noise"}, {"noise"}},
    };
    peer.WatchInput();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunks.clear();
        drv->SetChunkEnd('\r');
        ASSERT_TRUE(drv->Connect());
        std::size_t sent = 0;
        const Clock::time_point first = Clock::now();
        int lastArrivedMs = 0;
        for (const std::string& w : c.writes) {
            peer.WriteAll(w);
            sent += w.size();
            // Read before the next piece comes: the two are never one read.
            ASSERT_TRUE(peer.Arrived(5000));
            lastArrivedMs = MsSince(first);
            ASSERT_TRUE(QTest::qWaitFor([&] { return peer.Unread() == 0; }, 5000));
        }
        ASSERT_TRUE(ReceiveUntil(sent));
        // A machine so loaded that the next piece came after the delay may
        // rightly have sent the first on its own.
        if (lastArrivedMs < TCommPortDriver::kPollingDelayMs * 3 / 4) {
            EXPECT_EQ(chunks, c.chunks);
        } else {
            std::string expected;
            for (const auto& chunk : c.chunks) expected += chunk;
            EXPECT_EQ(Received(), expected) << "pieces " << lastArrivedMs << " ms apart";
        }
        drv->Disconnect();
    }
}

TEST_F(ComponentOnPty, WithAChunkEndALongRunWithoutItGoesOutAFullBufferAtATime) {
    drv->SetChunkEnd('\r');
    ASSERT_TRUE(drv->Connect());
    const std::string run(3 * TCommPortDriver::kInBufSize + 100, 'x');
    peer.WriteAll(run + "\r");
    ASSERT_TRUE(ReceiveUntil(run.size() + 1));
    EXPECT_EQ(Received(), run + "\r");
    for (const auto& chunk : chunks) EXPECT_LE(chunk.size(), TCommPortDriver::kInBufSize);
}

namespace {
// Times the device woke the component (its notifier's activations).
class DeviceWakes : public QObject {
public:
    explicit DeviceWakes(TCommPortDriver* drv) {
        for (QSocketNotifier* n : drv->findChildren<QSocketNotifier*>()) n->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::SockAct) ++count;
        return false;
    }
};

// Voluntary context switches of this thread: how often it slept and woke.
long ThreadWakeUps() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}
}  // namespace

// While bytes keep coming, each chunk is read one polling delay after the
// last without the device waking the component for it; once they stop, the
// component waits on the device again, and an idle line wakes nobody.
TEST_F(ComponentOnPty, AStreamIsReadOnceADelayAndAnIdleLineWakesNobody) {
    ASSERT_TRUE(drv->Connect());
    DeviceWakes wakes(drv.get());
    // A second of bytes at about the line rate: ten every five milliseconds.
    QTimer writer;
    int written = 0;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        peer.WriteAll("0123456789");
        written += 10;
    });
    writer.start(5);
    QTest::qWait(1000);
    writer.stop();
    ASSERT_TRUE(ReceiveUntil(static_cast<std::size_t>(written)));
    EXPECT_GE(chunks.size(), 10u);
    EXPECT_LE(wakes.count, 3) << "the device woke the component " << wakes.count << " times for " << chunks.size()
                              << " chunks of a stream";
    for (const auto& c : chunks) EXPECT_LE(c.size(), TCommPortDriver::kInBufSize);

    // Idle: a second without any wake-up but the one that ends it.
    QTest::qWait(200);
    const long before = ThreadWakeUps();
    QEventLoop idle;
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    idle.exec();
    const long slept = ThreadWakeUps() - before;
    ASSERT_GE(before, 0) << "no /proc/thread-self/status";
    EXPECT_LE(slept, 3) << "an idle line woke the thread " << slept << " times in a second";

    // A byte after the pause is still delivered, by the device waking us.
    const int woken = wakes.count;
    const std::size_t had = Received().size();
    peer.WriteAll("x");
    ASSERT_TRUE(ReceiveUntil(had + 1, 2000));
    EXPECT_EQ(wakes.count, woken + 1);
}
