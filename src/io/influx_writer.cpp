/*
 * Moves measurements from the outbox to the database. Write adds a reading, and SendNext builds
 * the line-protocol body for up to kBatch waiting items and passes it to the worker thread through
 * request_ under mutex_. Work posts each body with libcurl and queues Answered back onto the
 * object's thread. Answered classifies the reply and either takes or skips the sent items, or goes
 * Away and arms the jittered retry timer. Stop waits for requestDone_, sets quit_ and abort_,
 * joins the thread, and then handles any answer already posted.
 */
#include "io/influx_writer.h"

#include <curl/curl.h>

#include <algorithm>
#include <random>

#include <QCoreApplication>
#include <QMetaObject>

#include "core/clock.h"
#include "core/csv.h"

namespace {
constexpr std::size_t kBodyKept = 4096;  // of an answer's body: enough for the database's words

Outbox::Options OutboxOptions(const InfluxSettings& s) {
    Outbox::Options o;
    o.limit = s.queueLimit;
    o.recording = s.recording;
    o.markFile = s.markFile;
    o.prefix = "database: ";
    o.consumer = "the database";
    o.batch = TInfluxWriter::kBatch;
    o.perSecond = TInfluxWriter::kBackfillPerSecond;
    return o;
}

// Every byte is reported as taken, so libcurl never fails the transfer over it, but at most
// kBodyKept bytes are kept in all. For example, with 4000 bytes kept, a 500-byte piece adds 96.
std::size_t KeepBody(char* data, std::size_t size, std::size_t count, void* into) {
    auto* body = static_cast<std::string*>(into);
    const std::size_t n = size * count;
    body->append(data, std::min(n, kBodyKept - std::min(kBodyKept, body->size())));
    return n;
}

// A request that Stop ends: the transfer stops at its next turn.
int Progress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl abort the transfer under way.
    return static_cast<std::atomic<bool>*>(abort)->load() ? 1 : 0;
}

// Returns a factor in [0, 1) from a generator seeded once per process.
double Jitter() {
    static std::mt19937 rng{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}
}  // namespace

// where_ is the URL up to its first '?', so the query stays out of log lines. Without a shared
// sequence, a SequenceStore of its own is made. An unset RecordingComplete counts as complete.
TInfluxWriter::TInfluxWriter(QObject* parent, InfluxSettings settings, std::shared_ptr<SequenceStore> sequence)
    : QObject(parent),
      settings_(std::move(settings)),
      where_(settings_.url.url.substr(0, settings_.url.url.find('?'))),
      sequence_(sequence ? std::move(sequence) : std::make_shared<SequenceStore>("", NowMs())),
      outbox_(OutboxOptions(settings_), sequence_, [this](const std::string& line) { Event(line); },
              [this] { return !RecordingComplete || RecordingComplete(); }) {
    // Both timers are one-shot and both end in SendNext: retry_ after a failure, and fill_ when
    // the outbox asks for a later fill.
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { SendNext(); });
    fill_.setSingleShot(true);
    connect(&fill_, &QTimer::timeout, this, [this] { SendNext(); });
}

TInfluxWriter::~TInfluxWriter() {
    // The owner is being taken apart (the window's widgets may be gone):
    // nothing is said to it any more.
    OnEvent = nullptr;
    // Stop(0) does not wait for the request under way: it aborts the request and joins the thread.
    Stop(0);
}

std::string TInfluxWriter::StateText() const {
    switch (state_) {
    case TState::Writing: return "Database " + where_ + ": scrittura in corso";
    case TState::Away:
        return "Database " + where_ + ": non raggiungibile (" + lastError_ + "), " + std::to_string(Queued()) +
               " misure in attesa";
    case TState::Stopped: break;
    }
    return "Database " + where_ + ": fermo";
}

void TInfluxWriter::Event(const std::string& line) {
    // The line is copied into the closure, and anything the handler throws goes to the installed
    // exception handler.
    if (OnEvent) Dispatch([this, line] { OnEvent(this, line); });
}

void TInfluxWriter::Start() {
    // A running worker makes Start do nothing. The shared fields are reset under the lock before
    // the new thread can read them.
    if (worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = false;
        requestDone_ = true;
        request_.reset();
    }
    if (!sequence_->Trouble().empty()) Event(sequence_->Trouble());
    outbox_.Resume();
    state_ = TState::Writing;
    // abort_ is cleared before the thread starts; otherwise, after a Stop, the first transfer
    // would end at once.
    abort_ = false;
    worker_ = std::thread([this] { Work(); });
    SendNext();
}

