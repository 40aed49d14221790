#include "io/mqtt_publisher.h"

#include <MQTTAsync.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "core/clock.h"
#include "core/csv.h"
#include "core/error_text.h"
#include "core/files.h"
#include "core/mqtt_text.h"
#include "io/tls_probe.h"


namespace {
// What one started client's callbacks may reach: looked up by the session's
// number, which is all the library holds, so that nothing it calls after Stop
// can find a publisher that is gone or started again.
struct Session {
    TMqttPublisher* owner = nullptr;
    MqttUrl url;
    std::string caFile, certFile, keyFile;
    std::string tlsError;       // what OpenSSL said during the last handshake
    bool onlinePending = false;  // a "Home Assistant is back" already on its way
    // The broker's receipt for the message in flight reaches the publisher at
    // once only while something waits behind it (eager); otherwise it waits
    // here, as its token, for the publisher's next turn (the next
    // measurement): the event loop is not woken once more a measurement.
    bool eager = true;
    int receipt = 0;
    bool confirmPending = false;  // a confirmation on its way
    std::size_t confirmsDropped = 0;
};
std::mutex sessionsMutex;
std::uint64_t lastSession = 0;
// Never destroyed: the library's threads may call in while the program ends.
std::map<std::uint64_t, Session>& Sessions() {
    static auto* sessions = new std::map<std::uint64_t, Session>;
    return *sessions;
}

// Threads of the publisher's own that outlive a call: clients being wound
// down off the event loop's thread, and TLS probes.
std::mutex stoppingMutex;
std::condition_variable stoppingDone;
int stopping = 0;

void Busy(int change) {
    std::lock_guard<std::mutex> lock(stoppingMutex);
    stopping += change;
    if (stopping == 0) stoppingDone.notify_all();
}
}  // namespace

