#pragma once
// What a sink owes a consumer that is away (a broker, a database): every
// measurement, once it answers again, oldest first. One mechanism for every
// such sink; the sink only sends what it is handed and says what was taken.
//
// Live measurements wait in a bounded queue. Beyond it, with a recording that
// holds every measurement, the outbox stops queueing and keeps only a mark in
// the recording (in a file, so that a restart finds it); once the consumer
// takes measurements again it reads the recording from the mark on, in
// batches at a bounded rate, and goes on live at its end. Without a
// recording the oldest that is not on its way goes, counted and said when
// dropping starts and when it ends.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/backlog.h"
#include "core/reading.h"
#include "core/sequence.h"

class Outbox {
public:
    struct Options {
        std::size_t limit = 7200;   // measurements queued at most (at least 2 are)
        std::string recording;      // every measurement is there; "" for none
        std::string markFile;       // where the mark is kept across restarts; "" for nowhere
        bool backfill = true;       // whether the recording may stand in for the queue
        std::string prefix;         // before every line said ("" or "database: ")
        std::string consumer;       // who takes them: "the broker", "the database"
        std::size_t batch = 100;    // read back from the recording at a time
        int perSecond = 1000;       // read back at most this many a second
    };
    struct Item {
        Reading reading;         // its time is the measurement's own
        std::uint64_t seq = 0;   // the node's number for it
        RecordingMark mark;      // its line in the recording
    };

    Outbox(Options options, std::shared_ptr<SequenceStore> sequence, std::function<void(const std::string&)> say,
           std::function<bool()> recordingComplete);

    // At start: a mark left by the last run, if any; what it names is read back first.
    void Resume();
    // A live measurement, with its number, placed where the recording has it.
    // Call it for every measurement recorded, sent or not, so that places stay true.
    Item Place(const Reading& reading, std::uint64_t seq);
    // Queued, unless measurements wait in the recording (this one among them).
    // `reachable`: the consumer is there now (a restart needs no mark).
    void Add(Item item, bool reachable);
    // Refills an empty queue from the recording while measurements wait there:
    // 0 when nothing more is due, else how long to wait before calling again.
    // `steadyMs`: a clock that only goes forward (the rate's).
    std::int64_t Fill(std::int64_t steadyMs);
    // Oldest first; the first InFlight() are on their way.
    const std::deque<Item>& Items() const { return queue_; }
    void SetInFlight(std::size_t n) { inFlight_ = n; }
    std::size_t InFlight() const { return inFlight_; }
    // The consumer has the first `n`: they leave the queue.
    void Taken(std::size_t n);
    // The first one is refused for good (the consumer says it is wrong): it
    // leaves the queue, counted.
    void Skip();
    std::size_t Skipped() const { return skipped_; }
    // The consumer is back: what was dropped while it was away is said.
    void Reached();
    // The mark of the oldest that the consumer does not have, kept in the
    // mark file (none: the file goes).
    void KeepMark();

    bool Backfilling() const { return backfill_.has_value(); }
    // Whether anything waits, here or in the recording.
    bool Waiting() const { return !queue_.empty() || backfill_.has_value(); }
    std::size_t Dropped() const { return dropped_; }
    // Whether a mark file stands (a receipt may have to move it on).
    bool MarkKept() const { return markKept_; }
    // The time of the oldest measurement that waits in the recording, if any.
    std::optional<std::int64_t> WaitingSinceMs() const;

private:
    bool CanBackfill() const;
    void Say(const std::string& line) const {
        if (say_) say_(options_.prefix + line);
    }

    Options options_;
    std::shared_ptr<SequenceStore> sequence_;
    std::function<void(const std::string&)> say_;
    std::function<bool()> recordingComplete_;
    std::deque<Item> queue_;
    std::size_t inFlight_ = 0;
    std::size_t dropped_ = 0, droppedSaid_ = 0, skipped_ = 0;
    // Measurements of the recording from here on wait there: nothing is queued live.
    std::optional<RecordingMark> backfill_;
    std::size_t backfilled_ = 0;    // read back in this spell
    std::int64_t lastSecond_ = -1;  // the second of the last measurement placed, and its index
    int indexInSecond_ = 0;
    std::int64_t nextFillMs_ = 0;
    int fillsSinceKept_ = 0;
    bool markKept_ = false, markTroubleSaid_ = false;
};
