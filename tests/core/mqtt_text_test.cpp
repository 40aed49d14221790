// What the programs send to a broker, as text, and the settings they take.
#include <gtest/gtest.h>

#include <map>

#include "core/answer_watch.h"
#include "core/mqtt_text.h"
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
    };
    for (const auto& c : cases) {
        std::string why;
        const auto url = ParseMqttUrl(c.url, why);
        ASSERT_EQ(url.has_value(), c.uri != nullptr) << c.url << ": " << why;
        if (url) EXPECT_EQ(url->ServerUri(), c.uri) << c.url;
        else EXPECT_FALSE(why.empty()) << c.url;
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

TEST(MqttText, StateIsTheArrivalTimeInUtcAndTheValuesTheReadingHolds) {
    Reading frame;
    frame.when = 1797097849312;  // 2026-12-12T17:50:49.312Z
    frame.temperature = 21.1f;
    frame.humidity = 44.3f;
    EXPECT_EQ(StateJson(frame),
              "{\"time\":\"2026-12-12T17:50:49.312Z\",\"temperature\":21.1,\"humidity\":44.3,\"dew_point\":8.47}");
    Reading valueLine;
    valueLine.when = 1797097849999;
    valueLine.temperature = 23.5f;
    EXPECT_EQ(StateJson(valueLine), "{\"time\":\"2026-12-12T17:50:49.999Z\",\"temperature\":23.5}");
}

TEST(MqttText, BackoffDoublesFromOneSecondToAMinuteWithJitter) {
    EXPECT_EQ(BackoffMs(0, 0.5), 1000);
    EXPECT_EQ(BackoffMs(1, 0.5), 2000);
    EXPECT_EQ(BackoffMs(5, 0.5), 32000);
    EXPECT_EQ(BackoffMs(6, 0.5), 60000);
    EXPECT_EQ(BackoffMs(100, 0.5), 60000);
    EXPECT_EQ(BackoffMs(0, 0.0), 800);
    EXPECT_LT(BackoffMs(100, 0.999), 72000);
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