// The library's callbacks, brought to the publisher's thread as events that
// run only if the publisher still holds that session.
struct TMqttPublisher::Bridge {
    static std::uint64_t Of(void* context) { return reinterpret_cast<std::uintptr_t>(context); }
    static void* Context(std::uint64_t session) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(session)); }

    template <class F>
    static void Post(std::uint64_t session, F&& call) {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        const auto it = Sessions().find(session);
        if (it == Sessions().end()) return;
        TMqttPublisher* owner = it->second.owner;
        QMetaObject::invokeMethod(
            owner,
            [owner, session, call = std::forward<F>(call)] {
                if (owner->session_ == session) call(owner);
            },
            Qt::QueuedConnection);
    }

    static void OnConnected(void* context, MQTTAsync_successData5*) {
        Post(Of(context), [](TMqttPublisher* p) { p->Connected(); });
    }

    static void OnConnectFailed(void* context, MQTTAsync_failureData5* data) {
        int code = data != nullptr ? data->code : -1;
        std::string message = data != nullptr && data->message != nullptr ? data->message : "";
        // The broker's own refusals, as MQTT 3.1.1 numbered them (4: user
        // name or password, 5: not authorised); any other by its name. On the
        // CONNACK's way the library puts the MQTT 5 reason in `code`.
        const bool connack = message == "CONNACK return code";
        const int reason = data == nullptr ? 0
                           : data->reasonCode >= 0x80 ? static_cast<int>(data->reasonCode)
                           : connack ? code
                                     : 0;
        if (reason == MQTTREASONCODE_BAD_USER_NAME_OR_PASSWORD) {
            code = 4;
        } else if (reason == MQTTREASONCODE_NOT_AUTHORIZED) {
            code = 5;
        } else if (reason >= 0x80) {
            const char* name = MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(reason));
            message = std::string("refused by the broker: ") + (name != nullptr ? name : "reason") + " (" +
                      std::to_string(reason) + ")";
            code = kRefusedByBroker;
        } else if (connack && code == 1) {
            // An MQTT 3.1.1 broker's "unacceptable protocol version".
            message = "the broker does not take MQTT 5 (Mosquitto 1.6 and later do)";
            code = kRefusedByBroker;
        }
        ConnectFailedOn(Of(context), code, std::move(message));
    }

    static void ConnectFailedOn(std::uint64_t session, int code, std::string message) {
        Session seen;
        {
            std::lock_guard<std::mutex> lock(sessionsMutex);
            const auto it = Sessions().find(session);
            if (it == Sessions().end()) return;
            if (!it->second.tlsError.empty()) message = "TLS: " + it->second.tlsError;
            it->second.tlsError.clear();
            seen = it->second;
        }
        // The library says much the same for a certificate it does not
        // accept, a host name the certificate does not name, a port that
        // speaks no TLS and a broker that is down: a handshake of our own
        // tells them apart. It takes a name lookup, a connect and a
        // handshake: on a thread of its own, never the library's nor ours.
        const bool brokerRefused = code == 4 || code == 5 || code == kRefusedByBroker;
        if (seen.url.tls && !brokerRefused) {
            // Counted with the goodbyes: the program waits for it before it
            // ends, so that OpenSSL is never torn down under it.
            Busy(+1);
            std::thread([session, code, message, seen] {
                std::string said = message;
                const TlsProbe probe =
                    ProbeTls(seen.url.host, seen.url.port, seen.caFile, seen.certFile, seen.keyFile);
                if (probe.reached && !probe.problem.empty()) said = "TLS: " + probe.problem;
                Post(session, [code, said](TMqttPublisher* p) { p->ConnectFailed(code, said); });
                Busy(-1);
            }).detach();
            return;
        }
        Post(session, [code, message](TMqttPublisher* p) { p->ConnectFailed(code, message); });
    }

    static void OnConnectionLost(void* context, char* cause) {
        const std::string why = cause != nullptr ? cause : "";
        Post(Of(context), [why](TMqttPublisher* p) { p->Lost(why); });
    }

    // The broker ended the session with a reason (MQTT 5's DISCONNECT).
    static void OnDisconnected(void* context, MQTTProperties*, MQTTReasonCodes reason) {
        Post(Of(context), [reason](TMqttPublisher* p) { p->EndedByBroker(static_cast<int>(reason)); });
    }

    static int OnMessage(void* context, char* topic, int topicLength, MQTTAsync_message* message) {
        const std::string name = topicLength > 0 ? std::string(topic, static_cast<std::size_t>(topicLength))
                                                 : std::string(topic);
        if (name.size() >= 15 && name.compare(name.size() - 15, 15, "/alarms/confirm") == 0) {
            const std::string payload(static_cast<char*>(message->payload),
                                      static_cast<std::size_t>(std::clamp(message->payloadlen, 0, kLongestCommand + 1)));
            MQTTAsync_freeMessage(&message);
            MQTTAsync_free(topic);
            const std::uint64_t session = Of(context);
            std::size_t dropped = 0;
            {
                std::lock_guard<std::mutex> lock(sessionsMutex);
                const auto it = Sessions().find(session);
                if (it == Sessions().end()) return 1;
                // One at a time: a flood of them cannot grow the event loop's queue.
                if (it->second.confirmPending) {
                    ++it->second.confirmsDropped;
                    return 1;
                }
                it->second.confirmPending = true;
                dropped = std::exchange(it->second.confirmsDropped, 0);
            }
            Post(session, [session, payload, dropped](TMqttPublisher* p) {
                {
                    std::lock_guard<std::mutex> lock(sessionsMutex);
                    if (const auto it = Sessions().find(session); it != Sessions().end()) it->second.confirmPending = false;
                }
                if (dropped > 0)
                    p->Event(std::to_string(dropped) + " alarm confirmations came while one was being handled and were dropped");
                p->ConfirmMessage(payload);
            });
            return 1;
        }
        const bool online =
            message->payloadlen == 6 && std::string(static_cast<char*>(message->payload), 6) == "online";
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        if (!online) return 1;
        // However many arrive, one waits to be handled at a time.
        const std::uint64_t session = Of(context);
        {
            std::lock_guard<std::mutex> lock(sessionsMutex);
            const auto it = Sessions().find(session);
            if (it == Sessions().end() || it->second.onlinePending) return 1;
            it->second.onlinePending = true;
        }
        Post(session, [session](TMqttPublisher* p) {
            {
                std::lock_guard<std::mutex> lock(sessionsMutex);
                if (const auto it = Sessions().find(session); it != Sessions().end()) it->second.onlinePending = false;
            }
            p->HomeAssistantOnline();
        });
        return 1;
    }

    static void OnDelivered(void* context, MQTTAsync_successData5* data) {
        const MQTTAsync_token token = data != nullptr ? data->token : 0;
        {
            std::lock_guard<std::mutex> lock(sessionsMutex);
            const auto it = Sessions().find(Of(context));
            if (it == Sessions().end()) return;
            if (!it->second.eager) {
                it->second.receipt = token;
                return;
            }
        }
        Post(Of(context), [token](TMqttPublisher* p) { p->Delivered(token); });
    }

    static void OnNotDelivered(void* context, MQTTAsync_failureData5* data) {
        const MQTTAsync_token token = data != nullptr ? data->token : 0;
        Post(Of(context), [token](TMqttPublisher* p) { p->NotDelivered(token); });
    }

    static int OnTlsError(const char* text, size_t length, void* context) {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        const auto it = Sessions().find(Of(context));
        if (it == Sessions().end()) return 0;
        std::string& said = it->second.tlsError;
        // OpenSSL's queue may give the same line more than once: each is kept once.
        std::string line(text, std::min<size_t>(length, 1024));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (said.size() < 1024 && said.find(line) == std::string::npos) said += (said.empty() ? "" : "; ") + line;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        return 0;
    }
};

