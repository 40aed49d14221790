// The link on real pseudo-terminals, reached through a link of the test's as
// an adapter is through its by-id name: where it stands through an open that
// fails, a device lost and back, a device back but held by someone else; the
// request that goes out; silence counted from the last answer across a loss.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io/link.h"

namespace fs = std::filesystem;

namespace {
// One for the program, never destroyed: Qt's own statics may be gone by then.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "io_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done`, for at most `ms`.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A pseudo-terminal plugged in at `path` (a symbolic link to its far side),
// and unplugged: the link removed and the terminal hung up.
class Device {
public:
    explicit Device(fs::path path) : path_(std::move(path)) {}
    ~Device() { Unplug(); }
    void Plug() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        fs::remove(path_);
        fs::create_symlink(ptsname(master_), path_);
    }
    void Unplug() {
        if (held_ >= 0) close(held_);
        held_ = -1;
        if (master_ >= 0) close(master_);
        master_ = -1;
        fs::remove(path_);
    }
    // Another program's hold on the far side (flock, as pyserial's exclusive open).
    void Hold() {
        held_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(held_, 0);
        ASSERT_EQ(flock(held_, LOCK_EX | LOCK_NB), 0);
    }
    void Release() {
        close(held_);
        held_ = -1;
    }
    void Write(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    std::string Read() {
        std::string all;
        char buf[256];
        for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
        return all;
    }
    std::string Path() const { return path_.string(); }

private:
    fs::path path_;
    int master_ = -1;
    int held_ = -1;
};

class Link : public ::testing::Test {
protected:
    Link() : dir_(fs::temp_directory_path() / ("ostrel-link-" + std::to_string(getpid()))), device_(dir_ / "adapter") {
        App();
        fs::create_directories(dir_);
        link_.OnStateChange = [this](TLink::TState previous) { changes_.push_back({previous, link_.State()}); };
        link_.OnReopenFailed = [this] { ++reopenFailures_; };
        TSink sink;
        sink.OnSilence = [this](std::int64_t ms) { silentMs_ = ms; };
        sink.OnMeasurement = [this](const Reading&) { ++measurements_; };
        pipeline_.SetSink(TSinkSlot::Record, std::move(sink));
        port_.OnReceiveData = [this](TObject*, const void* data, std::uint32_t size) {
            pipeline_.Bytes(static_cast<const std::uint8_t*>(data), size);
        };
    }
    ~Link() override {
        link_.Close();
        device_.Unplug();
        fs::remove_all(dir_);
    }
    using S = TLink::TState;
    struct Change {
        S from, to;
        bool operator==(const Change&) const = default;
    };

    std::int64_t now_ = 1000000;
    fs::path dir_;
    Device device_;
    TPipeline pipeline_{[this] { return now_; }};
    TCommPortDriver port_{nullptr};
    TLink link_{nullptr, port_, pipeline_, [this] { return now_; }};
    std::vector<Change> changes_;
    int reopenFailures_ = 0;
    int measurements_ = 0;
    std::int64_t silentMs_ = -1;
};
}  // namespace

TEST_F(Link, AnOpenThatFailsIsTriedAtEachRequestOnlyWhenAskedTo) {
    RequestFrameBytes frame = kInitialRequestFrame;
    EXPECT_FALSE(link_.Open(device_.Path()));
    EXPECT_EQ(link_.State(), S::Closed) << "without keeping on trying, a failed open leaves the link closed";
    EXPECT_TRUE(changes_.empty());

    link_.SetKeepTrying(true);
    EXPECT_FALSE(link_.Open(device_.Path()));
    EXPECT_EQ(link_.State(), S::Opening);
    EXPECT_FALSE(link_.Request(frame)) << "no device, no request";
    EXPECT_FALSE(link_.Up());

    device_.Plug();
    EXPECT_FALSE(link_.Request(frame)) << "the request that opens the port sends nothing";
    EXPECT_EQ(link_.State(), S::Open);
    EXPECT_EQ(changes_, (std::vector<Change>{{S::Closed, S::Opening}, {S::Opening, S::Open}}));
    const auto echo = link_.Request(frame);
    ASSERT_TRUE(echo);
    EXPECT_EQ(*echo, kSentRequest.substr(0, 7) + kSentRequest[7] + "\r") << "the frame up to its first zero byte";
    EXPECT_EQ(frame, kSentRequestFrame) << "the checksum is set in the frame";
    EXPECT_TRUE(WaitFor([&] { return device_.Read() == kSentRequest; }));

    link_.Close();
    EXPECT_EQ(link_.State(), S::Closed);
    EXPECT_FALSE(port_.Connected());
}

// Unplugged and plugged back while polling: the link says Lost, sends and
// echoes nothing, comes back Open by itself, and silence still counts from
// the last answer (a loss is no new start).
TEST_F(Link, ADeviceLostAndBackKeepsCountingSilenceFromTheLastAnswer) {
    device_.Plug();
    ASSERT_TRUE(link_.Open(device_.Path()));
    link_.StartPolling(1000);
    device_.Write("{F00RDD!001 045.00 %RH 000 T +21.00 oC 000 ?\r");
    ASSERT_TRUE(WaitFor([&] { return measurements_ == 1; }));

    device_.Unplug();
    ASSERT_TRUE(WaitFor([&] { return link_.State() == S::Lost; }));
    RequestFrameBytes frame = kInitialRequestFrame;
    EXPECT_FALSE(link_.Request(frame)) << "an echo would say a request went out";
    EXPECT_TRUE(link_.Wanted());

    now_ += 2000;
    device_.Plug();
    ASSERT_TRUE(WaitFor([&] { return link_.State() == S::Open; }));
    EXPECT_EQ(changes_, (std::vector<Change>{{S::Closed, S::Open}, {S::Open, S::Lost}, {S::Lost, S::Open}}));
    now_ += 2000;
    link_.Look();
    EXPECT_EQ(silentMs_, 4000) << "the silence started again when the device came back";
    EXPECT_TRUE(link_.Request(frame));
    EXPECT_TRUE(WaitFor([&] { return device_.Read() == kSentRequest; }));
}

// Back, but another program holds it: the window gives up the link, the
// logger goes on trying and has it once it is free.
TEST_F(Link, ADeviceBackButHeldElsewhereClosesTheLinkOrIsTriedAgain) {
    for (const bool keepTrying : {false, true}) {
        SCOPED_TRACE(keepTrying ? "keeping on trying" : "giving up");
        changes_.clear();
        reopenFailures_ = 0;
        link_.SetKeepTrying(keepTrying);
        device_.Plug();
        ASSERT_TRUE(link_.Open(device_.Path()));
        link_.StartPolling(1000);
        device_.Unplug();
        ASSERT_TRUE(WaitFor([&] { return link_.State() == S::Lost; }));
        device_.Plug();
        device_.Hold();
        ASSERT_TRUE(WaitFor([&] { return reopenFailures_ == 1; }));
        EXPECT_EQ(link_.State(), keepTrying ? S::Opening : S::Closed);
        EXPECT_EQ(link_.Polling(), keepTrying);
        RequestFrameBytes frame = kInitialRequestFrame;
        link_.Request(frame);
        EXPECT_EQ(link_.State(), keepTrying ? S::Opening : S::Closed) << "opened while held";
        device_.Release();
        if (keepTrying) {
            link_.Request(frame);
            EXPECT_EQ(link_.State(), S::Open);
        }
        link_.Close();
        device_.Unplug();
    }
}