void TInfluxWriter::Write(const Reading& reading) {
    // Readings that arrive while the writer is Stopped are not kept.
    if (state_ == TState::Stopped) return;
    outbox_.Add(outbox_.Place(reading, sequence_->NumberFor(reading.when)), state_ == TState::Writing);
    SendNext();
}

void TInfluxWriter::SendNext() {
    // Only one request runs at a time: nothing goes out while one is under way or a retry is
    // pending, so retry_ sets the pace while the database is away.
    if (state_ == TState::Stopped || sending_ || retry_.isActive()) return;
    // A positive wait from Fill arms fill_ for that many ms, unless it is already armed.
    if (const std::int64_t wait = outbox_.Fill(SteadyMs()); wait > 0 && !fill_.isActive())
        fill_.start(static_cast<int>(wait));
    const std::deque<Outbox::Item>& items = outbox_.Items();
    if (items.empty()) return;
    // A batch the database refused for a line goes again a line at a time,
    // so that only the line at fault is skipped.
    const std::size_t n = splitLeft_ > 0 ? 1 : std::min(items.size(), kBatch);
    std::string body;
    body.reserve(n * 96);
    for (std::size_t i = 0; i < n; ++i) body += InfluxLine(items[i].reading, settings_.node, items[i].seq);
    // Answered reads this count back as the number of items its answer covers.
    outbox_.SetInFlight(n);
    sending_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The worker takes the body and clears request_; requestDone_ stays false until its answer
        // is ready.
        request_ = std::move(body);
        requestDone_ = false;
    }
    wake_.notify_one();
}

void TInfluxWriter::Answered(const Answer& answer) {
    // An answer that arrives after Stop only clears the in-flight count.
    sending_ = false;
    const std::size_t sent = outbox_.InFlight();
    outbox_.SetInFlight(0);
    if (state_ == TState::Stopped) return;
    // A transfer error, which means no HTTP answer came, is always treated as Retry.
    const InfluxAnswer kind = answer.error.empty() ? ClassifyInfluxAnswer(answer.status, answer.body)
                                                   : InfluxAnswer::Retry;
    const std::string words = answer.error.empty() ? "HTTP " + std::to_string(answer.status) +
                                                         (answer.body.empty() ? "" : ": " + InfluxWords(answer.body))
                                                   : answer.error;
    switch (kind) {
    case InfluxAnswer::Written:
        if (state_ == TState::Away) {
            Event("database " + where_ + " answers again; " + std::to_string(outbox_.Items().size()) +
                  " measurements wait" +
                  (outbox_.Backfilling() ? ", and those since " + IsoLocalTime(*outbox_.WaitingSinceMs()) +
                                               " in the recording"
                                         : ""));
            outbox_.Reached();
        }
        state_ = TState::Writing;
        attempt_ = 0;
        refusedSaid_ = false;
        lastError_.clear();
        outbox_.Taken(sent);
        // While a split is under way, each single line that is written counts one off splitLeft_.
        if (splitLeft_ > 0) --splitLeft_;
        break;
    case InfluxAnswer::BadLine:
        // For example, a 1000-line batch with one bad line goes out again as 1000 single requests:
        // 999 are written and one is skipped.
        if (sent > 1) {
            splitLeft_ = sent;  // each again on its own
            break;
        }
        if (splitLeft_ > 0) --splitLeft_;
        outbox_.Skip();
        // Said once in the database's words, then counted at 10, 100, 1000...
        if (!badLineSaid_) {
            Event("database " + where_ + " refused a measurement line (" + words +
                  "); such lines are skipped and counted");
            badLineSaid_ = true;
        } else if (const std::size_t n = outbox_.Skipped(); n >= 10 && std::to_string(n).find_first_not_of('0', 1) == std::string::npos) {
            Event("database: " + std::to_string(n) + " measurement lines refused so far");
        }
        break;
    case InfluxAnswer::Refused:
        // A refusal is said once until a write succeeds, and Away stays silent about it while
        // refusedSaid_ is set.
        if (!refusedSaid_) Event("database " + where_ + " refused the write: " + words + "; retrying");
        refusedSaid_ = true;
        Away(words);
        return;
    case InfluxAnswer::Retry:
        Away(words);
        return;
    }
    SendNext();
}