namespace {
double Jitter() {
    static std::mt19937 rng{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}
}  // namespace

namespace {
Outbox::Options OutboxOptions(const MqttSettings& s) {
    Outbox::Options o;
    o.limit = s.queueLimit;
    o.recording = s.recording;
    o.markFile = s.markFile;
    o.backfill = s.intervalSeconds == 0;
    o.consumer = "the broker";
    o.batch = TMqttPublisher::kBackfillBatch;
    o.perSecond = TMqttPublisher::kBackfillPerSecond;
    return o;
}
}  // namespace

TMqttPublisher::TMqttPublisher(QObject* parent, MqttSettings settings, std::string version,
                               std::shared_ptr<SequenceStore> sequence)
    : QObject(parent),
      settings_(std::move(settings)),
      version_(std::move(version)),
      uri_(settings_.url.ServerUri()),
      sequence_(sequence ? std::move(sequence) : std::make_shared<SequenceStore>(settings_.sequenceFile, NowMs())),
      outbox_(OutboxOptions(settings_), sequence_, [this](const std::string& line) { Event(line); },
              [this] { return !RecordingComplete || RecordingComplete(); }) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { Connect(); });
    if (settings_.intervalSeconds > 0) {
        interval_.setInterval(settings_.intervalSeconds * 1000);
        connect(&interval_, &QTimer::timeout, this, [this] {
            if (!newest_) return;
            SendState(*newest_);
            Enqueue(std::move(*newest_));
            newest_.reset();
        });
    }
    refill_.setSingleShot(true);
    connect(&refill_, &QTimer::timeout, this, [this] { SendNext(); });
    discovery_.setSingleShot(true);
    connect(&discovery_, &QTimer::timeout, this, [this] { HomeAssistantOnline(); });
}

TMqttPublisher::~TMqttPublisher() { Stop(); }

