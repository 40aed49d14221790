// The MQTT publisher in this process against brokers that are down, slow
// (take the connection and answer nothing), refusing, or stalled: stopping
// never waits on the event loop, nothing reaches a stopped or deleted
// publisher, and a stopped one starts again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broker_support.h"
#include "core/clock.h"
#include "io/mqtt_publisher.h"
#include "program_support.h"
#include "serial/link_support.h"
#include "support/event_count.h"

namespace {
// Runs the event loop until `done`, for at most `ms`.
bool Pump(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        SleepMs(5);
    }
    return true;
}

// A loopback listener that takes connections and then either holds them
// without a word (keeping what the first one sent), closes each at once, or
// accepts each (MQTT 5's CONNACK) and soon ends it as a broker does when
// another client takes the session over (DISCONNECT, reason 0x8E).
class FakeBroker {
public:
    enum class Kind { Silent, Closing, TakingOver };
    explicit FakeBroker(Kind kind) : kind_(kind) {
        fd_ = BindLoopback(port_);
        listen(fd_, 16);
        thread_ = std::thread([this] {
            while (!stop_) {
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) break;
                if (kind_ == Kind::Closing) {
                    close(c);
                    continue;
                }
                if (kind_ == Kind::TakingOver) {
                    char bytes[512];
                    if (recv(c, bytes, sizeof bytes, 0) > 0) {
                        const char connack[] = {0x20, 0x03, 0x00, 0x00, 0x00};
                        const char takenOver[] = {static_cast<char>(0xE0), 0x01, static_cast<char>(0x8E)};
                        send(c, connack, sizeof connack, MSG_NOSIGNAL);
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a session, briefly
                        send(c, takenOver, sizeof takenOver, MSG_NOSIGNAL);
                    }
                    close(c);
                    continue;
                }
                held_.push_back(c);
                if (held_.size() == 1) {
                    char bytes[512];
                    const ssize_t n = recv(c, bytes, sizeof bytes, 0);
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (n > 0) first_.assign(bytes, static_cast<std::size_t>(n));
                }
            }
        });
    }
    ~FakeBroker() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        for (int c : held_) close(c);
    }
    int Port() const { return port_; }
    std::string FirstBytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_;
    }

private:
    Kind kind_;
    mutable std::mutex mutex_;
    std::string first_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

MqttSettings SettingsFor(const std::string& url, const std::string& node) {
    std::string why;
    MqttSettings s;
    s.url = *ParseMqttUrl(url, why);
    s.node = node;
    s.clientId = "ostrel-test-" + node;
    return s;
}

Reading ReadingAt(std::int64_t when, double t) {
    Reading r;
    r.when = when;
    r.temperature = t;
    r.humidity = 40;
    return r;
}

struct Watched {
    std::unique_ptr<TMqttPublisher> publisher;
    std::vector<std::string> events;
};

std::unique_ptr<Watched> Make(const MqttSettings& settings) {
    auto w = std::make_unique<Watched>();
    w->publisher = std::make_unique<TMqttPublisher>(nullptr, settings, "test");
    w->publisher->OnEvent = [raw = w.get()](TObject*, const std::string& line) { raw->events.push_back(line); };
    return w;
}

// Stops and waits for the goodbye while the test's broker still runs: a
// client ended after its broker went away keeps its unsent goodbye in
// libpaho-mqtt3as 1.3.12, which the leak checker would count.
void StopWhileTheBrokerRuns(Watched& w) {
    w.publisher->Stop();
    EXPECT_TRUE(TMqttPublisher::WaitStopped(10000));
}

bool Said(const Watched& w, const std::string& part) {
    for (const std::string& e : w.events)
        if (e.find(part) != std::string::npos) return true;
    return false;
}

class Publisher : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"mosquitto", "mosquitto_sub", "mosquitto_pub"})
            if (OnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed; scripts/bootstrap installs it";
    }
    void TearDown() override {
        // Every stopped client has said goodbye and is gone.
        EXPECT_TRUE(TMqttPublisher::WaitStopped(10000));
    }
    TempDir dir;
};
}  // namespace

