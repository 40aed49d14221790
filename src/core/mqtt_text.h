#pragma once
// What the programs publish to an MQTT broker, as text: the broker's address,
// the node's name, the topics, one JSON message per measurement, and the
// Home Assistant discovery configs. No network here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/alarm_acks.h"
#include "core/alarms.h"
#include "core/reading.h"

struct MqttUrl {
    bool tls = false;
    std::string host;
    int port = 0;
    // "tcp://host:1883" or "ssl://host:8883", as the client library takes it.
    std::string ServerUri() const;
};
// "mqtt://host[:port]" (1883) or "mqtts://host[:port]" (8883); an IPv6 host
// in brackets, with its zone for a link-local one ("[fe80::1%eth0]"). A password or
// a user name in the URL, a path, or anything else: none, with the reason.
std::optional<MqttUrl> ParseMqttUrl(std::string_view url, std::string& why);

// Only [A-Za-z0-9_-]: anything else becomes '_'; never empty.
std::string NodeName(std::string_view raw);
// "<hostname>-<device>" for a device path: its last name ("ttyUSB0", or the by-id name).
std::string DefaultNode(std::string_view hostname, std::string_view devicePath);

// "ostrel/<node>/<leaf>".
std::string NodeTopic(const std::string& node, const char* leaf);

// {"time":"2026-12-12T17:50:49.312Z","seq":41,"temperature":21.1,"humidity":44.3,"dew_point":8.47}:
// the arrival time in UTC to the millisecond, the node's sequence number (a
// copy delivered twice has the same); a value the reading does not hold is
// left out, and so is the dew point without both.
std::string StateJson(const Reading& reading, std::uint64_t seq);

// The quantities that Home Assistant is told about.
enum class Quantity { Temperature, Humidity, DewPoint };
inline constexpr Quantity kQuantities[] = {Quantity::Temperature, Quantity::Humidity, Quantity::DewPoint};
// "<prefix>/sensor/<node>/<quantity>/config".
std::string DiscoveryTopic(const std::string& prefix, const std::string& node, Quantity q);
// The retained config of one sensor: device class, unit, state class, a unique
// id, the device block, both availability topics (all must be online), and
// expire_after so that a value goes stale instead of standing for ever.
std::string DiscoveryConfig(const std::string& node, Quantity q, int expireAfterSeconds, const std::string& version);

// The limits Home Assistant is told about, each a binary sensor (device
// class problem: "ON" while its alarm stands), with the sensors' availability.
enum class AlarmSensor { TemperatureHigh, TemperatureLow, HumidityHigh, HumidityLow, Silence };
inline constexpr AlarmSensor kAlarmSensors[] = {AlarmSensor::TemperatureHigh, AlarmSensor::TemperatureLow,
                                                AlarmSensor::HumidityHigh, AlarmSensor::HumidityLow,
                                                AlarmSensor::Silence};
// "alarm_t_high", "alarm_t_low", "alarm_rh_high", "alarm_rh_low", "alarm_silence".
const char* AlarmSensorKey(AlarmSensor s);
bool AlarmSensorSet(const AlarmLimits& limits, AlarmSensor s);
// The limit an event is about (an end: the one left behind).
AlarmSensor AlarmSensorOf(const AlarmEvent& event);
// "<prefix>/binary_sensor/<node>/<key>/config".
std::string AlarmSensorTopic(const std::string& prefix, const std::string& node, AlarmSensor s);
// "ostrel/<node>/alarm/<key>": "ON" or "OFF", retained.
std::string AlarmStateTopic(const std::string& node, AlarmSensor s);
// The retained config of one limit's binary sensor, named after the limit ("Allarme T>30").
std::string AlarmSensorConfig(const std::string& node, AlarmSensor s, const AlarmLimits& limits,
                              const std::string& version);
// {"time":"2026-12-12T17:50:49.312Z","alarm":"alarm_t_high","state":"on","value":31.2,"limit":30}:
// one alarm event, for consumers other than Home Assistant (on ostrel/<node>/alarms).
std::string AlarmEventJson(const AlarmEvent& event);
// A confirmation, on the same topic: {"time":…,"confirmed":["T>21"],"by":…,"via":…,"comment":…}.
std::string AlarmConfirmedJson(const AlarmConfirmation& confirmation);
// A JSON string, quotes included, of UTF-8 text.
std::string JsonString(std::string_view text);

// Why a topic prefix (not empty) cannot be published under, or "": an MQTT
// wildcard, a NUL, or an empty level.
std::string TopicPrefixProblem(std::string_view prefix);

// Milliseconds to wait before reconnect attempt `attempt` (0, 1, 2, ...):
// 0.5 s doubling up to 3 s, each spread over its upper half by `jitter` in
// [0, 1). A broker back after any outage is found within 3 s (1.1 s on
// average), and a fleet's attempts against a dead broker stay spread out:
// one a node every 2.25 s on average, never in step.
inline constexpr int kBackoffFirstMs = 500;
inline constexpr int kBackoffCapMs = 3000;
int BackoffMs(int attempt, double jitter);
