#include "core/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "core/exception.h"
#include "core/period.h"

namespace {
std::string Get(const Environment& env, const char* name) {
    const char* v = env ? env(name) : nullptr;
    return v != nullptr ? std::string(v) : std::string();
}

bool Whole(const std::string& text, int low, int high, int& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size() && out >= low && out <= high;
}
}  // namespace

std::optional<LoggerOptions> ParseLoggerOptions(const std::vector<std::string>& args, const Environment& env,
                                                std::string& error) {
    LoggerOptions o;
    o.port = Get(env, "OSTREL_PORT");
    o.log = Get(env, "OSTREL_LOG");
    o.mqttUrl = Get(env, "OSTREL_MQTT_URL");
    std::string period = Get(env, "OSTREL_PERIOD");
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string* into = a == "--port" ? &o.port : a == "--log" ? &o.log : a == "--mqtt" ? &o.mqttUrl
                                                    : a == "--period"                        ? &period
                                                                                             : nullptr;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (into != nullptr) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return std::nullopt;
            }
            *into = args[++i];
        } else {
            error = "unknown argument: " + a;
            return std::nullopt;
        }
    }
    if (o.help || o.version) return o;
    if (o.port.empty()) {
        error = "no port: give --port DEVICE (or OSTREL_PORT)";
        return std::nullopt;
    }
    if (!period.empty()) {
        try {
            const double seconds = StrToFloat(period);
            if (seconds < 0.5 || seconds > 3600) throw EConvertError("");
            o.periodMs = PeriodToInterval(seconds);
        } catch (const EConvertError&) {
            error = "bad period '" + period + "': seconds from 0.5 to 3600";
            return std::nullopt;
        }
    }
    if (!o.mqttUrl.empty()) {
        std::string why;
        if (!ParseMqttUrl(o.mqttUrl, why)) {
            error = "bad broker address '" + o.mqttUrl + "': " + why;
            return std::nullopt;
        }
    }
    return o;
}

std::string DevicePathOf(const std::string& name, const std::function<bool(const std::string&)>& exists) {
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const std::string byId = "/dev/serial/by-id/" + name;
    return exists(byId) ? byId : "/dev/" + name;
}

std::optional<std::string> FirstLineOf(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n < 0) return std::nullopt;
    std::string s(text, static_cast<std::size_t>(n));
    if (const auto end = s.find_first_of("\r\n"); end != std::string::npos) s.erase(end);
    return s;
}

std::optional<MqttSettings> MqttSettingsFrom(const Environment& env, const std::string& url,
                                             const std::string& devicePath, int periodMs, std::string& error) {
    error.clear();
    const std::string address = url.empty() ? Get(env, "OSTREL_MQTT_URL") : url;
    if (address.empty()) return std::nullopt;
    MqttSettings s;
    std::string why;
    const auto parsed = ParseMqttUrl(address, why);
    if (!parsed) {
        error = "OSTREL_MQTT_URL: " + why;
        return std::nullopt;
    }
    s.url = *parsed;
    s.username = Get(env, "OSTREL_MQTT_USERNAME");
    if (const std::string file = Get(env, "OSTREL_MQTT_PASSWORD_FILE"); !file.empty()) {
        const auto password = FirstLineOf(file);
        if (!password) {
            error = "OSTREL_MQTT_PASSWORD_FILE: cannot read " + file;
            return std::nullopt;
        }
        s.password = *password;
    } else {
        s.password = Get(env, "OSTREL_MQTT_PASSWORD");
    }
    s.caFile = Get(env, "OSTREL_MQTT_CA_FILE");
    s.certFile = Get(env, "OSTREL_MQTT_CERT_FILE");
    s.keyFile = Get(env, "OSTREL_MQTT_KEY_FILE");
    if (s.certFile.empty() != s.keyFile.empty()) {
        error = "OSTREL_MQTT_CERT_FILE and OSTREL_MQTT_KEY_FILE go together";
        return std::nullopt;
    }
    const char* node = env ? env("OSTREL_MQTT_NODE") : nullptr;
    if (node != nullptr && *node != '\0') {
        s.node = NodeName(node);
    } else {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        s.node = DefaultNode(host, devicePath);
    }
    const char* discovery = env ? env("OSTREL_MQTT_DISCOVERY") : nullptr;
    s.discoveryPrefix = discovery == nullptr ? "homeassistant" : discovery;
    if (const std::string interval = Get(env, "OSTREL_MQTT_INTERVAL"); !interval.empty() &&
                                                                       !Whole(interval, 0, 86400, s.intervalSeconds)) {
        error = "OSTREL_MQTT_INTERVAL: whole seconds from 0 to 86400";
        return std::nullopt;
    }
    s.periodMs = periodMs;
    return s;
}
