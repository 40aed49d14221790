#include "core/mqtt_text.h"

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
    const auto r = std::to_chars(text, text + sizeof text, std::round(v * 100) / 100);
    return std::string(text, r.ptr);
}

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
    if (!rest.empty() && rest.front() == '[') {  // [::1]:1883
        const auto close = rest.find(']');
        if (close == std::string_view::npos) {
            why = "unclosed '[' in the address";
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                why = "bad port";
                return std::nullopt;
            }
            port = rest.substr(close + 2);
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty()) {
        why = "no host in the address";
        return std::nullopt;
    }
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_')) {
            why = "bad host name";
            return std::nullopt;
        }
    if (!port.empty() || rest.find(':') != std::string_view::npos) {
        int n = 0;
        const auto r = std::from_chars(port.data(), port.data() + port.size(), n);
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
    for (char c : raw) s += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
    return s.empty() ? "ostrel" : s;
}

std::string DefaultNode(std::string_view hostname, std::string_view devicePath) {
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
    std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(((r.when % 1000) + 1000) % 1000));
    std::string json = "{\"time\":\"" + stamp + ms + "Z\",\"seq\":" + std::to_string(seq);
    if (r.temperature) json += ",\"temperature\":" + Json(*r.temperature);
    if (r.humidity) json += ",\"humidity\":" + Json(*r.humidity);
    if (r.temperature && r.humidity)
        if (const auto dew = DewPoint(*r.temperature, *r.humidity)) json += ",\"dew_point\":" + Json(*dew);
    return json + "}";
}

std::string DiscoveryTopic(const std::string& prefix, const std::string& node, Quantity q) {
    return prefix + "/sensor/" + node + "/" + Key(q) + "/config";
}

std::string DiscoveryConfig(const std::string& node, Quantity q, int expireAfterSeconds, const std::string& version) {
    const std::string key = Key(q);
    const char* deviceClass = q == Quantity::Humidity ? "humidity" : "temperature";
    const char* unit = q == Quantity::Humidity ? "%" : "\u00b0C";
    const char* name = q == Quantity::Temperature ? "Temperatura" : q == Quantity::Humidity ? "Umidit\u00e0 relativa"
                                                                                             : "Punto di rugiada";
    return "{\"name\":\"" + std::string(name) + "\",\"unique_id\":\"ostrel_" + node + "_" + key +
           "\",\"default_entity_id\":\"sensor.ostrel_" + node + "_" + key + "\",\"state_topic\":\"" + NodeTopic(node, "state") +
           "\",\"value_template\":\"{{ value_json." + key + " }}\",\"device_class\":\"" + deviceClass +
           "\",\"unit_of_measurement\":\"" + unit + "\",\"state_class\":\"measurement\",\"expire_after\":" +
           std::to_string(expireAfterSeconds) + ",\"availability_mode\":\"all\",\"availability\":[{\"topic\":\"" +
           NodeTopic(node, "status") + "\"},{\"topic\":\"" + NodeTopic(node, "availability") +
           "\"}],\"device\":{\"identifiers\":[\"ostrel_" + node + "\"],\"name\":\"Ostrel " + node +
           "\",\"model\":\"Trasmettitore di temperatura e umidit\u00e0\",\"manufacturer\":\"Brenvic\",\"sw_version\":\"" +
           version + "\"}}";
}

int BackoffMs(int attempt, double jitter) {
    const int base = std::min(kBackoffFirstMs << std::clamp(attempt, 0, 8), kBackoffCapMs);
    return static_cast<int>(base * (0.5 + 0.5 * std::clamp(jitter, 0.0, 1.0)));
}
