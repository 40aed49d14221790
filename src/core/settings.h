#pragma once
// Settings from outside: the logger's command line, and the MQTT settings that
// both programs take from the environment. Every value is checked here, and a
// bad one is named in `error`.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/alarms.h"
#include "core/influx_text.h"
#include "core/mqtt_text.h"

// The environment as a function, so that tests can hand in their own.
using Environment = std::function<const char*(const char* name)>;

struct LoggerOptions {
    std::string port;      // the device path (a by-id name, /dev/ttyUSB0, a link)
    std::string log;       // CSV file to record into; "" for none
    std::string mqttUrl;   // "" for no broker
    std::string influxUrl; // "" for no database
    int periodMs = 1000;   // request period
    std::string stateDir;  // where the logger keeps what outlives a run; "" for nowhere
    AlarmLimits alarms;    // the limits watched, as the window's ("" gives none)
    std::string sealKey;   // the recording's seal key (made at first use); "" when there is no place for it
    std::string verify;    // --verify FILE: only checks that file's seals
    std::string verifyKey; // --key: the public key to check them with; "" for the default
    bool help = false, version = false;
};
// Where a program keeps its seal key: OSTREL_SEAL_KEY, else seal.key in
// `stateDir`, else in $XDG_STATE_HOME/ostrel (~/.local/state/ostrel); "" when
// none of these can be named.
std::string SealKeyPath(const Environment& env, const std::string& stateDir);
// `args` without the program's name. Each option may also come from the
// environment (OSTREL_PORT, OSTREL_LOG, OSTREL_MQTT_URL, OSTREL_PERIOD,
// OSTREL_STATE_DIR, else systemd's STATE_DIRECTORY, OSTREL_ALARMS,
// OSTREL_SEAL_KEY), which the command line
// overrides. None, with `error` set, for a bad command line.
std::optional<LoggerOptions> ParseLoggerOptions(const std::vector<std::string>& args, const Environment& env,
                                                std::string& error);

// A device named without a folder, as a service instance names it: the
// adapter's by-id name when /dev/serial/by-id has it, else a name in /dev
// ("ttyUSB0"). A path stays as it is.
std::string DevicePathOf(const std::string& name, const std::function<bool(const std::string&)>& exists);

struct MqttSettings {
    MqttUrl url;
    std::string username, password;
    std::string caFile, certFile, keyFile;  // "" for none (the system's CA store)
    std::string node;                       // topics under ostrel/<node>/
    std::string discoveryPrefix;            // "" for no Home Assistant discovery
    int intervalSeconds = 0;                // thin the state messages to one per interval; 0: every one
    int periodMs = 1000;                    // the request period (for expire_after)
    std::size_t queueLimit = 7200;          // measurements kept while the broker is away (OSTREL_MQTT_QUEUE)
    std::string clientId;                   // the MQTT session's id: unique per machine and node
    std::string sequenceFile;               // where the state messages' numbers are kept; "" for none
    // The recording that holds every measurement (the logger's --log): with
    // it, a full queue leaves the rest there instead of dropping them. "" for none.
    std::string recording;
    std::string markFile;                   // where the mark in the recording is kept across restarts
};
// "ostrel-<node>-<the first 8 characters of /etc/machine-id>": boxes cloned
// from one image with the same host name and adapter still differ once each
// has its own machine id; without one, "ostrel-<node>".
std::string MqttClientId(const std::string& node, const std::string& machineId);
// From OSTREL_MQTT_* (the URL given, or OSTREL_MQTT_URL): none with an empty
// `error` when no broker is asked for; none with `error` set for a bad value.
// The password comes from OSTREL_MQTT_PASSWORD_FILE (its first line),
// OSTREL_MQTT_PASSWORD, or else the systemd credential kPasswordCredential
// when $CREDENTIALS_DIRECTORY holds it (none there: no password).
std::optional<MqttSettings> MqttSettingsFrom(const Environment& env, const std::string& url,
                                             const std::string& devicePath, int periodMs, std::string& error);

// The node's name: OSTREL_MQTT_NODE, else "<hostname>-<device>".
std::string NodeFrom(const Environment& env, const std::string& devicePath);

struct InfluxSettings {
    InfluxUrl url;
    std::string username;      // with a token: HTTP basic authentication (InfluxDB 1.x)
    std::string token;         // "" for none; 2.x: "Authorization: Token ..."
    std::string caFile;        // "" for the system's CA store
    std::string node;          // the lines' node tag
    std::size_t queueLimit = 7200;  // measurements kept while the database is away (OSTREL_INFLUX_QUEUE)
    // As for MQTT: the recording that holds every measurement, and where the
    // mark in it is kept across restarts. "" for none.
    std::string recording;
    std::string markFile;
    std::string sequenceFile;  // the node's numbers, shared with the broker's; "" for none
};
// From OSTREL_INFLUX_* (the URL given, or OSTREL_INFLUX_URL): none with an
// empty `error` when no database is asked for; none with `error` set for a
// bad value. The token comes from OSTREL_INFLUX_TOKEN_FILE (its first line),
// OSTREL_INFLUX_TOKEN, or else the systemd credential kInfluxTokenCredential.
std::optional<InfluxSettings> InfluxSettingsFrom(const Environment& env, const std::string& url,
                                                 const std::string& devicePath, std::string& error);

// The logger's unit loads each file of /etc/ostrel as the credential "ostrel_<name>".
#define kPasswordCredential "ostrel_mqtt-password"
#define kInfluxTokenCredential "ostrel_influx-token"
inline constexpr std::size_t kFirstLineLimit = 4096;
// The first line of a small regular file (a password). None, with the reason,
// for anything else: missing, unreadable, a FIFO or a device, or longer than
// kFirstLineLimit bytes (a password is never cut short without a word).
std::optional<std::string> FirstLineOf(const std::string& path, std::string& why);
