#pragma once
// Publishes measurements to an MQTT broker (Eclipse Paho's asynchronous
// client; its threads do the network, this object lives on the event loop's
// thread and is never held up by the broker).
//
// Under ostrel/<node>/: "measurements", one JSON message per measurement,
// every one, live or late (QoS 1), for historians; "state", the same message
// for live measurements only (QoS 0, never one that waited), the topic Home
// Assistant is given, since it dates each state when it gets it;
// "status", retained "online" with the last will "offline"; "availability",
// retained "online" while the transmitter answers. Home Assistant discovery
// configs go out retained at every connect and when Home Assistant says it is
// back, with a binary sensor for each alarm limit watched ("alarm/<key>"). While the broker is away, measurements wait in the outbox (a bounded
// queue, then the recording) and go out on "measurements" in order once it
// is back; one is in flight at a time, and leaves the queue only when the
// broker has it. Delivery is at least once: each message carries the node's
// sequence number, so that a copy can be dropped. Reconnects back off from
// 0.5 s to 3 s with jitter.
#include <QObject>
#include <QTimer>

#include <array>
#include <deque>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/mqtt_text.h"
#include "core/outbox.h"
#include "core/reading.h"
#include "core/sequence.h"
#include "core/settings.h"
#include "io/dispatch.h"

class TMqttPublisher : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeepAliveSeconds = 20;
    // Measurements read back from the recording: in batches, at most this many a second.
    static constexpr std::size_t kBackfillBatch = 100;
    static constexpr int kBackfillPerSecond = 1000;
    // A session lost this soon after its connect, three times running, is said.
    static constexpr std::int64_t kShortSessionMs = 10000;
    // The largest packet the broker may send us (MQTT 5's Maximum Packet
    // Size): we take only Home Assistant's few-byte "online".
    static constexpr int kMaxPacketBytes = 65536;
    // A refusal that the broker named in its own terms.
    static constexpr int kRefusedByBroker = -1000;
    // Discovery configs go out again at most this often.
    static constexpr std::int64_t kDiscoveryGapMs = 5000;

    enum class TState { Stopped, Connecting, Connected, Waiting };

    // `sequence`: the node's numbers, shared with the program's other sinks
    // (none: the publisher's own, kept in settings.sequenceFile).
    TMqttPublisher(QObject* parent, MqttSettings settings, std::string version,
                   std::shared_ptr<SequenceStore> sequence = nullptr);
    ~TMqttPublisher() override;

    void Start();
    // A measurement (thinned to the newest per interval when one is set).
    void Publish(const Reading& reading);
    // The request period now in use: Home Assistant's expire_after follows it
    // (the configs go out again when it changes).
    void SetPeriodMs(int ms);
    // Whether the transmitter answers; published retained.
    void SetAvailable(bool available);
    // The limits watched: each one a Home Assistant binary sensor (the others'
    // configs are taken back), all "OFF" until an alarm says otherwise.
    void SetAlarmLimits(const AlarmLimits& limits);
    // An alarm raised or ended: its sensor's retained state, and the event on
    // ostrel/<node>/alarms (QoS 1). Events while the broker is away are
    // counted and said when it is back; the states then go out as they stand.
    void Alarm(const AlarmEvent& event);
    // Alarms confirmed over MQTT: a message on ostrel/<node>/alarms/confirm,
    // {"by":"mario","comment":"porta chiusa"}. Whoever the broker's ACL lets
    // publish there may confirm; the name is the one the message gives.
    // Messages longer than kLongestCommand, or that come while one is still
    // being handled, are dropped and said.
    static constexpr int kLongestCommand = 4096;
    std::function<void(const std::string& by, const std::string& comment)> OnConfirm;
    // A confirmation given, here or in the window: on ostrel/<node>/alarms (QoS 1).
    void AlarmConfirmed(const AlarmConfirmation& confirmation);
    // "offline" on both topics, then a clean disconnect: sent at once, and
    // waited for (at most `ms` for the broker's receipt) off this thread.
    // Nothing of this object is reached by the library once it returns; Start
    // begins again. The destructor stops too.
    void Stop(int ms = 2000);
    // How many of the publishers' own threads still run (stopped clients
    // saying goodbye, TLS probes); waiting for them before the program ends:
    // false if some were still busy after `ms`.
    static int Stopping();
    static bool WaitStopped(int ms);

    TState State() const { return state_; }
    std::size_t Queued() const;
    std::size_t Dropped() const { return outbox_.Dropped(); }
    // Whether measurements wait in the recording (the queue was full).
    bool Backfilling() const { return outbox_.Backfilling(); }
    // Whether every measurement taken so far is in the recording file (not
    // waiting for a disk with room): only then can it stand in for the queue.
    std::function<bool()> RecordingComplete;
    const MqttSettings& Settings() const { return settings_; }
    // "mqtt://host:1883: connesso", for a tooltip.
    std::string StateText() const;

    // One line for the log at each change: connected, lost, refused, dropped.
    std::function<void(TObject* Sender, const std::string& line)> OnEvent;
    // The broker refused us (authentication) or the TLS handshake failed: once
    // for each spell, with the reason; reconnects go on quietly.
    std::function<void(TObject* Sender, const std::string& reason)> OnRefused;

    // Calls from the client library's threads, brought to this one.
    struct Bridge;

