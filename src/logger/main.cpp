// ostrel-logger: the transmitter logged without a window, for a service.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/error_text.h"
#include "core/files.h"
#include "io/dispatch.h"
#include "io/signals.h"
#include "logger/logger.h"
#include "logger/verify.h"

namespace {
const char* kUsage =
    "usage: ostrel-logger --port DEVICE [--log FILE.csv] [--mqtt URL] [--influx URL] [--period SECONDS]\n"
    "                     [--state DIR] [--alarms LIMITS] [--seal-key FILE]\n"
    "       ostrel-logger --verify FILE.csv [--key KEY]\n"
    "Polls a temperature and humidity transmitter on a serial port (19200 8N1, a request\n"
    "every period) and records each measurement to a CSV file, publishes it to an MQTT\n"
    "broker and/or writes it to a time-series database. Events go to stderr, one line each.\n"
    "  --port DEVICE     the serial device, e.g. /dev/serial/by-id/usb-FTDI_...   (OSTREL_PORT)\n"
    "  --log FILE.csv    append every measurement; reopened on SIGHUP              (OSTREL_LOG)\n"
    "  --mqtt URL        mqtt://host[:1883] or mqtts://host[:8883]                 (OSTREL_MQTT_URL)\n"
    "  --influx URL      http[s]://host:8086/write?db=NAME (InfluxDB 1.x, VictoriaMetrics),\n"
    "                    .../api/v2/write?org=O&bucket=B (InfluxDB 2.x)           (OSTREL_INFLUX_URL)\n"
    "  --period SECONDS  request period, 0.5 to 3600, default 1                    (OSTREL_PERIOD)\n"
    "  --state DIR       keeps the measurements' sequence numbers and the marks of what\n"
    "                    waits in the recording for the broker and the database across runs\n"
    "                    (OSTREL_STATE_DIR, else systemd's STATE_DIRECTORY)\n"
    "  --alarms LIMITS   e.g. T>30,T<5~0.3@60s,RH>60,silence>30: each crossing a line in the\n"
    "                    recording and the journal                                (OSTREL_ALARMS)\n"
    "  --seal-key FILE   the Ed25519 key that seals the recording, made at first use, with\n"
    "                    its public key beside it in FILE.pub; default seal.key in the state\n"
    "                    folder, else ~/.local/state/ostrel                        (OSTREL_SEAL_KEY)\n"
    "  --verify FILE.csv whether the recording is as it was written; --key KEY checks with\n"
    "                    that public key (a file, or the key as the seals write it). Exit\n"
    "                    status 0 intact, 1 altered or not sealed, 2 not a recording\n"
    "  --help, --version\n"
    "MQTT settings from the environment: OSTREL_MQTT_USERNAME, OSTREL_MQTT_PASSWORD_FILE\n"
    "(or OSTREL_MQTT_PASSWORD), OSTREL_MQTT_CA_FILE, OSTREL_MQTT_CERT_FILE, OSTREL_MQTT_KEY_FILE,\n"
    "OSTREL_MQTT_NODE, OSTREL_MQTT_DISCOVERY (empty: off), OSTREL_MQTT_INTERVAL, OSTREL_MQTT_QUEUE.\n"
    "Database settings: OSTREL_INFLUX_TOKEN_FILE (or OSTREL_INFLUX_TOKEN), OSTREL_INFLUX_USERNAME,\n"
    "OSTREL_INFLUX_CA_FILE, OSTREL_INFLUX_QUEUE; the node (OSTREL_MQTT_NODE) is its tag.\n"
    "SIGTERM, SIGINT: a clean end, exit status 0. Bad arguments: exit status 2. Another\n"
    "logger already running as the same node from the same --state folder: exit status 3.\n";

const char* Env(const char* name) { return std::getenv(name); }

int BadArguments(const std::string& error) {
    std::fprintf(stderr, "ostrel-logger: %s\nTry 'ostrel-logger --help'.\n", error.c_str());
    return 2;
}

// The holder of a lock, by the pid in its file: named only while that is a
// live logger.
std::string LockHolder(long pid, const std::string& otherwise) {
    return ProcessName(pid) == "ostrel-logger" ? "another ostrel-logger (pid " + std::to_string(pid) + ")" : otherwise;
}

// A start that cannot go on as asked, whatever the number of tries: status 3,
// which the unit does not restart.
int Refuse(const std::string& why) {
    JournalWrite("ostrel-logger: " + why, 3);
    return 3;
}
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = ParseLoggerOptions(args, Env, error);
    if (!options) return BadArguments(error);
    options->port = DevicePathOf(options->port, [](const std::string& path) { return access(path.c_str(), F_OK) == 0; });
    if (options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options->version) {
        std::printf("ostrel-logger %s\n", OSTREL_VERSION);
        return 0;
    }
    if (!options->verify.empty()) return VerifyCommand(options->verify, options->verifyKey, options->sealKey, stdout);
    auto mqtt = MqttSettingsFrom(Env, options->mqttUrl, options->port, options->periodMs, error);
    if (!mqtt && !error.empty()) return BadArguments(error);
    auto influx = InfluxSettingsFrom(Env, options->influxUrl, options->port, error);
    if (!influx && !error.empty()) return BadArguments(error);
    // Beyond their queues, measurements wait in the recording; the marks in
    // it (one a sink) and the sequence numbers survive restarts in the state folder.
    const std::string node = mqtt ? mqtt->node : influx ? influx->node : "";
    const std::string state = options->stateDir.empty() ? "" : options->stateDir + "/" + node;
    if (mqtt) {
        mqtt->recording = options->log;
        if (!state.empty()) {
            mqtt->sequenceFile = state + ".seq";
            mqtt->markFile = state + ".mark";
        }
    }
    if (influx) {
        influx->recording = options->log;
        if (!state.empty()) {
            influx->sequenceFile = state + ".seq";
            influx->markFile = state + ".influx.mark";
        }
    }
    const std::string lockPath = state + ".lock";
    int lock = -1;
    if (!state.empty() && (mqtt || influx)) {
        if (const int error = MakeFolders(options->stateDir, 0700); error != 0)
            return Refuse("cannot make the state folder " + options->stateDir + ": " + ErrorText(error) +
                          "; not starting as node '" + node + "' without its lock");
        // Two loggers as one node would take the broker's session from each
        // other for ever, and share numbers and marks: the second refuses,
        // and so does one that cannot tell.
        long holder = 0;
        int error = 0;
        lock = HoldLockFile(lockPath, holder, &error);
        if (lock == kLockHeld) {
            const std::string who = LockHolder(holder, "another process, holding " + lockPath + ",");
            return Refuse(who + " already publishes as node '" + node + "' from " + options->stateDir +
                          "; give each a name of its own with OSTREL_MQTT_NODE");
        }
        if (lock == kLockUnusable)
            return Refuse("cannot hold the node's lock " + state + ".lock: " + ErrorText(error) +
                          "; not starting as node '" + node + "', since another logger could run as it too");
    }

