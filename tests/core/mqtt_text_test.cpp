// What the programs send to a broker, as text, and the settings they take.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/answer_watch.h"
#include "core/mqtt_text.h"
#include "core/sequence.h"
#include "core/settings.h"

TEST(MqttUrl, TakesMqttAndMqttsAndRefusesCredentialsAndPaths) {
    const struct {
        const char* url;
        const char* uri;  // nullptr: refused
    } cases[] = {
        {"mqtt://broker.local", "tcp://broker.local:1883"},
        {"mqtt://10.0.0.5:1884", "tcp://10.0.0.5:1884"},
        {"mqtts://broker.example.org", "ssl://broker.example.org:8883"},
        {"mqtts://[::1]:8884/", "ssl://[::1]:8884"},
        {"mqtt://user:secret@broker", nullptr},
        {"mqtt://broker/topic", nullptr},
        {"http://broker", nullptr},
        {"mqtt://", nullptr},
        {"mqtt://broker:0", nullptr},
        {"mqtt://broker:70000", nullptr},
        {"mqtt://broker:", nullptr},
        {"mqtt://bro ker", nullptr},
        // IPv6: in brackets, with or without a port and a zone; nothing else.
        {"mqtt://[::1]", "tcp://[::1]:1883"},
        {"mqtt://[::1]:1884", "tcp://[::1]:1884"},
        {"mqtt://[fe80::1%eth0]", "tcp://[fe80::1%eth0]:1883"},
        {"mqtts://[fe80::1%eth0]:8884", "ssl://[fe80::1%eth0]:8884"},
        {"mqtt://::1", nullptr},
        {"mqtt://host:1883:1883", nullptr},
        {"mqtt://[::1]1883", nullptr},
        {"mqtt://[::1]:", nullptr},
        {"mqtt://[]", nullptr},
        {"mqtt://[broker.local]", nullptr},
        {"mqtt://[::1%]", nullptr},
        {"mqtt://[::1%et h0]", nullptr},
        {"mqtt://[::1", nullptr},
    };
    for (const auto& c : cases) {
        std::string why;
        const auto url = ParseMqttUrl(c.url, why);
        ASSERT_EQ(url.has_value(), c.uri != nullptr) << c.url << ": " << why;
        if (url) EXPECT_EQ(url->ServerUri(), c.uri) << c.url;
        else EXPECT_FALSE(why.empty()) << c.url;
    }
}