std::string TMqttPublisher::StateText() const {
    const std::string where = (settings_.url.tls ? "mqtts://" : "mqtt://") + settings_.url.host + ":" +
                              std::to_string(settings_.url.port);
    switch (state_) {
    case TState::Connected: return "Broker " + where + ": connesso";
    case TState::Connecting: return "Broker " + where + ": connessione in corso";
    case TState::Waiting:
        return "Broker " + where + ": non raggiungibile (" + lastError_ + "), " + std::to_string(Queued()) +
               " misure in attesa";
    case TState::Stopped: break;
    }
    return "Broker " + where + ": fermo";
}

void TMqttPublisher::Event(const std::string& line) {
    if (OnEvent) Dispatch([this, line] { OnEvent(this, line); });
}

void TMqttPublisher::Start() {
    if (client_ != nullptr) return;
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    // MQTT 5: the connect can tell the broker the largest packet we take.
    create.MQTTVersion = MQTTVERSION_5;
    MQTTAsync client = nullptr;
    if (!sequence_->Trouble().empty()) Event(sequence_->Trouble());
    outbox_.Resume();
    clientId_ = settings_.clientId.empty() ? "ostrel-" + settings_.node : settings_.clientId;
    if (MQTTAsync_createWithOptions(&client, uri_.c_str(), clientId_.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                    &create) != MQTTASYNC_SUCCESS) {
        lastError_ = "client not created";
        state_ = TState::Waiting;
        Event("broker " + uri_ + ": client not created");
        return;
    }
    client_ = client;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        session_ = ++lastSession;
        eager_ = true;
        Sessions()[session_] =
            Session{this, settings_.url, settings_.caFile, settings_.certFile, settings_.keyFile, {}, false, true, 0};
    }
    MQTTAsync_setCallbacks(client, Bridge::Context(session_), Bridge::OnConnectionLost, Bridge::OnMessage, nullptr);
    MQTTAsync_setDisconnected(client, Bridge::Context(session_), Bridge::OnDisconnected);
    if (settings_.intervalSeconds > 0) interval_.start();
    Connect();
}

void TMqttPublisher::Connect() {
    if (client_ == nullptr) return;
    state_ = TState::Connecting;
    const std::string status = NodeTopic(settings_.node, "status");
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = status.c_str();
    will.message = "offline";
    will.retained = 1;
    will.qos = 1;
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    // The certificate and the host name are always checked.
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    ssl.trustStore = settings_.caFile.empty() ? nullptr : settings_.caFile.c_str();
    ssl.keyStore = settings_.certFile.empty() ? nullptr : settings_.certFile.c_str();
    ssl.privateKey = settings_.keyFile.empty() ? nullptr : settings_.keyFile.c_str();
    ssl.ssl_error_cb = Bridge::OnTlsError;
    ssl.ssl_error_context = Bridge::Context(session_);
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer5;
    MQTTProperties properties = MQTTProperties_initializer;
    MQTTProperty largest{};
    largest.identifier = MQTTPROPERTY_CODE_MAXIMUM_PACKET_SIZE;
    largest.value.integer4 = kMaxPacketBytes;
    MQTTProperties_add(&properties, &largest);
    options.connectProperties = &properties;
    options.keepAliveInterval = kKeepAliveSeconds;
    options.cleanstart = 1;
    options.connectTimeout = 10;
    options.will = &will;
    options.ssl = settings_.url.tls ? &ssl : nullptr;
    options.username = settings_.username.empty() ? nullptr : settings_.username.c_str();
    options.password = settings_.username.empty() && settings_.password.empty() ? nullptr : settings_.password.c_str();
    options.onSuccess5 = Bridge::OnConnected;
    options.onFailure5 = Bridge::OnConnectFailed;
    options.context = Bridge::Context(session_);
    const int rc = MQTTAsync_connect(client_, &options);
    MQTTProperties_free(&properties);
    if (rc != MQTTASYNC_SUCCESS) ConnectFailed(rc, "connect not started");
}

