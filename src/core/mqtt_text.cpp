/*
 * Builds the text published to an MQTT broker: it checks the broker address, turns raw names into
 * safe node names, forms topics under ostrel/<node> and under the Home Assistant discovery prefix,
 * and writes measurement, alarm and confirmation messages as hand-built JSON. Numbers go through
 * Json, which rounds to hundredths, and times go out in UTC to the millisecond. The sensor configs
 * and the alarm binary sensor configs share one availability-and-device block, so every entity of
 * a node lists the same two availability topics and the same device identifier. BackoffMs gives
 * the reconnect delays.
 */
#include "core/mqtt_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/clock.h"
#include "core/readout.h"

namespace {
// Shortest text of a value rounded to hundredths.
std::string Json(double v) {
    char text[64];
    // Rounding first and then calling to_chars with no precision gives the shortest text that
    // reads back as the same double: 21.754 becomes 2175.4, rounds to 2175, and prints as 21.75,
    // while 30.0 prints as 30.
    const auto r = std::to_chars(text, text + sizeof text, std::round(v * 100) / 100);
    return std::string(text, r.ptr);
}

// These keys name the JSON fields that StateJson writes and the topic level that DiscoveryConfig
// reads them back through, so the literals in both must stay in step.
const char* Key(Quantity q) {
    switch (q) {
    case Quantity::Temperature: return "temperature";
    case Quantity::Humidity: return "humidity";
    case Quantity::DewPoint: return "dew_point";
    }
    return "";
}
}  // namespace

std::string MqttUrl::ServerUri() const {
    return (tls ? "ssl://" : "tcp://") + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

std::optional<MqttUrl> ParseMqttUrl(std::string_view url, std::string& why) {
    MqttUrl u;
    std::string_view rest;
    // rfind with position 0 matches only at the start, so it acts as a prefix test. The scheme
    // also sets the default port, which a port written in the address replaces later.
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        u.port = 1883;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        u.tls = true;
        u.port = 8883;
    } else {
        why = "the address must begin with mqtt:// or mqtts://";
        return std::nullopt;
    }
    // An '@' anywhere after the scheme is taken as user information and refused.
    if (rest.find('@') != std::string_view::npos) {
        why = "no user name or password in the address: use OSTREL_MQTT_USERNAME and OSTREL_MQTT_PASSWORD_FILE";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find('/') != std::string_view::npos) {
        why = "the address takes no path";
        return std::nullopt;
    }
    std::string_view host = rest, port;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {  // [::1], [::1]:1883, [fe80::1%eth0]:1883
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            why = "unclosed '[' in the address";
            return std::nullopt;
        }
        // The port is whatever follows "]:", and it may be empty ("[::1]:"). The port check below
        // refuses an empty port.
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                why = "after ']' only ':' and the port may follow";
                return std::nullopt;
            }
            port = rest.substr(close + 2);
            hasPort = true;
        }
        // An IPv6 address, with a zone (an interface) after '%' for a link-local one.
        const auto percent = host.find('%');
        // inet_pton takes no zone, so only the part before '%' is checked as an address. When
        // there is no '%', substr with npos keeps the whole host.
        const std::string address(host.substr(0, percent));
        in6_addr parsed{};
        if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
            why = "between '[' and ']' goes an IPv6 address";
            return std::nullopt;
        }
        if (percent != std::string_view::npos) {
            const std::string_view zone = host.substr(percent + 1);
            if (zone.empty() || !std::all_of(zone.begin(), zone.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
                })) {
                why = "bad zone after '%' in the IPv6 address";
                return std::nullopt;
            }
        }
    } else {
        if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
            // A second colon means either an IPv6 address without brackets or two ports, and both
            // get the same refusal.
            if (rest.find(':', colon + 1) != std::string_view::npos) {
                why = "an IPv6 address goes in brackets (mqtt://[::1]:1883), and one port at most";
                return std::nullopt;
            }
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            hasPort = true;
        }
        for (char c : host)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) {
                why = "bad host name";
                return std::nullopt;
            }
    }
    if (host.empty()) {
        why = "no host in the address";
        return std::nullopt;
    }
    if (hasPort) {
        int n = 0;
        const auto r = std::from_chars(port.data(), port.data() + port.size(), n);
        // from_chars must use up the whole port and give 1 to 65535. So "1883x", "0", "70000" and
        // an empty port are refused, and so is a number too large for int, because that sets ec.
        if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || n < 1 || n > 65535) {
            why = "the port must be a number from 1 to 65535";
            return std::nullopt;
        }
        u.port = n;
    }
    u.host = std::string(host);
    return u;
}

std::string NodeName(std::string_view raw) {
    std::string s;
    // Each byte outside letters, digits, '_' and '-' becomes one '_'. The "ostrel" fallback keeps
    // a topic level from ever being empty.
    for (char c : raw) s += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
    return s.empty() ? "ostrel" : s;
}

std::string DefaultNode(std::string_view hostname, std::string_view devicePath) {
    // Only the text after the last '/' of the device path is kept: "pi" with "/dev/ttyUSB0" gives
    // "pi-ttyUSB0".
    const auto slash = devicePath.rfind('/');
    const std::string_view device = slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1);
    return NodeName(std::string(hostname) + "-" + std::string(device));
}