TEST_F(Publisher, StopsAndIsDeletedWhileTheBrokerIsDownSlowOrRefusing) {
    FakeBroker silent(FakeBroker::Kind::Silent), closing(FakeBroker::Kind::Closing);
    const int refusingPort = FreePort();
    Broker refusing(dir / "", refusingPort, "allow_anonymous false\n");
    const struct {
        const char* name;
        std::string url;
        const char* said;  // what the first failure says, "" while the attempt hangs
    } cases[] = {
        {"down", "mqtt://127.0.0.1:" + std::to_string(FreePort()), "unreachable"},
        {"slow", "mqtt://127.0.0.1:" + std::to_string(silent.Port()), ""},
        {"refusing", "mqtt://127.0.0.1:" + std::to_string(refusingPort), "not authorised"},
        // The failed handshake is told apart from a broker that is down on a
        // thread of its own, whose answer may come after the stop.
        {"closing TLS", "mqtts://127.0.0.1:" + std::to_string(closing.Port()), "refused us: TLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = Make(SettingsFor(c.url, "down"));
        w->publisher->Start();
        w->publisher->Publish(ReadingAt(NowMs(), 20));
        if (*c.said != '\0') {
            ASSERT_TRUE(Pump([&] { return Said(*w, c.said); }, 15000)) << (w->events.empty() ? "" : w->events.back());
        } else {
            EXPECT_FALSE(Pump([&] { return w->publisher->State() != TMqttPublisher::TState::Connecting; }, 500));
        }
        // Stopped in every state, started again and stopped, then gone while
        // the library may still be calling back.
        w->publisher->Stop();
        EXPECT_EQ(w->publisher->State(), TMqttPublisher::TState::Stopped);
        w->publisher->Start();
        w->publisher->Stop();
        const std::size_t said = w->events.size();
        Pump([] { return false; }, 300);
        EXPECT_EQ(w->events.size(), said) << "an event after Stop: " << w->events.back();
        w->publisher->Start();
        w->publisher.reset();
        Pump([] { return false; }, 300);
    }
}

TEST_F(Publisher, AStoppedPublisherStartsAgainAndDelivers) {
    const int port = FreePort();
    auto w = Make(SettingsFor("mqtt://127.0.0.1:" + std::to_string(port), "again"));
    w->publisher->Start();
    w->publisher->Stop();
    w->publisher->Start();  // against a broker that is not there yet
    Broker broker(dir / "", port);
    Subscriber sub(dir / "", port);
    ASSERT_TRUE(Pump([&] { return w->publisher->State() == TMqttPublisher::TState::Connected; }, 15000))
        << (w->events.empty() ? "no event" : w->events.back());
    ASSERT_TRUE(Pump([&] { return sub.Last("ostrel/again/status") == "online"; }, 15000));  // subscribed
    w->publisher->Publish(ReadingAt(NowMs(), 21.5));
    ASSERT_TRUE(Pump([&] { return !sub.On("ostrel/again/measurements").empty(); }, 10000));
    EXPECT_NE(sub.Last("ostrel/again/measurements").find("\"temperature\":21.5"), std::string::npos);
    EXPECT_EQ(sub.Last("ostrel/again/status"), "online");
    StopWhileTheBrokerRuns(*w);
}

TEST_F(Publisher, StopDoesNotWaitForAStalledBrokerButStillSaysOffline) {
    const int port = FreePort();
    Broker broker(dir / "", port);
    Subscriber sub(dir / "", port);
    auto w = Make(SettingsFor(broker.Url(), "stalled"));
    w->publisher->Start();
    ASSERT_TRUE(Pump([&] { return sub.Last("ostrel/stalled/status") == "online"; }, 15000));
    broker.Pause();
    w->publisher->Stop();
    // Returned while the goodbye still waits for the broker.
    EXPECT_EQ(TMqttPublisher::Stopping(), 1);
    w->publisher.reset();
    broker.Resume();
    EXPECT_TRUE(TMqttPublisher::WaitStopped(10000));
    EXPECT_TRUE(WaitUntil([&] { return sub.Last("ostrel/stalled/status") == "offline"; }, 10000));
}

TEST_F(Publisher, AFloodOfHomeAssistantOnlineSendsTheConfigsOnlyAFewTimes) {
    const int port = FreePort();
    Broker broker(dir / "", port);
    Subscriber sub(dir / "", port);
    MqttSettings settings = SettingsFor(broker.Url(), "flood");
    settings.discoveryPrefix = "homeassistant";
    auto w = Make(settings);
    w->publisher->Start();
    const std::string config = "homeassistant/sensor/flood/temperature/config";
    ASSERT_TRUE(Pump([&] { return sub.On(config).size() == 1; }, 15000));
    QElapsedTimer took;
    took.start();
    Child flood({"/bin/sh", "-c",
                 "yes online | head -n 20000 | " + OnPath("mosquitto_pub") + " -p " + std::to_string(port) +
                     " -t homeassistant/status -l"},
                {}, dir / "flood.log");
    ASSERT_TRUE(Pump([&] { return flood.WaitFor(0).has_value(); }, 60000));
    // The readings go on while the flood is handled.
    for (int i = 0; i < 5; ++i) w->publisher->Publish(ReadingAt(NowMs() + i, 20 + i));
    ASSERT_TRUE(Pump([&] { return sub.On("ostrel/flood/measurements").size() == 5; }, 20000));
    // The last "online" is answered, once more at most, within the gap.
    Pump([] { return false; }, static_cast<int>(TMqttPublisher::kDiscoveryGapMs) + 1000);
    const std::size_t allowed = 2 + static_cast<std::size_t>(took.elapsed() / TMqttPublisher::kDiscoveryGapMs) + 1;
    EXPECT_GE(sub.On(config).size(), 2u);
    EXPECT_LE(sub.On(config).size(), allowed);
    StopWhileTheBrokerRuns(*w);
}

TEST_F(Publisher, ReachesABrokerOnTheIpv6Loopback) {
    if (ReadFile("/proc/net/if_inet6").find("00000000000000000000000000000001") == std::string::npos)
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    const int port6 = FreePort();
    Broker broker(dir / "", FreePort(), "allow_anonymous true\nlistener " + std::to_string(port6) + " ::1\n");
    Subscriber sub(dir / "", broker.Port());
    auto w = Make(SettingsFor("mqtt://[::1]:" + std::to_string(port6), "six"));
    w->publisher->Start();
    ASSERT_TRUE(Pump([&] { return w->publisher->State() == TMqttPublisher::TState::Connected; }, 15000))
        << (w->events.empty() ? "no event" : w->events.back());
    // The retained "online" reaches the subscriber once it has subscribed:
    // a measurement published before that would pass it by.
    ASSERT_TRUE(Pump([&] { return !sub.On("ostrel/six/status").empty(); }, 15000));
    w->publisher->Publish(ReadingAt(NowMs(), 19.25));
    EXPECT_TRUE(Pump([&] { return !sub.On("ostrel/six/state").empty(); }, 10000));
    StopWhileTheBrokerRuns(*w);
}

// The connect is MQTT 5 and tells the broker the largest packet we take, so
// that a broker never sends us more.
TEST_F(Publisher, TheConnectAnnouncesTheLargestPacketItTakes) {
    FakeBroker silent(FakeBroker::Kind::Silent);
    auto w = Make(SettingsFor("mqtt://127.0.0.1:" + std::to_string(silent.Port()), "small"));
    w->publisher->Start();
    ASSERT_TRUE(Pump([&] { return silent.FirstBytes().size() > 12; }, 10000));
    const std::string connect = silent.FirstBytes();
    EXPECT_EQ(static_cast<unsigned char>(connect[0]), 0x10) << "a CONNECT";
    EXPECT_NE(connect.find(std::string("MQTT\x05", 5)), std::string::npos) << "protocol level 5";
    const int limit = TMqttPublisher::kMaxPacketBytes;
    const std::string property{'\x27', static_cast<char>(limit >> 24), static_cast<char>((limit >> 16) & 0xFF),
                               static_cast<char>((limit >> 8) & 0xFF), static_cast<char>(limit & 0xFF)};
    EXPECT_NE(connect.find(property), std::string::npos) << "Maximum Packet Size";
    w->publisher->Stop();
}

// A broker that ends our session because another client took it over says
// so, and that is said once however often it happens; a broker that closes
// sessions without a reason is never taken to mean that.
TEST_F(Publisher, ASessionTakenOverIsSaidOnlyWhenTheBrokerSaysSo) {
    FakeBroker takingOver(FakeBroker::Kind::TakingOver);
    auto w = Make(SettingsFor("mqtt://127.0.0.1:" + std::to_string(takingOver.Port()), "twin"));
    w->publisher->Start();
    int lost = 0;
    ASSERT_TRUE(Pump(
        [&] {
            lost = static_cast<int>(std::count_if(w->events.begin(), w->events.end(), [](const std::string& e) {
                return e.find(" lost: ") != std::string::npos;
            }));
            return lost >= 3;
        },
        30000))
        << (w->events.empty() ? "no event" : w->events.back());
    const auto said = std::count_if(w->events.begin(), w->events.end(), [](const std::string& e) {
        return e.find("the broker says another client connected as ostrel-test-twin and took our session over") !=
               std::string::npos;
    });
    EXPECT_EQ(said, 1) << lost << " sessions ended";
    EXPECT_TRUE(Said(*w, "Session taken over")) << "the broker's reason in the line that says the session ended";
    w->publisher->Stop();
}

// A broker that keeps the connection but acknowledges nothing is said once the
// message in flight has waited its time, and said again when it acknowledges.
TEST_F(Publisher, ABrokerThatAcknowledgesNothingIsSaidAndItsReturnToo) {
    const int port = FreePort();
    Broker broker(dir / "", port);
    auto w = Make(SettingsFor(broker.Url(), "mute"));
    w->publisher->Start();
    ASSERT_TRUE(Pump([&] { return w->publisher->State() == TMqttPublisher::TState::Connected; }, 15000));
    broker.Pause();
    // One measurement a second, as the logger takes them.
    std::int64_t last = 0;
    const bool said = Pump(
        [&] {
            if (NowMs() - last >= 1000) {
                last = NowMs();
                w->publisher->Publish(ReadingAt(last, 20));
            }
            return Said(*w, "has not acknowledged a measurement");
        },
        40000);
    broker.Resume();
    ASSERT_TRUE(said) << (w->events.empty() ? "no event" : w->events.back());
    EXPECT_TRUE(Pump([&] { return Said(*w, "acknowledges again"); }, 20000))
        << (w->events.empty() ? "no event" : w->events.back());
    StopWhileTheBrokerRuns(*w);
}

// The broker's receipt for a measurement with nothing behind it waits for the
// next measurement instead of waking the event loop; while measurements wait
// behind the one in flight, each receipt moves the queue on at once.
TEST_F(Publisher, AReceiptWakesTheLoopOnlyWhenMeasurementsWaitBehindIt) {
    const int port = FreePort();
    Broker broker(dir / "", port);
    Subscriber sub(dir / "", port);
    auto w = Make(SettingsFor(broker.Url(), "receipts"));
    w->publisher->Start();
    ASSERT_TRUE(Pump([&] { return sub.Last("ostrel/receipts/status") == "online"; }, 15000));
    const auto states = [&] { return sub.On("ostrel/receipts/measurements").size(); };

    // The calls the client library's threads post to the publisher.
    EventCount posted(w->publisher.get(), QEvent::MetaCall);
    w->publisher->Publish(ReadingAt(NowMs(), 20));
    ASSERT_TRUE(Pump([&] { return states() == 1; }, 10000));
    Pump([] { return false; }, 500);  // time for a receipt to be handed over, if it were
    EXPECT_EQ(posted.count, 0) << "the receipt of a lone measurement woke the event loop";
    EXPECT_EQ(w->publisher->Queued(), 0u) << "a measurement the broker has still counts as waiting";
    // The next measurement takes the receipt and goes out at once.
    w->publisher->Publish(ReadingAt(NowMs(), 21));
    ASSERT_TRUE(Pump([&] { return states() == 2; }, 10000)) << "the second measurement never went out";

    // Four wait while the broker answers nothing; once it does, all go out
    // with no further measurement to carry them.
    broker.Pause();
    for (int i = 0; i < 4; ++i) w->publisher->Publish(ReadingAt(NowMs() + i, 22 + i));
    broker.Resume();
    EXPECT_TRUE(Pump([&] { return states() == 6; }, 15000)) << states() << " of 6 reached the broker";
    EXPECT_TRUE(Pump([&] { return w->publisher->Queued() == 0; }, 5000)) << w->publisher->Queued() << " wait";
    StopWhileTheBrokerRuns(*w);
}