void TMqttPublisher::Connected() {
    const bool again = attempt_ > 0 || !lastError_.empty();
    state_ = TState::Connected;
    connectedAtMs_ = SteadyMs();
    attempt_ = 0;
    refusedSaid_ = false;
    lastError_.clear();
    inFlight_ = false;
    outbox_.SetInFlight(0);
    Event(std::string("broker ") + uri_ + (again ? ": connected again" : ": connected"));
    outbox_.Reached();
    if (!settings_.discoveryPrefix.empty()) {
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        MQTTAsync_subscribe(client_, (settings_.discoveryPrefix + "/status").c_str(), 1, &options);
        SendDiscovery();
    }
    {
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        MQTTAsync_subscribe(client_, NodeTopic(settings_.node, "alarms/confirm").c_str(), 1, &options);
    }
    SendRetained(NodeTopic(settings_.node, "status"), "online");
    SendRetained(NodeTopic(settings_.node, "availability"), available_ ? "online" : "offline");
    SendAlarmStates();
    if (alarmEventsMissed_ > 0) {
        Event(std::to_string(alarmEventsMissed_) + " alarm events came while the broker was away and are not on " +
              NodeTopic(settings_.node, "alarms") + (settings_.recording.empty() ? std::string() : " (the recording has them)") +
              "; the alarms' states are sent as they stand");
        alarmEventsMissed_ = 0;
    }
    SendNext();
}

void TMqttPublisher::ConnectFailed(int code, const std::string& message) {
    // MQTT's own refusals: 4, bad user name or password; 5, not authorised.
    const bool refused = code == 4 || code == 5 || code == kRefusedByBroker || message.rfind("TLS: ", 0) == 0;
    lastError_ = code == 4 ? "user name or password refused"
                 : code == 5 ? "not authorised"
                 : message.empty() ? "error " + std::to_string(code)
                                   : message;
    if (refused && !refusedSaid_) {
        refusedSaid_ = true;
        // Said once, by the refusal's own event.
        if (OnRefused) Dispatch([this, reason = lastError_] { OnRefused(this, reason); });
        else Event("broker " + uri_ + " refused us: " + lastError_ + "; retrying");
    } else if (attempt_ == 0 && !refused) {
        Event("broker " + uri_ + " unreachable: " + lastError_ + "; retrying");
    }
    Retry();
}

void TMqttPublisher::EndedByBroker(int reason) {
    const char* name = MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(reason));
    Lost(std::string("ended by the broker: ") + (name != nullptr ? name : "reason") + " (" + std::to_string(reason) + ")",
         reason == MQTTREASONCODE_SESSION_TAKEN_OVER);
}

void TMqttPublisher::Lost(const std::string& cause, bool takenOver) {
    if (state_ != TState::Connected) return;
    TakeReceipt();  // what the broker took before it went
    lastError_ = cause.empty() ? "connection lost" : cause;
    Event("broker " + uri_ + " lost: " + lastError_ + "; measurements wait");
    // Sessions that end soon after they begin, again and again: said once,
    // with the cause only when the broker gave it.
    shortSessions_ = SteadyMs() - connectedAtMs_ < kShortSessionMs ? shortSessions_ + 1 : 0;
    if (shortSessions_ == 0) takenOverSaid_ = false;
    if (takenOver) {
        if (!takenOverSaid_)
            Event("the broker says another client connected as " + clientId_ +
                  " and took our session over (a box cloned with its /etc/machine-id?); we connect again");
        takenOverSaid_ = true;
    } else if (shortSessions_ == 3 && !takenOverSaid_) {
        Event("the broker closed our session " + std::to_string(shortSessions_) + " times within " +
              std::to_string(kShortSessionMs / 1000) + " s of connecting, without giving a reason; its log says why");
    }
    inFlight_ = false;
    outbox_.SetInFlight(0);
    outbox_.KeepMark();
    Retry();
}