std::string NodeTopic(const std::string& node, const char* leaf) { return "ostrel/" + node + "/" + leaf; }

std::string StateJson(const Reading& r, std::uint64_t seq) {
    const std::time_t seconds = SecondsOf(r.when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    const std::string stamp = FormatTime("%Y-%m-%dT%H:%M:%S", utc);
    char ms[8];
    // Adding 1000 before the second % keeps the milliseconds within 0 to 999 even for a negative
    // time, where % alone gives a negative remainder: -1 gives 999.
    std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(((r.when % 1000) + 1000) % 1000));
    std::string json = "{\"time\":\"" + stamp + ms + "Z\",\"seq\":" + std::to_string(seq);
    if (r.temperature) json += ",\"temperature\":" + Json(*r.temperature);
    if (r.humidity) json += ",\"humidity\":" + Json(*r.humidity);
    // DewPoint may give no value even when both inputs are present, and then the field is left
    // out.
    if (r.temperature && r.humidity)
        if (const auto dew = DewPoint(*r.temperature, *r.humidity)) json += ",\"dew_point\":" + Json(*dew);
    return json + "}";
}

std::string DiscoveryTopic(const std::string& prefix, const std::string& node, Quantity q) {
    return prefix + "/sensor/" + node + "/" + Key(q) + "/config";
}

namespace {
// What every config of the node shares: both availability topics (all must
// be online) and the device.
std::string AvailabilityAndDevice(const std::string& node, const std::string& version) {
    // The identifier ostrel_<node> is what groups a node's sensors and alarm sensors under one
    // device in Home Assistant, so both config builders use this one block.
    return "\"availability_mode\":\"all\",\"availability\":[{\"topic\":\"" + NodeTopic(node, "status") +
           "\"},{\"topic\":\"" + NodeTopic(node, "availability") + "\"}],\"device\":{\"identifiers\":[\"ostrel_" +
           node + "\"],\"name\":\"Ostrel " + node +
           "\",\"model\":\"Trasmettitore di temperatura e umidit\u00e0\",\"manufacturer\":\"Brenvic\",\"sw_version\":\"" +
           version + "\"}";
}

std::string UtcStamp(std::int64_t ms) {
    const std::time_t seconds = SecondsOf(ms);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char rest[8];
    // This builds the same stamp that StateJson builds inline, so the two message kinds carry
    // times in one format. The buffer holds ".999Z" and its NUL.
    std::snprintf(rest, sizeof rest, ".%03dZ", static_cast<int>(((ms % 1000) + 1000) % 1000));
    return FormatTime("%Y-%m-%dT%H:%M:%S", utc) + rest;
}
}  // namespace

const char* AlarmSensorKey(AlarmSensor s) {
    switch (s) {
    case AlarmSensor::TemperatureHigh: return "alarm_t_high";
    case AlarmSensor::TemperatureLow: return "alarm_t_low";
    case AlarmSensor::HumidityHigh: return "alarm_rh_high";
    case AlarmSensor::HumidityLow: return "alarm_rh_low";
    // Silence falls through to the return after the switch, which also covers any value outside
    // the enum.
    case AlarmSensor::Silence: break;
    }
    return "alarm_silence";
}

bool AlarmSensorSet(const AlarmLimits& l, AlarmSensor s) {
    switch (s) {
    case AlarmSensor::TemperatureHigh: return l.temperatureHigh.has_value();
    case AlarmSensor::TemperatureLow: return l.temperatureLow.has_value();
    case AlarmSensor::HumidityHigh: return l.humidityHigh.has_value();
    case AlarmSensor::HumidityLow: return l.humidityLow.has_value();
    case AlarmSensor::Silence: break;
    }
    return l.silenceSeconds.has_value();
}

AlarmSensor AlarmSensorOf(const AlarmEvent& e) {
    if (e.quantity == AlarmQuantity::Silence) return AlarmSensor::Silence;
    // An event whose side is Inside is an alarm ending, so the side it came from (was) picks the
    // sensor. Any side other than Above counts as the low limit: temperature back inside after
    // Above gives TemperatureHigh.
    const bool above = (e.side == AlarmSide::Inside ? e.was : e.side) == AlarmSide::Above;
    if (e.quantity == AlarmQuantity::Temperature) return above ? AlarmSensor::TemperatureHigh : AlarmSensor::TemperatureLow;
    return above ? AlarmSensor::HumidityHigh : AlarmSensor::HumidityLow;
}

std::string AlarmSensorTopic(const std::string& prefix, const std::string& node, AlarmSensor s) {
    return prefix + "/binary_sensor/" + node + "/" + AlarmSensorKey(s) + "/config";
}

std::string AlarmStateTopic(const std::string& node, AlarmSensor s) {
    return "ostrel/" + node + "/alarm/" + AlarmSensorKey(s);
}

