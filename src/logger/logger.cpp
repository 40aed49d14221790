/*
 * Runs the unattended logger. TLogger owns the serial port driver and the link that polls it, the
 * pipeline, and, when configured, the recorder, the MQTT publisher and the database writer, along
 * with the journal and supervision. The constructor wires the callbacks and the three pipeline
 * sinks. Start then starts the recording, the alarm limits and the outputs, and only after them
 * opens the port and the request timer; Stop runs the same in reverse, with the stopped note
 * appended before the recorder stops. Every Log line goes both to the journal and to supervision's
 * status.
 */
#include "logger/logger.h"

#include <cstdio>

#include <climits>
#include <cstdlib>

#include "core/alarms.h"
#include "core/audit.h"
#include "core/clock.h"
#include "core/csv.h"
#include "io/sinks.h"
#include "core/port_error.h"

namespace {
std::string OneLine(std::string text) {
    // Line ends become spaces, so a message that carries its own newlines stays one journal line.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}
}  // namespace

TLogger::TLogger(const LoggerOptions& options, std::unique_ptr<MqttSettings> mqtt,
                 std::unique_ptr<InfluxSettings> influx, std::string version)
    : options_(options), program_("ostrel-logger " + version), user_(AuditUser()), port_(new TCommPortDriver(this)), journal_([this](const std::string& line) { Log(line); },
                                                                     options.periodMs),
      supervision_(new TSupervision(this)) {
    // The link keeps references to the port driver and the pipeline, both of which exist by this
    // point.
    link_ = new TLink(this, *port_, pipeline_);
    // A port that cannot be opened, or a device back but held elsewhere, is
    // tried again each period: the logger runs unattended.
    link_->SetKeepTrying(true);
    // Answers and value lines end with a carriage return: each goes on at
    // once, one wake-up an answer instead of two.
    port_->SetChunkEnd('\r');
    port_->OnReceiveData = [this](TObject*, const void* data, std::uint32_t size) {
        // The port's raw bytes go straight into the pipeline, which parses them.
        pipeline_.Bytes(static_cast<const std::uint8_t*>(data), size);
    };
    link_->OnStateChange = [this](TLink::TState previous) { LinkStateChange(previous); };
    // Without a log path, recorder_ stays null, and every later use checks for that.
    if (!options_.log.empty()) {
        recorder_ = new TRecorder(this, CsvHeader());
        recorder_->OnTroubleLine = [this](TObject*, const std::string& line) {
            Log("recording: " + OneLine(line) +
                (recorder_->State() == TRecorder::TState::Excluded ? "; not recording" : "; lines wait, retrying"));
        };
        // With no key folder, the key is null and this text is what gets logged and handed to the
        // recorder for its notes.
        std::string why = "no folder for the seal key: set OSTREL_SEAL_KEY";
        auto key = options_.sealKey.empty() ? nullptr : TSealKey::LoadOrCreate(options_.sealKey, why);
        if (key)
            Log("recording sealed with the key " + options_.sealKey + " (public key " + key->Public() + ")");
        else
            Log("recording: not sealed: " + why);
        // The reason is passed even when a key was made; per the recorder's contract, it is used
        // only without one.
        recorder_->SetSeal(std::move(key), why);
    }
    const auto recordingComplete = [this] {
        // Complete means the file is open and no line waits in its queue; the publisher and the
        // database both ask this.
        return recorder_ != nullptr && recorder_->State() == TRecorder::TState::Open && recorder_->PendingLines() == 0;
    };
    // One number a measurement for the broker and the database alike.
    std::shared_ptr<SequenceStore> sequence;
    if (mqtt || influx)
        sequence = std::make_shared<SequenceStore>(mqtt ? mqtt->sequenceFile : influx->sequenceFile, NowMs());
    if (influx) {
        database_ = new TInfluxWriter(this, *influx, sequence);
        database_->OnEvent = [this](TObject*, const std::string& line) { Log(line); };
        database_->RecordingComplete = recordingComplete;
    }
    if (mqtt) {
        publisher_ = new TMqttPublisher(this, *mqtt, std::move(version), sequence);
        publisher_->OnEvent = [this](TObject*, const std::string& line) { Log(line); };
        publisher_->OnRefused = [this](TObject*, const std::string& reason) { Log("broker refused us: " + reason); };
        publisher_->RecordingComplete = recordingComplete;
        publisher_->OnConfirm = [this](const std::string& by, const std::string& comment) {
            std::string why;
            if (!pipeline_.ConfirmAlarms(NowMs(), by, "MQTT", comment, why))
                Log("alarm confirmation over MQTT by " + CleanAckText(by) + " not taken: " + why);
        };
    }
    reopen_.setSingleShot(true);
    connect(&reopen_, &QTimer::timeout, this, [this] { ReopenLog(); });
    // Wired after the publisher and the database exist, because the delivery sink captures their
    // pointers (null for an absent one).
    WireSinks();
    // The request timer ticks once per period, but it is only started by Start.
    requests_.setInterval(options_.periodMs);
    connect(&requests_, &QTimer::timeout, this, [this] { Tick(); });
}

TLogger::~TLogger() { Stop(); }

void TLogger::Log(const std::string& line) {
    JournalWrite(line);
    supervision_->Status(line);
}

void TLogger::Start() {
    if (recorder_ != nullptr) {
        recorder_->SetOpeningNote([this] {
            char device[PATH_MAX];
            // Built at each file opening, so the time and the device's resolved path are current
            // then. A port name that does not resolve, such as "COM3" or a missing device, gives
            // "".
            const bool named = realpath(options_.port.c_str(), device) != nullptr;
            return RecordingStartedNote(NowMs(), {user_, program_, options_.port, named ? device : "",
                                                  options_.periodMs, AlarmLimitsText(options_.alarms)});
        });
        recorder_->Start(options_.log);
    }
    if (publisher_ != nullptr) publisher_->SetAlarmLimits(options_.alarms);
    // The publisher always gets the limits; the pipeline gets them only when at least one is set.
    if (options_.alarms.Any()) {
        pipeline_.SetAlarmLimits(options_.alarms, NowMs());
        Log("watching the limits " + AlarmLimitsText(options_.alarms));
    }
    // The outputs start before the port opens, so the first readings have somewhere to go.
    if (publisher_ != nullptr) publisher_->Start();
    if (database_ != nullptr) database_->Start();
    link_->StartPolling(options_.periodMs);
    link_->Open(options_.port);  // the first request goes out a period later
    requests_.start();
    supervision_->Ready();
}

void TLogger::Stop(const std::string& how) {
    supervision_->Stopping();
    requests_.stop();
    // The stopped note goes in as a note that must reach disk, before Stop closes the file, and
    // only while lines are being taken.
    if (recorder_ != nullptr && recorder_->Recording()) recorder_->Append(RecordingStoppedNote(NowMs(), user_, how), true);
    if (recorder_ != nullptr)
        if (const std::size_t lost = recorder_->Stop(); lost > 0)
            Log("recording: " + std::to_string(lost) + " measurements were never written to " + options_.log);
    if (publisher_ != nullptr) publisher_->Stop();
    if (database_ != nullptr) database_->Stop();
    // The port is closed last, after the outputs have stopped.
    link_->Close();
}

void TLogger::ReopenLog() {
    // While a reopen is scheduled, further calls add nothing.
    if (recorder_ == nullptr || reopen_.isActive()) return;
    const std::int64_t wait = lastReopenMs_ + 1000 - SteadyMs();
    // At most one reopen per second: with the last at 10000 and now 10400, the wait is 600, and
    // the timer calls this again at 10600, when the wait is no longer positive.
    if (wait > 0) {
        reopen_.start(static_cast<int>(wait));
        return;
    }
    lastReopenMs_ = SteadyMs();
    Log("reopening " + options_.log);
    recorder_->Reopen();
}

// Each period sends the same request over the link.
void TLogger::Tick() { link_->Request(request_); }

void TLogger::LinkStateChange(TLink::TState previous) {
    const std::string& device = port_->Port().device;
    const std::string why = OneLine(PortOpenErrorLine(port_->LastError()));
    switch (link_->State()) {
    case TLink::TState::Open:
        // The device note is written only when the device comes back after being lost; the first
        // connection is covered by the recording's opening note.
        if (previous == TLink::TState::Lost && recorder_ != nullptr && recorder_->Recording())
            recorder_->Append(DeviceNote(NowMs(), true, options_.port), true);
        if (previous == TLink::TState::Lost)
            Log("device " + device + " back");
        else
            Log("connected to " + device + " at " + std::to_string(TLink::kBaudRate) + " 8N1, a request every " +
                std::to_string(options_.periodMs) + " ms");
        break;
    case TLink::TState::Lost:
        if (recorder_ != nullptr && recorder_->Recording()) recorder_->Append(DeviceNote(NowMs(), false, options_.port), true);
        Log("device " + device + " lost; waiting for it");
        // The journal will announce the next answer, and the publisher marks the transmitter
        // unavailable.
        Unavailable();
        break;
    case TLink::TState::Opening:
        // Opening after Lost means the device reappeared but could not be opened.
        if (previous == TLink::TState::Lost)
            Log("device back but not opened: " + why + "; retrying");
        else
            Log("cannot open " + options_.port + ": " + why + "; retrying every period");
        Unavailable();
        break;
    // A closed link is reported by nothing here.
    case TLink::TState::Closed: break;
    }
}

void TLogger::WireSinks() {
    if (recorder_ != nullptr) pipeline_.SetSink(TSinkSlot::Record, RecordingSink(*recorder_));
    pipeline_.SetSink(TSinkSlot::Deliver, DeliverySink(publisher_, database_, [this] {
                          // The delivery sink asks for the link's state at each event, not once
                          // when it is wired.
                          return link_->Up();
                      }));
    pipeline_.SetSink(TSinkSlot::Tell, journal_.Sink());
}

void TLogger::Unavailable() {
    // Nothing is written to the journal here; it only makes the next answer get said.
    journal_.Unanswered();
    if (publisher_ != nullptr) publisher_->SetAvailable(false);
}

// The meta-object code of logger.h, compiled with this file.
#include "moc_logger.cpp"