TEST(MqttSettings, ADiscoveryPrefixWithWildcardsOrEmptyLevelsIsRefused) {
    const struct {
        const char* prefix;
        bool taken;
    } cases[] = {
        {"homeassistant", true}, {"ha/site-2", true}, {"", true},  // "": no discovery
        {"+", false},           {"#", false},         {"ha/+", false}, {"ha#", false},
        {"/ha", false},         {"ha/", false},       {"ha//x", false},
    };
    for (const auto& c : cases) {
        const std::map<std::string, std::string> vars{{"OSTREL_MQTT_DISCOVERY", c.prefix}};
        const auto env = [&](const char* name) -> const char* {
            const auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
        std::string error;
        const auto s = MqttSettingsFrom(env, "mqtt://broker", "/dev/ttyUSB0", 1000, error);
        EXPECT_EQ(s.has_value(), c.taken) << c.prefix << ": " << error;
        if (!c.taken) {
            EXPECT_NE(error.find("OSTREL_MQTT_DISCOVERY"), std::string::npos) << error;
        }
    }
}

TEST(MqttText, NodeNamesAndTopics) {
    EXPECT_EQ(NodeName("lab 3/ovest"), "lab_3_ovest");
    EXPECT_EQ(NodeName(""), "ostrel");
    EXPECT_EQ(DefaultNode("pi-serra", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
              "pi-serra-usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(NodeTopic("room1", "state"), "ostrel/room1/state");
    EXPECT_EQ(DiscoveryTopic("homeassistant", "room1", Quantity::DewPoint),
              "homeassistant/sensor/room1/dew_point/config");
}

TEST(MqttText, StateIsTheArrivalTimeInUtcTheSequenceAndTheValuesTheReadingHolds) {
    Reading frame;
    frame.when = 1797097849312;  // 2026-12-12T17:50:49.312Z
    frame.temperature = 21.1f;
    frame.humidity = 44.3f;
    EXPECT_EQ(StateJson(frame, 41),
              "{\"time\":\"2026-12-12T17:50:49.312Z\",\"seq\":41,\"temperature\":21.1,\"humidity\":44.3,"
              "\"dew_point\":8.47}");
    Reading valueLine;
    valueLine.when = 1797097849999;
    valueLine.temperature = 23.5f;
    EXPECT_EQ(StateJson(valueLine, 18446744073709551615u),
              "{\"time\":\"2026-12-12T17:50:49.999Z\",\"seq\":18446744073709551615,\"temperature\":23.5}");
}

// Numbers rise and are never used twice, across runs, whatever became of the
// file in between: lost, damaged, cut short, not writable (a full disk); a
// restart skips at most a block, or jumps to the clock.
TEST(SequenceStore, NumbersRiseAcrossRestartsAndNeverRepeat) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("ostrel-seq-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string file = (dir / "node.seq").string();
    std::uint64_t last = 0;
    // One run at `nowMs` using `count` numbers: its first, all above the last run's.
    const auto run = [&](std::int64_t nowMs, std::uint64_t count, const char* what, bool troubleSaid = false) {
        SequenceStore s(file, nowMs);
        EXPECT_EQ(!s.Trouble().empty(), troubleSaid) << what << ": " << s.Trouble();
        const std::uint64_t first = s.Next();
        EXPECT_GT(first, last) << what;
        std::uint64_t previous = first;
        for (std::uint64_t i = 1; i < count; ++i) {
            const std::uint64_t n = s.Next();
            EXPECT_EQ(n, previous + 1) << what;
            previous = n;
        }
        last = previous;
        return first;
    };
    EXPECT_EQ(run(5000, 2 * SequenceStore::kBlock + 5, "a first run"), 5'000'000u) << "it starts from the clock in µs";
    const std::uint64_t before = last;
    EXPECT_LE(run(1, 10, "the clock set back: the file still rules"), before + SequenceStore::kBlock + 1);
    std::ofstream(file) << "garbage\n";
    EXPECT_EQ(run(9'000, 10, "a damaged file is said", true), 9'000'000u);
    std::ofstream(file) << "17975\n";  // cut short
    EXPECT_EQ(run(10'000, 10, "a file cut short"), 10'000'000u);
    fs::remove(file);
    fs::create_directory(file);  // a folder where the file goes: it cannot be written, as on a full disk
    run(12'000, 3 * SequenceStore::kBlock, "a file that cannot be written is said", true);
    fs::remove(file);
    std::ofstream(file) << "12000010\n";  // what the file held before the disk filled
    run(12'010, 10, "after a run that could not keep its numbers");
    fs::remove_all(dir);
}

TEST(Settings, TheClientIdIsUniquePerMachineAndTheQueueLengthIsChecked) {
    EXPECT_EQ(MqttClientId("serra-ttyUSB0", "4f2c9a1e0b7d4e5f8a9b0c1d2e3f4a5b"), "ostrel-serra-ttyUSB0-4f2c9a1e");
    EXPECT_EQ(MqttClientId("serra-ttyUSB0", ""), "ostrel-serra-ttyUSB0");
    EXPECT_NE(MqttClientId("n", "aaaaaaaa"), MqttClientId("n", "bbbbbbbb"));
    for (const auto& [value, ok] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"7200", true}, {"0", false}, {"-5", false}, {"12x", false}, {"1000001", false}}) {
        std::map<std::string, std::string> vars = {{"OSTREL_MQTT_URL", "mqtt://b"}, {"OSTREL_MQTT_QUEUE", value}};
        const Environment env = [&](const char* name) -> const char* {
            const auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
        std::string error;
        const auto mqtt = MqttSettingsFrom(env, "", "/dev/ttyUSB0", 1000, error);
        EXPECT_EQ(mqtt.has_value(), ok) << value << ": " << error;
        if (mqtt) {
            EXPECT_EQ(mqtt->queueLimit, std::stoul(value));
        }
    }
}

TEST(MqttText, BackoffDoublesToAFewSecondsAndNeverMovesInStep) {
    const struct {
        int attempt;
        double jitter;
        int ms;
    } cases[] = {
        {0, 1.0, 500}, {1, 1.0, 1000}, {2, 1.0, 2000}, {3, 1.0, 3000}, {100, 1.0, 3000},
        {0, 0.0, 250}, {100, 0.0, 1500}, {-1, 0.5, 375}, {100, 7.0, 3000}, {100, -1.0, 1500},
    };
    for (const auto& c : cases) EXPECT_EQ(BackoffMs(c.attempt, c.jitter), c.ms) << c.attempt << " " << c.jitter;
    // However long the outage, the next attempt comes within the cap, so a
    // broker that is back is found within a few seconds.
    for (int attempt = 0; attempt < 1000; attempt += 37) EXPECT_LE(BackoffMs(attempt, 0.999), 3000);
}

TEST(AnswerWatch, SilentAfterThreePeriodsWithoutAnAnswer) {
    const struct {
        std::int64_t period, answeredAt, now;
        bool silent;
    } cases[] = {
        {1000, 0, 2999, false}, {1000, 0, 3000, true},   {1000, 2500, 5000, false},
        {5000, 0, 14999, false}, {5000, 0, 15000, true}, {5000, 10000, 20000, false},
    };
    for (const auto& c : cases) {
        AnswerWatch w;
        w.Start(0, c.period);
        if (c.answeredAt > 0) w.Answered(c.answeredAt);
        EXPECT_EQ(w.Silent(c.now), c.silent) << c.period << " " << c.answeredAt << " " << c.now;
    }
}

TEST(Settings, TheLoggerTakesItsCommandLineOverItsEnvironment) {
    std::map<std::string, std::string> vars = {{"OSTREL_PORT", "/dev/ttyUSB9"}, {"OSTREL_PERIOD", "2"}};
    const Environment env = [&](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
    std::string error;
    auto o = ParseLoggerOptions({}, env, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->port, "/dev/ttyUSB9");
    EXPECT_EQ(o->periodMs, 2000);
    o = ParseLoggerOptions({"--port", "/dev/ttyACM0", "--period", "0.5"}, env, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->port, "/dev/ttyACM0");
    EXPECT_EQ(o->periodMs, 500);

    vars = {{"OSTREL_MQTT_URL", "mqtt://b"}, {"OSTREL_MQTT_NODE", "serra 2"}, {"OSTREL_MQTT_DISCOVERY", ""}};
    auto mqtt = MqttSettingsFrom(env, "", "/dev/ttyUSB0", 1000, error);
    ASSERT_TRUE(mqtt) << error;
    EXPECT_EQ(mqtt->node, "serra_2");
    EXPECT_EQ(mqtt->discoveryPrefix, "") << "an empty prefix turns discovery off";
    vars = {};
    EXPECT_FALSE(MqttSettingsFrom(env, "", "/dev/ttyUSB0", 1000, error));
    EXPECT_TRUE(error.empty()) << "no broker asked for is no error";
    vars = {{"OSTREL_MQTT_URL", "mqtt://b"}, {"OSTREL_MQTT_PASSWORD_FILE", "/nonexistent/password"}};
    EXPECT_FALSE(MqttSettingsFrom(env, "", "/dev/ttyUSB0", 1000, error));
    EXPECT_NE(error.find("OSTREL_MQTT_PASSWORD_FILE"), std::string::npos);
}

TEST(Settings, AServiceInstanceNamesItsDeviceWithoutAFolder) {
    const auto exists = [](const std::string& p) { return p == "/dev/serial/by-id/usb-FTDI_X-if00-port0"; };
    EXPECT_EQ(DevicePathOf("usb-FTDI_X-if00-port0", exists), "/dev/serial/by-id/usb-FTDI_X-if00-port0");
    EXPECT_EQ(DevicePathOf("ttyUSB0", exists), "/dev/ttyUSB0");
    EXPECT_EQ(DevicePathOf("/tmp/com1", exists), "/tmp/com1");
}

// Where the password comes from, and what is refused with a reason rather than
// read as an empty or a cut password (a FIFO would block, /dev/zero never ends).
TEST(Settings, ThePasswordComesFromARegularFileAVariableOrTheServiceCredential) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("ostrel-password-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "credentials");
    std::ofstream(dir / "password") << "s3cret\nsecond line\n";
    std::ofstream(dir / "long") << std::string(kFirstLineLimit + 1, 'x');
    std::ofstream(dir / "credentials" / kPasswordCredential) << "from-systemd\n";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string creds = (dir / "credentials").string(), empty = (dir / "none").string();
    fs::create_directories(empty);

    const struct {
        const char* what;
        std::map<std::string, std::string> vars;
        const char* password;  // nullptr: refused
        const char* errorHas;
    } cases[] = {
        {"a file", {{"OSTREL_MQTT_PASSWORD_FILE", (dir / "password").string()}}, "s3cret", ""},
        {"the variable", {{"OSTREL_MQTT_PASSWORD", "plain"}}, "plain", ""},
        {"the credential", {{"CREDENTIALS_DIRECTORY", creds}}, "from-systemd", ""},
        {"a file over the credential", {{"OSTREL_MQTT_PASSWORD_FILE", (dir / "password").string()}, {"CREDENTIALS_DIRECTORY", creds}}, "s3cret", ""},
        {"the variable over the credential", {{"OSTREL_MQTT_PASSWORD", "plain"}, {"CREDENTIALS_DIRECTORY", creds}}, "plain", ""},
        {"no credential handed over", {{"CREDENTIALS_DIRECTORY", empty}}, "", ""},
        {"nothing at all", {}, "", ""},
        {"a missing file", {{"OSTREL_MQTT_PASSWORD_FILE", (dir / "missing").string()}}, nullptr, "cannot read"},
        {"a FIFO", {{"OSTREL_MQTT_PASSWORD_FILE", (dir / "fifo").string()}}, nullptr, "not a regular file"},
        {"a device", {{"OSTREL_MQTT_PASSWORD_FILE", "/dev/zero"}}, nullptr, "not a regular file"},
        {"a folder", {{"OSTREL_MQTT_PASSWORD_FILE", dir.string()}}, nullptr, "not a regular file"},
        {"too long", {{"OSTREL_MQTT_PASSWORD_FILE", (dir / "long").string()}}, nullptr, "longer than"},
    };
    for (const auto& c : cases) {
        auto vars = c.vars;
        vars["OSTREL_MQTT_URL"] = "mqtt://b";
        const Environment env = [&](const char* name) -> const char* {
            const auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
        std::string error;
        const auto mqtt = MqttSettingsFrom(env, "", "/dev/ttyUSB0", 1000, error);
        ASSERT_EQ(mqtt.has_value(), c.password != nullptr) << c.what << ": " << error;
        if (mqtt) EXPECT_EQ(mqtt->password, c.password) << c.what;
        else EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.what << ": " << error;
    }
    fs::remove_all(dir);
}