std::string AlarmSensorConfig(const std::string& node, AlarmSensor s, const AlarmLimits& limits,
                              const std::string& version) {
    // Named after the limit as the window writes it: "Allarme T>30".
    AlarmLimits one;
    // Only the chosen limit is copied into an otherwise empty AlarmLimits, so AlarmLimitsText
    // writes that limit alone.
    switch (s) {
    case AlarmSensor::TemperatureHigh: one.temperatureHigh = limits.temperatureHigh; break;
    case AlarmSensor::TemperatureLow: one.temperatureLow = limits.temperatureLow; break;
    case AlarmSensor::HumidityHigh: one.humidityHigh = limits.humidityHigh; break;
    case AlarmSensor::HumidityLow: one.humidityLow = limits.humidityLow; break;
    case AlarmSensor::Silence: one.silenceSeconds = limits.silenceSeconds; break;
    }
    std::string name = AlarmLimitsText(one);
    // Everything from the first '~' or '@' on is cut. With neither present, find_first_of gives
    // npos and substr keeps the whole text.
    name = name.substr(0, name.find_first_of("~@"));
    const std::string key = AlarmSensorKey(s);
    return "{\"name\":\"Allarme " + name + "\",\"unique_id\":\"ostrel_" + node + "_" + key +
           "\",\"default_entity_id\":\"binary_sensor.ostrel_" + node + "_" + key + "\",\"state_topic\":\"" +
           AlarmStateTopic(node, s) + "\",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"device_class\":\"problem\"," +
           AvailabilityAndDevice(node, version) + "}";
}

std::string AlarmEventJson(const AlarmEvent& e) {
    // The state is "off" for an event back Inside and "on" otherwise. The value and the limit are
    // rounded to hundredths like the measurements.
    return "{\"time\":\"" + UtcStamp(e.when) + "\",\"alarm\":\"" + AlarmSensorKey(AlarmSensorOf(e)) +
           "\",\"state\":\"" + (e.side == AlarmSide::Inside ? "off" : "on") + "\",\"value\":" + Json(e.value) +
           ",\"limit\":" + Json(e.limit) + "}";
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // char may be signed, so the byte is taken as unsigned. Otherwise every byte from 0x80 up
        // would compare below 0x20 and be escaped.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (u < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else out += c;
    }
    return out + '"';
}

std::string AlarmConfirmedJson(const AlarmConfirmation& c) {
    std::string alarms;
    for (const WaitingAlarm& a : c.alarms) {
        // Names are joined with commas, and no waiting alarms gives an empty array.
        if (!alarms.empty()) alarms += ',';
        alarms += JsonString(a.what);
    }
    return "{\"time\":\"" + UtcStamp(c.when) + "\",\"confirmed\":[" + alarms + "],\"by\":" + JsonString(c.by) +
           ",\"via\":" + JsonString(c.via) + ",\"comment\":" + JsonString(c.comment) + "}";
}

std::string DiscoveryConfig(const std::string& node, Quantity q, int expireAfterSeconds, const std::string& version) {
    const std::string key = Key(q);
    // The dew point takes device class temperature and °C. All three sensors read the one message
    // on ostrel/<node>/state, and each one's value_template picks out its own field.
    const char* deviceClass = q == Quantity::Humidity ? "humidity" : "temperature";
    const char* unit = q == Quantity::Humidity ? "%" : "\u00b0C";
    const char* name = q == Quantity::Temperature ? "Temperatura" : q == Quantity::Humidity ? "Umidit\u00e0 relativa"
                                                                                             : "Punto di rugiada";
    return "{\"name\":\"" + std::string(name) + "\",\"unique_id\":\"ostrel_" + node + "_" + key +
           "\",\"default_entity_id\":\"sensor.ostrel_" + node + "_" + key + "\",\"state_topic\":\"" + NodeTopic(node, "state") +
           "\",\"value_template\":\"{{ value_json." + key + " }}\",\"device_class\":\"" + deviceClass +
           "\",\"unit_of_measurement\":\"" + unit + "\",\"state_class\":\"measurement\",\"expire_after\":" +
           std::to_string(expireAfterSeconds) + "," + AvailabilityAndDevice(node, version) + "}";
}

std::string TopicPrefixProblem(std::string_view prefix) {
    if (prefix.find_first_of("+#") != std::string_view::npos) return "no MQTT wildcard ('+' or '#') in a topic";
    if (prefix.find('\0') != std::string_view::npos) return "no NUL character in a topic";
    // The prefix must not be empty, since front() and back() are read. Only the first problem
    // found is returned.
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos)
        return "no empty level in a topic (a '/' at either end, or two in a row)";
    return "";
}

int BackoffMs(int attempt, double jitter) {
    // attempt is clamped to 0 to 8 before the shift, so the shift stays far from overflow. The
    // delays are 500, 1000, 2000, and then 3000 from attempt 3 on, because 4000 is capped. With
    // jitter 0.5, attempt 1 waits 1000 × 0.75 = 750 ms.
    const int base = std::min(kBackoffFirstMs << std::clamp(attempt, 0, 8), kBackoffCapMs);
    return static_cast<int>(base * (0.5 + 0.5 * std::clamp(jitter, 0.0, 1.0)));
}
