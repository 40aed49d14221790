/*
 * Turns the command line and the environment into checked settings: the logger's options, the MQTT
 * and InfluxDB settings, the seal key's path, device paths and node names. Almost every lookup
 * goes through Get, which gives "" both when there is no Environment and when a variable is unset,
 * so a variable set to "" usually counts as unset. Secret, the MQTT password and the discovery
 * prefix instead test whether a variable is present at all. Secrets and the machine id are read
 * with FirstLineOf, which accepts only a small regular file. Each parser stops at the first bad
 * value it meets and returns none, with that value named in `error`.
 */
#include "core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/error_text.h"
#include "core/exception.h"
#include "core/period.h"

namespace {
std::string Get(const Environment& env, const char* name) {
    const char* v = env ? env(name) : nullptr;
    return v != nullptr ? std::string(v) : std::string();
}

// Accepts the text only if from_chars consumes all of it as a base-10 int within [low, high]. So
// "12x", " 12", "+12" and "" all fail. `out` may already hold the parsed number when only the
// range test fails.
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
    o.influxUrl = Get(env, "OSTREL_INFLUX_URL");
    std::string period = Get(env, "OSTREL_PERIOD");
    std::string alarms = Get(env, "OSTREL_ALARMS");
    o.sealKey = Get(env, "OSTREL_SEAL_KEY");
    o.stateDir = Get(env, "OSTREL_STATE_DIR");
    if (o.stateDir.empty()) {
        // systemd's list of state folders, ':' between them: the first is the unit's own.
        const std::string folders = Get(env, "STATE_DIRECTORY");
        // With no ':' find gives npos and substr keeps the whole value; an unset variable leaves
        // stateDir empty.
        o.stateDir = folders.substr(0, folders.find(':'));
    }
    // The command line is read after the environment, so an option given there overwrites the
    // value taken from its variable; a repeated option keeps its last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // `into` is the field a value-taking option fills, or null for a flag or an unknown word.
        // The value is the next argument, consumed by ++i, so it is never read as an option
        // itself, even when it starts with "--".
        std::string* into = a == "--port"     ? &o.port
                            : a == "--log"    ? &o.log
                            : a == "--mqtt"   ? &o.mqttUrl
                            : a == "--influx" ? &o.influxUrl
                            : a == "--period" ? &period
                            : a == "--state"  ? &o.stateDir
                            : a == "--alarms" ? &alarms
                            : a == "--seal-key" ? &o.sealKey
                            : a == "--verify" ? &o.verify
                            : a == "--key"    ? &o.verifyKey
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
    // The default seal key path is set before the early returns, so help, version and verify runs
    // see it too; it applies only when neither --seal-key nor OSTREL_SEAL_KEY gave one.
    if (o.sealKey.empty()) o.sealKey = SealKeyPath(env, o.stateDir);
    // Help and version skip every check below, so a bad period or a missing port does not stop
    // them.
    if (o.help || o.version) return o;
    if (!o.verifyKey.empty() && o.verify.empty()) {
        error = "--key goes with --verify FILE";
        return std::nullopt;
    }
    // Verifying a file needs no device: the port, period, alarms and addresses are then left
    // unchecked.
    if (!o.verify.empty()) return o;
    if (o.port.empty()) {
        error = "no port: give --port DEVICE (or OSTREL_PORT)";
        return std::nullopt;
    }
    if (!period.empty()) {
        try {
            // An out-of-range number is turned into the same EConvertError as unreadable text, so
            // both end in one message; 0.5 and 3600 themselves are accepted.
            const double seconds = StrToFloat(period);
            if (seconds < 0.5 || seconds > 3600) throw EConvertError("");
            o.periodMs = PeriodToInterval(seconds);
        } catch (const EConvertError&) {
            error = "bad period '" + period + "': seconds from 0.5 to 3600";
            return std::nullopt;
        }
    }
    {
        std::string why;
        // Parsed even when `alarms` is empty, so o.alarms always comes from ParseAlarmLimits.
        const auto limits = ParseAlarmLimits(alarms, why);
        if (!limits) {
            error = "bad alarms '" + alarms + "': " + why;
            return std::nullopt;
        }
        o.alarms = *limits;
    }
    // The broker and database addresses are only validated here and the parsed results are
    // dropped; MqttSettingsFrom and InfluxSettingsFrom parse the URL again when they build their
    // settings.
    if (!o.mqttUrl.empty()) {
        std::string why;
        if (!ParseMqttUrl(o.mqttUrl, why)) {
            error = "bad broker address '" + o.mqttUrl + "': " + why;
            return std::nullopt;
        }
    }
    if (!o.influxUrl.empty()) {
        std::string why;
        if (!ParseInfluxUrl(o.influxUrl, why)) {
            error = "bad database address '" + o.influxUrl + "': " + why;
            return std::nullopt;
        }
    }
    return o;
}

