#pragma once
// Writes measurements straight into a time-series database (InfluxDB 1.x or
// 2.x, VictoriaMetrics) in line protocol over HTTP (libcurl). The request
// runs on a thread of the writer's own; this object lives on the event
// loop's thread and is never held up by the database.
//
// One request at a time, with every measurement that waits, oldest first, up
// to kBatch lines. While the database is away, slow, or answers 5xx or 429,
// nothing is dropped: measurements wait in the outbox (a bounded queue, then
// the recording with a mark of the writer's own) and go out once it answers
// again, at most kBackfillPerSecond. A line the database refuses for what it
// holds (400) is said once with the database's words and skipped, counted.
// Writes are idempotent: a point with the same node and time replaces the
// one before, so a batch sent again after a lost answer leaves no copy.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/outbox.h"
#include "core/reading.h"
#include "core/sequence.h"
#include "core/settings.h"
#include "io/dispatch.h"

class TInfluxWriter : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kBatch = 1000;
    static constexpr int kBackfillPerSecond = 10000;
    static constexpr long kConnectTimeoutMs = 5000;
    static constexpr long kRequestTimeoutMs = 10000;
    // Retries back off from this to kRetryCapMs.
    static constexpr int kRetryFirstMs = 500;
    static constexpr int kRetryCapMs = 10000;

    enum class TState { Stopped, Writing, Away };

    // `sequence`: the node's numbers, shared with the program's other sinks
    // (none: numbers from the clock).
    TInfluxWriter(QObject* parent, InfluxSettings settings, std::shared_ptr<SequenceStore> sequence = nullptr);
    ~TInfluxWriter() override;

    void Start();
    // A measurement, as it is taken.
    void Write(const Reading& reading);
    // Waits at most `ms` for the request under way, then ends it; what the
    // database has not confirmed waits for the next run (with a recording)
    // or is said as lost.
    void Stop(int ms = 2000);

    TState State() const { return state_; }
    std::size_t Queued() const { return outbox_.Items().size(); }
    std::size_t Dropped() const { return outbox_.Dropped(); }
    std::size_t Skipped() const { return outbox_.Skipped(); }
    bool Backfilling() const { return outbox_.Backfilling(); }
    // Whether every measurement taken so far is in the recording file.
    std::function<bool()> RecordingComplete;
    // "Database http://...: scrittura in corso", for a tooltip.
    std::string StateText() const;
    // One line for the log at each change: away, back, catching up, caught up, a refused line.
    std::function<void(TObject* Sender, const std::string& line)> OnEvent;

private:
    struct Answer {
        long status = 0;       // HTTP status; 0 without an answer
        std::string error;     // the transfer's failure, "" when there was an answer
        std::string body;      // what the database said, cut short
    };
    void SendNext();
    void Answered(const Answer& answer);
    void Away(const std::string& why);
    void Event(const std::string& line);
    void Work();  // the request thread

    InfluxSettings settings_;
    std::string where_;  // the address without its query, for the log
    std::shared_ptr<SequenceStore> sequence_;
    Outbox outbox_;
    TState state_ = TState::Stopped;
    bool sending_ = false;
    std::size_t splitLeft_ = 0;  // lines of a refused batch still to go one at a time
    bool badLineSaid_ = false, refusedSaid_ = false;
    int attempt_ = 0;
    std::string lastError_;
    QTimer retry_, fill_;

    // What the request thread shares with this one.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> request_;  // the body to send, taken by the thread
    bool requestDone_ = true;             // no request under way
    bool quit_ = false;
    std::atomic<bool> abort_{false};      // the transfer under way ends at its next turn
    std::condition_variable done_;
    std::thread worker_;
};