void TInfluxWriter::Away(const std::string& why) {
    // The mark is kept as the database goes away; retries do not move it.
    if (state_ != TState::Away) {
        if (!refusedSaid_) Event("database " + where_ + " unreachable: " + why + "; measurements wait");
        outbox_.KeepMark();
    }
    state_ = TState::Away;
    lastError_ = why;
    // The wait doubles from kRetryFirstMs on each attempt, with the shift clamped at 8, and is
    // capped at kRetryCapMs. Attempts 0 to 4 give 500, 1000, 2000, 4000 and 8000 ms, and later
    // ones 10000. The jitter then scales the wait to between half and all of that.
    const int wait = std::min(kRetryFirstMs << std::clamp(attempt_, 0, 8), kRetryCapMs);
    ++attempt_;
    retry_.start(static_cast<int>(wait * (0.5 + 0.5 * Jitter())));
}

void TInfluxWriter::Stop(int ms) {
    // Once the thread has been joined, a later Stop, such as the destructor's, does nothing.
    if (!worker_.joinable()) return;
    retry_.stop();
    fill_.stop();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The batch under way may still be confirmed.
        done_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return requestDone_; });
        // quit_ is set under the lock, so the worker's wait is sure to see it.
        quit_ = true;
    }
    // abort_ ends a transfer still running through Progress, and the notify wakes a worker that is
    // waiting for a request.
    abort_ = true;
    wake_.notify_one();
    worker_.join();
    // An answer that came in the wait is taken now; one that did not is not.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    sending_ = false;
    outbox_.SetInFlight(0);
    outbox_.KeepMark();
    state_ = TState::Stopped;
    // Without a recording, whatever is still queued is reported as never written.
    if (settings_.recording.empty() && !outbox_.Items().empty())
        Event("database: " + std::to_string(outbox_.Items().size()) +
              " measurements were never written to the database");
}

void TInfluxWriter::Work() {
    // The handle and headers are made once per thread; curl_easy_reset clears the options between
    // requests and keeps open connections.
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: text/plain; charset=utf-8");
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    std::string authorization;
    // A token alone goes out as a Token header; with a username, the token is sent as the password
    // instead.
    if (!settings_.token.empty() && settings_.username.empty()) {
        authorization = "Authorization: Token " + settings_.token;
        headers = curl_slist_append(headers, authorization.c_str());
    }
    for (;;) {
        std::string body;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // quit_ wins over a pending request, so a body left behind at Stop is never sent.
            wake_.wait(lock, [this] { return quit_ || request_.has_value(); });
            if (quit_) break;
            body = std::move(*request_);
            request_.reset();
        }
        Answer answer;
        if (curl == nullptr) {
            answer.error = "HTTP client not created";
        } else {
            curl_easy_reset(curl);
            curl_easy_setopt(curl, CURLOPT_URL, settings_.url.url.c_str());
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // libcurl does not copy the body here, so it must live past curl_easy_perform; it
            // does, until the end of this loop pass.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            if (!settings_.username.empty()) {
                curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.username.c_str());
                curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.token.c_str());
            }
            // The certificate and the host name are always checked.
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!settings_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.caFile.c_str());
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
            // Without NOSIGNAL, libcurl may use signals for its timeouts, which this thread must
            // not do.
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort_);
            const CURLcode rc = curl_easy_perform(curl);
            // On failure, status stays 0 and error holds libcurl's text.
            if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
            else answer.error = curl_easy_strerror(rc);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Stop may wake here, but it then joins the thread, so the answer posted below is
            // already queued when Stop processes posted events.
            requestDone_ = true;
        }
        done_.notify_all();
        // The answer is copied into the closure, and Answered runs on the object's own thread.
        QMetaObject::invokeMethod(this, [this, answer] { Answered(answer); }, Qt::QueuedConnection);
    }
    curl_slist_free_all(headers);
    if (curl != nullptr) curl_easy_cleanup(curl);
}

// The meta-object code of influx_writer.h, compiled with this file.
#include "moc_influx_writer.cpp"