void TMqttPublisher::Retry() {
    state_ = TState::Waiting;
    retry_.start(BackoffMs(attempt_++, Jitter()));
}

void TMqttPublisher::HomeAssistantOnline() {
    if (state_ != TState::Connected || settings_.discoveryPrefix.empty()) return;
    // However often Home Assistant says it is back, the configs go out at
    // most once per kDiscoveryGapMs.
    const std::int64_t now = SteadyMs();
    if (lastDiscoveryMs_ != 0 && now - lastDiscoveryMs_ < kDiscoveryGapMs) {
        if (!discovery_.isActive()) discovery_.start(static_cast<int>(kDiscoveryGapMs - (now - lastDiscoveryMs_)));
        return;
    }
    SendDiscovery();
}

void TMqttPublisher::SetPeriodMs(int ms) {
    if (ms <= 0 || ms == settings_.periodMs) return;
    settings_.periodMs = ms;
    if (state_ == TState::Connected && !settings_.discoveryPrefix.empty()) SendDiscovery();
}

void TMqttPublisher::SendDiscovery() {
    lastDiscoveryMs_ = SteadyMs();
    const int expire = std::max(60, 3 * settings_.periodMs / 1000 + settings_.intervalSeconds * 3);
    for (const Quantity q : kQuantities)
        SendRetained(DiscoveryTopic(settings_.discoveryPrefix, settings_.node, q),
                     DiscoveryConfig(settings_.node, q, expire, version_));
    // A limit not watched now takes its sensor back (an empty retained config).
    for (const AlarmSensor a : kAlarmSensors)
        SendRetained(AlarmSensorTopic(settings_.discoveryPrefix, settings_.node, a),
                     AlarmSensorSet(alarmLimits_, a) ? AlarmSensorConfig(settings_.node, a, alarmLimits_, version_) : "");
}

void TMqttPublisher::SendAlarmStates() {
    for (std::size_t i = 0; i < std::size(kAlarmSensors); ++i)
        if (AlarmSensorSet(alarmLimits_, kAlarmSensors[i]))
            SendRetained(AlarmStateTopic(settings_.node, kAlarmSensors[i]), alarmOn_[i] ? "ON" : "OFF");
}

void TMqttPublisher::SetAlarmLimits(const AlarmLimits& limits) {
    alarmLimits_ = limits;
    alarmOn_ = {};  // new limits start inside, as the watch does
    if (state_ != TState::Connected) return;
    if (!settings_.discoveryPrefix.empty()) SendDiscovery();
    SendAlarmStates();
}

void TMqttPublisher::Alarm(const AlarmEvent& event) {
    const AlarmSensor sensor = AlarmSensorOf(event);
    const auto i = static_cast<std::size_t>(sensor);
    alarmOn_[i] = event.side != AlarmSide::Inside;
    if (state_ != TState::Connected) {
        ++alarmEventsMissed_;
        return;
    }
    SendRetained(AlarmStateTopic(settings_.node, sensor), alarmOn_[i] ? "ON" : "OFF");
    Send(NodeTopic(settings_.node, "alarms"), AlarmEventJson(event), 1, false);
}

void TMqttPublisher::AlarmConfirmed(const AlarmConfirmation& confirmation) {
    Send(NodeTopic(settings_.node, "alarms"), AlarmConfirmedJson(confirmation), 1, false);
}

