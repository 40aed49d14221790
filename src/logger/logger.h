#pragma once
// The logger without a window: the same request, period, frame parsing,
// exclusive holds and unplug/replug behaviour as the window, each measurement
// to a CSV file and to an MQTT broker. It says what happens, one line an
// event, on stderr (for the journal), never one line a measurement.
#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

#include "core/request.h"
#include "core/settings.h"
#include "io/CommPortDriver.h"
#include "io/influx_writer.h"
#include "io/link.h"
#include "io/mqtt_publisher.h"
#include "io/pipeline.h"
#include "io/recorder.h"
#include "io/sinks.h"
#include "logger/supervision.h"

class TLogger : public QObject {
    Q_OBJECT
public:
    // `mqtt`, `influx`: the broker and the database, none for none.
    TLogger(const LoggerOptions& options, std::unique_ptr<MqttSettings> mqtt, std::unique_ptr<InfluxSettings> influx,
            std::string version);
    ~TLogger() override;

    // Opens the port (and goes on trying while it cannot) and starts polling.
    void Start();
    // A clean end: the recording's last note says `how` (a signal), then it is
    // sealed and synced; "offline" published, the port left as found.
    void Stop(const std::string& how = "fine del programma");
    // Starts the recording file again at its path (after log rotation).
    void ReopenLog();

private:
    void Log(const std::string& line);
    void Tick();
    void LinkStateChange(TLink::TState previous);
    void WireSinks();
    // The transmitter cannot answer (the port not open, the device gone).
    void Unavailable();

    LoggerOptions options_;
    std::string program_;  // name and version, for the recording's notes
    std::string user_;
    TCommPortDriver* port_;
    TLink* link_;
    TRecorder* recorder_ = nullptr;
    TMqttPublisher* publisher_ = nullptr;
    TInfluxWriter* database_ = nullptr;
    TJournal journal_;
    TSupervision* supervision_;  // what systemd sees of it
    // Every reading's way: to the recording, the broker and the database, the journal, in that order.
    TPipeline pipeline_;
    RequestFrameBytes request_ = kInitialRequestFrame;
    QTimer requests_;
    QTimer watch_;
    // Reopens come at most once a second however many SIGHUPs arrive.
    QTimer reopen_;
    std::int64_t lastReopenMs_ = 0;
};