private:
    void Connect();
    void Connected();
    void ConnectFailed(int code, const std::string& message);
    void Lost(const std::string& cause, bool takenOver = false);
    // The broker's DISCONNECT, with its reason code.
    void EndedByBroker(int reason);
    // One message without a receipt of ours, while connected.
    void Send(const std::string& topic, const std::string& payload, int qos, bool retained);
    // Each watched limit's "ON" or "OFF", retained.
    void SendAlarmStates();
    void Delivered(int token);
    void NotDelivered(int token);
    void HomeAssistantOnline();
    // A message on the confirm topic (cut to kLongestCommand + 1 bytes).
    void ConfirmMessage(const std::string& payload);
    void Retry();
    void SendRetained(const std::string& topic, const std::string& payload);
    void SendDiscovery();
    void SendNext();
    void SendFront();
    // A live measurement to "state", unless the broker is behind: Home
    // Assistant takes what it gets as the present.
    void SendState(const Outbox::Item& item);
    // The receipt kept for the publisher's next turn, handled now.
    void TakeReceipt();
    // Whether receipts are handed over at once (something waits), told to the library's side.
    void UpdateEager();
    void Enqueue(Outbox::Item item);
    void Event(const std::string& line);

    MqttSettings settings_;
    std::string version_;
    std::string uri_;
    void* client_ = nullptr;  // MQTTAsync
    std::uint64_t session_ = 0;  // what the library's callbacks carry; 0 when stopped
    TState state_ = TState::Stopped;
    int attempt_ = 0;
    std::string clientId_;
    std::int64_t connectedAtMs_ = 0;
    int shortSessions_ = 0;
    AlarmLimits alarmLimits_;
    std::array<bool, std::size(kAlarmSensors)> alarmOn_{};
    std::size_t alarmEventsMissed_ = 0;
    bool takenOverSaid_ = false;  // in this spell of short sessions
    bool refusedSaid_ = false;
    bool available_ = false;
    bool inFlight_ = false;
    bool eager_ = true;
    int inFlightToken_ = 0;
    std::int64_t inFlightSinceMs_ = 0;
    bool stallSaid_ = false;
    // How long the message in flight may wait for its receipt before that is
    // said: a few periods, and never less than a keep-alive.
    std::int64_t StallMs() const {
        return std::max<std::int64_t>(3LL * settings_.periodMs, kKeepAliveSeconds * 1000LL);
    }
    std::shared_ptr<SequenceStore> sequence_;
    Outbox outbox_;
    QTimer refill_;
    std::string lastError_;
    QTimer retry_;
    QTimer discovery_;
    std::int64_t lastDiscoveryMs_ = 0;
    // Thinning: the newest measurement, sent once per interval.
    QTimer interval_;
    std::optional<Outbox::Item> newest_;
};