void TMqttPublisher::ConfirmMessage(const std::string& payload) {
    const std::string topic = NodeTopic(settings_.node, "alarms/confirm");
    if (payload.size() > static_cast<std::size_t>(kLongestCommand)) {
        Event("alarm confirmation on " + topic + " refused: longer than " + std::to_string(kLongestCommand) + " bytes");
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
    const QJsonObject object = document.object();
    const QJsonValue by = object.value(QStringLiteral("by")), comment = object.value(QStringLiteral("comment"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !by.isString() || !comment.isString()) {
        Event("alarm confirmation on " + topic + " refused: not {\"by\":\"…\",\"comment\":\"…\"}");
        return;
    }
    if (OnConfirm) OnConfirm(by.toString().toStdString(), comment.toString().toStdString());
}

void TMqttPublisher::SendRetained(const std::string& topic, const std::string& payload) {
    Send(topic, payload, 1, true);
}

void TMqttPublisher::Send(const std::string& topic, const std::string& payload, int qos, bool retained) {
    if (state_ != TState::Connected) return;
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = qos;
    message.retained = retained ? 1 : 0;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    MQTTAsync_sendMessage(client_, topic.c_str(), &message, &options);
}

void TMqttPublisher::Publish(const Reading& reading) {
    if (client_ == nullptr) return;
    TakeReceipt();
    // A broker that holds the connection but acknowledges nothing: said once.
    if (inFlight_ && !stallSaid_ && SteadyMs() - inFlightSinceMs_ > StallMs()) {
        stallSaid_ = true;
        Event("broker " + uri_ + " has not acknowledged a measurement for " +
              std::to_string((SteadyMs() - inFlightSinceMs_) / 1000) + " s; " + std::to_string(outbox_.Items().size()) +
              " measurements wait");
        UpdateEager();  // its end is said as soon as the receipt comes
    }
    Outbox::Item item = outbox_.Place(reading, sequence_->NumberFor(reading.when));
    if (settings_.intervalSeconds > 0) {
        newest_ = std::move(item);
        return;
    }
    SendState(item);
    Enqueue(std::move(item));
}

void TMqttPublisher::SendState(const Outbox::Item& item) {
    // Only while the broker keeps up: a message it has not acknowledged for a
    // period says that what goes out now would arrive late.
    if (inFlight_ && SteadyMs() - inFlightSinceMs_ > settings_.periodMs) return;
    Send(NodeTopic(settings_.node, "state"), StateJson(item.reading, item.seq), 0, false);
}

void TMqttPublisher::Enqueue(Outbox::Item item) {
    outbox_.Add(std::move(item), state_ == TState::Connected);
    SendNext();
}

void TMqttPublisher::SetAvailable(bool available) {
    if (available == available_) return;
    available_ = available;
    SendRetained(NodeTopic(settings_.node, "availability"), available ? "online" : "offline");
}

void TMqttPublisher::SendNext() {
    TakeReceipt();
    SendFront();
    UpdateEager();
}

void TMqttPublisher::SendFront() {
    if (state_ != TState::Connected || inFlight_) return;
    if (const std::int64_t wait = outbox_.Fill(SteadyMs()); wait > 0 && !refill_.isActive())
        refill_.start(static_cast<int>(wait));
    if (outbox_.Items().empty()) return;
    const Outbox::Item& front = outbox_.Items().front();
    const std::string payload = StateJson(front.reading, front.seq);
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = 1;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess5 = Bridge::OnDelivered;
    options.onFailure5 = Bridge::OnNotDelivered;
    options.context = Bridge::Context(session_);
    if (MQTTAsync_sendMessage(client_, NodeTopic(settings_.node, "measurements").c_str(), &message, &options) ==
        MQTTASYNC_SUCCESS) {
        inFlight_ = true;
        outbox_.SetInFlight(1);
        inFlightToken_ = options.token;
        inFlightSinceMs_ = SteadyMs();
    }
}

std::size_t TMqttPublisher::Queued() const {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    const auto it = Sessions().find(session_);
    const bool taken = inFlight_ && it != Sessions().end() && it->second.receipt == inFlightToken_;
    const std::size_t queued = outbox_.Items().size();
    return queued - (taken && queued > 0 ? 1 : 0);
}

void TMqttPublisher::TakeReceipt() {
    int token = 0;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        const auto it = Sessions().find(session_);
        if (it == Sessions().end()) return;
        std::swap(token, it->second.receipt);
    }
    if (token != 0) Delivered(token);
}

void TMqttPublisher::UpdateEager() {
    // Something waits behind the message in flight, or a receipt has more to
    // do than take it off the queue (a stall to end, a mark to update).
    const bool eager = outbox_.Items().size() > 1 || outbox_.Backfilling() || stallSaid_ || outbox_.MarkKept();
    if (eager == eager_ || session_ == 0) return;
    eager_ = eager;
    int token = 0;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        const auto it = Sessions().find(session_);
        if (it == Sessions().end()) return;
        it->second.eager = eager;
        // A receipt that came while it was not eager is handled now.
        if (eager) std::swap(token, it->second.receipt);
    }
    if (token != 0) Delivered(token);
}