std::string SealKeyPath(const Environment& env, const std::string& stateDir) {
    // Precedence: the variable, then the state folder, then XDG_STATE_HOME, then HOME. An
    // XDG_STATE_HOME or HOME that does not start with '/' is passed over, so the result can be
    // relative only through the variable or the state folder.
    if (const std::string given = Get(env, "OSTREL_SEAL_KEY"); !given.empty()) return given;
    if (!stateDir.empty()) return stateDir + "/seal.key";
    if (const std::string xdg = Get(env, "XDG_STATE_HOME"); !xdg.empty() && xdg[0] == '/')
        return xdg + "/ostrel/seal.key";
    if (const std::string home = Get(env, "HOME"); !home.empty() && home[0] == '/')
        return home + "/.local/state/ostrel/seal.key";
    return {};
}

std::string DevicePathOf(const std::string& name, const std::function<bool(const std::string&)>& exists) {
    // An empty name, or one holding any '/', is returned unchanged. "ttyUSB0" gives
    // "/dev/serial/by-id/ttyUSB0" when `exists` says that path exists, else "/dev/ttyUSB0".
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const std::string byId = "/dev/serial/by-id/" + name;
    return exists(byId) ? byId : "/dev/" + name;
}

std::optional<std::string> FirstLineOf(const std::string& path, std::string& why) {
    // Never waits on a FIFO or reads a device without end: a regular file only.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = "cannot read " + path + ": " + ErrorText(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> line;
    // One byte beyond the limit is read so that a file longer than the limit can be told apart
    // from one exactly at it: 4096 bytes pass, 4097 fail.
    char text[kFirstLineLimit + 1];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + " is not a regular file";
    } else if (const ssize_t n = read(fd, text, sizeof text); n < 0) {
        why = "cannot read " + path + ": " + ErrorText(errno);
    } else if (static_cast<std::size_t>(n) > kFirstLineLimit) {
        why = path + " is longer than " + std::to_string(kFirstLineLimit) + " bytes";
    } else {
        // An empty file gives an empty line, not none; everything from the first CR or LF onward
        // is dropped.
        line.emplace(text, static_cast<std::size_t>(n));
        if (const auto end = line->find_first_of("\r\n"); end != std::string::npos) line->erase(end);
    }
    // Every path after a successful open reaches this close.
    close(fd);
    return line;
}

std::string NodeFrom(const Environment& env, const std::string& devicePath) {
    const char* node = env ? env("OSTREL_MQTT_NODE") : nullptr;
    // A node given in the environment still goes through NodeName; an empty OSTREL_MQTT_NODE
    // counts as unset.
    if (node != nullptr && *node != '\0') return NodeName(node);
    // The buffer starts zeroed and gethostname is given one byte less than its size, so the last
    // byte stays a terminator even if the name is cut short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return DefaultNode(host, devicePath);
}

namespace {
// A secret from the file a variable names, else the variable itself, else
// the service manager's credential `credential` when it handed one over.
// None, with `error` set, for a file that cannot be read.
std::optional<std::string> Secret(const Environment& env, const char* fileVariable, const char* variable,
                                  const std::string& credential, std::string& error) {
    // A named file wins over everything else; `from` names the source for the error message.
    std::string file = Get(env, fileVariable);
    std::string from = fileVariable;
    // Only a variable that is absent (null from env) lets the credential be tried. A variable set
    // to "" still counts as given and yields an empty secret.
    if (file.empty() && (env == nullptr || env(variable) == nullptr)) {
        if (const std::string credentials = Get(env, "CREDENTIALS_DIRECTORY"); !credentials.empty()) {
            const std::string path = credentials + "/" + credential;
            struct stat st {};
            // lstat only tests that the credential's entry exists. When it does not, `file` stays
            // empty and the variable's value, here "", is returned with no error.
            if (lstat(path.c_str(), &st) == 0) file = path;
            from = "the credential " + credential;
        }
    }
    if (file.empty()) return Get(env, variable);
    std::string why;
    auto secret = FirstLineOf(file, why);
    // A file that is named or found but cannot be read is an error; there is no fallback to the
    // variable.
    if (!secret) error = from + ": " + why;
    return secret;
}
}  // namespace