    QCoreApplication app(argc, argv);
    // The journal speaks one language: system error texts in English too
    // (Qt took the user's locale for every category).
    std::setlocale(LC_MESSAGES, "C");
    // A handler that throws is logged, and the logger goes on.
    SetExceptionHandler([] {
        try {
            throw;
        } catch (const std::exception& e) {
            JournalWrite(std::string("error: ") + e.what());
        } catch (...) {
            JournalWrite("error: unknown");
        }
    });
    TLogger logger(*options, mqtt ? std::make_unique<MqttSettings>(*mqtt) : nullptr,
                   influx ? std::make_unique<InfluxSettings>(*influx) : nullptr, OSTREL_VERSION);
    HandleSignals({SIGTERM, SIGINT, SIGHUP}, [&logger](int sig) {
        if (sig == SIGHUP) return logger.ReopenLog();
        logger.Stop(std::string("segnale SIG") + sigabbrev_np(sig));
        QCoreApplication::quit();
    });
    // The state folder removed while running (a clean-up, a mistake): the
    // lock is made again, or, when another logger took it meanwhile, this one
    // stops, as it would not have started beside it.
    QTimer lockWatch;
    bool lockTroubleSaid = false;
    if (lock >= 0) {
        lockWatch.setInterval(5000);
        QObject::connect(&lockWatch, &QTimer::timeout, [&] {
            if (LockStillAt(lock, lockPath)) return;
            long holder = 0;
            int error = MakeFolders(options->stateDir, 0700);
            const int again = error == 0 ? HoldLockFile(lockPath, holder, &error) : kLockUnusable;
            if (again >= 0) {
                close(lock);
                lock = again;
                JournalWrite("the node's lock " + lockPath + " was removed; it is held again");
                lockTroubleSaid = false;
            } else if (again == kLockHeld) {
                JournalWrite("the node's lock " + lockPath + " was removed and " + LockHolder(holder, "another process") +
                             " holds it now; stopping, as two loggers as node '" + node +
                             "' would take the broker's session from each other");
                logger.Stop("il nodo è di un altro logger");
                QCoreApplication::exit(3);
            } else if (!lockTroubleSaid) {
                JournalWrite("the node's lock " + lockPath + " was removed and cannot be made again: " + ErrorText(error) +
                             "; retrying");
                lockTroubleSaid = true;
            }
        });
        lockWatch.start();
    }
    logger.Start();
    const int status = app.exec();
    // The publisher's "offline" and disconnect, bounded.
    TMqttPublisher::WaitStopped(3000);
    return status;
}