void TMqttPublisher::Delivered(int token) {
    // Only the broker's receipt for the message in flight moves the queue on.
    if (!inFlight_ || token != inFlightToken_) return;
    inFlight_ = false;
    if (stallSaid_) {
        stallSaid_ = false;
        Event("broker " + uri_ + " acknowledges again");
    }
    outbox_.Taken(1);
    SendNext();
}

void TMqttPublisher::NotDelivered(int token) {
    if (!inFlight_ || token != inFlightToken_) return;
    // It stays first in the queue: sent again after a pause, or at the next connect.
    inFlight_ = false;
    outbox_.SetInFlight(0);
    if (state_ == TState::Connected && !refill_.isActive()) refill_.start(1000);
}

void TMqttPublisher::Stop(int ms) {
    if (client_ == nullptr) return;
    TakeReceipt();  // what the broker has is not kept as waiting
    retry_.stop();
    interval_.stop();
    refill_.stop();
    discovery_.stop();
    outbox_.KeepMark();
    // From here on, nothing the library calls reaches this object.
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        Sessions().erase(session_);
    }
    session_ = 0;
    MQTTAsync client = client_;
    client_ = nullptr;
    MQTTAsync_token offline = 0;
    const bool connected = state_ == TState::Connected;
    if (connected) {
        MQTTAsync_message message = MQTTAsync_message_initializer;
        MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
        message.payload = const_cast<char*>("offline");
        message.payloadlen = 7;
        message.qos = 1;
        message.retained = 1;
        MQTTAsync_sendMessage(client, NodeTopic(settings_.node, "availability").c_str(), &message, &options);
        options = MQTTAsync_responseOptions_initializer;
        if (MQTTAsync_sendMessage(client, NodeTopic(settings_.node, "status").c_str(), &message, &options) ==
            MQTTASYNC_SUCCESS)
            offline = options.token;
    }
    state_ = TState::Stopped;
    inFlight_ = false;
    outbox_.SetInFlight(0);
    // The goodbye and the client's end wait for the broker on a thread of
    // their own: the event loop goes on at once.
    Busy(+1);
    std::thread([client, connected, offline, ms]() mutable {
        if (connected) {
            if (offline != 0) MQTTAsync_waitForCompletion(client, offline, static_cast<unsigned long>(ms));
            MQTTAsync_disconnectOptions disconnect = MQTTAsync_disconnectOptions_initializer;
            disconnect.timeout = 500;
            if (MQTTAsync_disconnect(client, &disconnect) == MQTTASYNC_SUCCESS)
                for (int i = 0; i < 60 && MQTTAsync_isConnected(client); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        MQTTAsync_destroy(&client);
        Busy(-1);
    }).detach();
}

int TMqttPublisher::Stopping() {
    std::lock_guard<std::mutex> lock(stoppingMutex);
    return stopping;
}

bool TMqttPublisher::WaitStopped(int ms) {
    std::unique_lock<std::mutex> lock(stoppingMutex);
    return stoppingDone.wait_for(lock, std::chrono::milliseconds(ms), [] { return stopping == 0; });
}

// The meta-object code of mqtt_publisher.h, compiled with this file.
#include "moc_mqtt_publisher.cpp"