std::optional<InfluxSettings> InfluxSettingsFrom(const Environment& env, const std::string& url,
                                                 const std::string& devicePath, std::string& error) {
    // Cleared first, so that none with an empty error means no database was asked for.
    error.clear();
    // An address passed in wins over OSTREL_INFLUX_URL.
    const std::string address = url.empty() ? Get(env, "OSTREL_INFLUX_URL") : url;
    if (address.empty()) return std::nullopt;
    InfluxSettings s;
    std::string why;
    const auto parsed = ParseInfluxUrl(address, why);
    if (!parsed) {
        error = "OSTREL_INFLUX_URL: " + why;
        return std::nullopt;
    }
    s.url = *parsed;
    s.username = Get(env, "OSTREL_INFLUX_USERNAME");
    const auto token = Secret(env, "OSTREL_INFLUX_TOKEN_FILE", "OSTREL_INFLUX_TOKEN", kInfluxTokenCredential, error);
    // Secret has already written `error`.
    if (!token) return std::nullopt;
    s.token = *token;
    s.caFile = Get(env, "OSTREL_INFLUX_CA_FILE");
    s.node = NodeFrom(env, devicePath);
    // Without OSTREL_INFLUX_QUEUE the struct's default limit stays; a set value must be a whole
    // number from 1 to 1000000.
    if (const std::string queue = Get(env, "OSTREL_INFLUX_QUEUE"); !queue.empty()) {
        int limit = 0;
        if (!Whole(queue, 1, 1000000, limit)) {
            error = "OSTREL_INFLUX_QUEUE: a number of measurements from 1 to 1000000";
            return std::nullopt;
        }
        s.queueLimit = static_cast<std::size_t>(limit);
    }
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
    // The password: a file named, the variable, or else the service
    // manager's credential when it handed one over.
    std::string passwordFile = Get(env, "OSTREL_MQTT_PASSWORD_FILE");
    const char* passwordFrom = "OSTREL_MQTT_PASSWORD_FILE";
    // Same order as Secret, written out here: the file variable first, then the variable whenever
    // it is present (even if empty), then the credential when CREDENTIALS_DIRECTORY has an entry
    // by that name.
    if (passwordFile.empty() && (env == nullptr || env("OSTREL_MQTT_PASSWORD") == nullptr)) {
        if (const std::string credentials = Get(env, "CREDENTIALS_DIRECTORY"); !credentials.empty()) {
            const std::string credential = credentials + "/" + kPasswordCredential;
            struct stat st {};
            if (lstat(credential.c_str(), &st) == 0) passwordFile = credential;
            // kPasswordCredential is a macro string literal, so it joins this text at compile
            // time.
            passwordFrom = "the credential " kPasswordCredential;
        }
    }
    if (!passwordFile.empty()) {
        std::string why;
        const auto password = FirstLineOf(passwordFile, why);
        if (!password) {
            error = std::string(passwordFrom) + ": " + why;
            return std::nullopt;
        }
        s.password = *password;
    } else {
        s.password = Get(env, "OSTREL_MQTT_PASSWORD");
    }
    s.caFile = Get(env, "OSTREL_MQTT_CA_FILE");
    s.certFile = Get(env, "OSTREL_MQTT_CERT_FILE");
    s.keyFile = Get(env, "OSTREL_MQTT_KEY_FILE");
    // A client certificate and its key must come as a pair: one without the other fails.
    if (s.certFile.empty() != s.keyFile.empty()) {
        error = "OSTREL_MQTT_CERT_FILE and OSTREL_MQTT_KEY_FILE go together";
        return std::nullopt;
    }
    s.node = NodeFrom(env, devicePath);
    // An unset OSTREL_MQTT_DISCOVERY gives the default prefix, while one set to "" turns discovery
    // off; only a non-empty prefix is checked.
    const char* discovery = env ? env("OSTREL_MQTT_DISCOVERY") : nullptr;
    s.discoveryPrefix = discovery == nullptr ? "homeassistant" : discovery;
    if (!s.discoveryPrefix.empty())
        if (const std::string problem = TopicPrefixProblem(s.discoveryPrefix); !problem.empty()) {
            error = "OSTREL_MQTT_DISCOVERY: " + problem;
            return std::nullopt;
        }
    // The number is parsed straight into s.intervalSeconds; when the variable is unset it keeps 0.
    if (const std::string interval = Get(env, "OSTREL_MQTT_INTERVAL"); !interval.empty() &&
                                                                       !Whole(interval, 0, 86400, s.intervalSeconds)) {
        error = "OSTREL_MQTT_INTERVAL: whole seconds from 0 to 86400";
        return std::nullopt;
    }
    if (const std::string queue = Get(env, "OSTREL_MQTT_QUEUE"); !queue.empty()) {
        int limit = 0;
        if (!Whole(queue, 1, 1000000, limit)) {
            error = "OSTREL_MQTT_QUEUE: a number of measurements from 1 to 1000000";
            return std::nullopt;
        }
        s.queueLimit = static_cast<std::size_t>(limit);
    }
    // A failure to read the machine id is not reported: value_or("") then gives a client id with
    // no machine part.
    why.clear();
    s.clientId = MqttClientId(s.node, FirstLineOf("/etc/machine-id", why).value_or(""));
    s.periodMs = periodMs;
    return s;
}

std::string MqttClientId(const std::string& node, const std::string& machineId) {
    std::string id = "ostrel-" + node;
    // Only a machine id of at least 8 characters adds a suffix. Node "lab" gives "ostrel-lab-"
    // followed by NodeName of the id's first 8 characters; a shorter or missing id gives just
    // "ostrel-lab".
    if (machineId.size() >= 8) {
        id += '-';
        id += NodeName(machineId.substr(0, 8));
    }
    return id;
}
