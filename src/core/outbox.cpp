#include "core/outbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <cerrno>

#include "core/csv.h"
#include "core/error_text.h"
#include "core/files.h"
#include "core/settings.h"

Outbox::Outbox(Options options, std::shared_ptr<SequenceStore> sequence, std::function<void(const std::string&)> say,
               std::function<bool()> recordingComplete)
    : options_(std::move(options)),
      sequence_(std::move(sequence)),
      say_(std::move(say)),
      recordingComplete_(std::move(recordingComplete)) {
    options_.limit = std::max<std::size_t>(options_.limit, 2);
    options_.batch = std::max<std::size_t>(options_.batch, 1);
    options_.perSecond = std::max(options_.perSecond, 1);
}

Outbox::Item Outbox::Place(const Reading& reading, std::uint64_t seq) {
    // Its place in the recording: its second and the measurement lines of
    // that second before it.
    const std::int64_t second = reading.when / 1000;
    indexInSecond_ = second == lastSecond_ ? indexInSecond_ + 1 : 0;
    lastSecond_ = second;
    Item item{reading, seq, {second, indexInSecond_, -1}};
    item.reading.fields.reset();  // the frame's record is not sent: the queue holds only what is
    return item;
}

bool Outbox::CanBackfill() const {
    return !options_.recording.empty() && options_.backfill && (!recordingComplete_ || recordingComplete_());
}

void Outbox::Add(Item item, bool reachable) {
    if (backfill_) return;  // it is in the recording and goes out in its turn
    queue_.push_back(std::move(item));
    const std::size_t limit = options_.limit;
    if (queue_.size() > limit && CanBackfill()) {
        // Full: this one and all after it wait in the recording, in the file
        // now at its path (followed if it is rotated away meanwhile).
        backfill_ = queue_.back().mark;
        std::tie(backfill_->device, backfill_->inode) = RecordingBacklog::FileOf(options_.recording);
        backfilled_ = 0;
        queue_.pop_back();
        Say("queue full (" + std::to_string(limit) + " measurements): newer ones wait in the recording " +
            options_.recording + " and go out once " + options_.consumer + " takes them");
        KeepMark();
    }
    // Full without a recording: the oldest that is not on its way goes.
    while (queue_.size() > limit && queue_.size() > inFlight_) {
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(inFlight_));
        if (dropped_++ == droppedSaid_)
            Say("queue full (" + std::to_string(limit) + " measurements): dropping the oldest until " +
                options_.consumer + " takes them again");
    }
    // The first one that waits: a restart before the consumer has it begins there.
    if (!reachable && queue_.size() == 1 && !backfill_) KeepMark();
}

std::int64_t Outbox::Fill(std::int64_t steadyMs) {
    if (!backfill_ || !queue_.empty()) return 0;
    if (steadyMs < nextFillMs_) return nextFillMs_ - steadyMs;
    RecordingBacklog backlog(options_.recording);
    RecordingMark next;
    const std::vector<RecordingBacklog::Entry> entries = backlog.Read(*backfill_, options_.batch, next);
    if (!backlog.Skipped().empty()) Say("backfill: " + backlog.Skipped());
    if (!backlog.Trouble().empty()) {
        Say("backfill stopped: " + backlog.Trouble() + "; measurements since " +
            IsoLocalTime(backfill_->second * 1000) + " are not sent; live again");
        backfill_.reset();
        KeepMark();
        return 0;
    }
    if (entries.empty()) {
        // The recording's end: done, unless lines still wait to be written to it.
        if (recordingComplete_ && !recordingComplete_()) return 1000;
        Say("backfill done: " + std::to_string(backfilled_) + " measurements sent from the recording; live again");
        backfill_.reset();
        backfilled_ = 0;
        KeepMark();
        return 0;
    }
    for (const RecordingBacklog::Entry& e : entries) {
        Reading r = e.reading;
        // Lines written before the recording kept milliseconds are to the
        // second: the line's index in its second keeps two of one second
        // apart, the same at every reading. A line with milliseconds never
        // shares its time with the line before it.
        if (r.when % 1000 == 0) r.when += e.mark.index;
        queue_.push_back({r, sequence_ ? sequence_->Next() : 0, e.mark});
    }
    backfilled_ += entries.size();
    backfill_ = next;
    nextFillMs_ = steadyMs + static_cast<std::int64_t>(1000 * options_.batch / static_cast<std::size_t>(options_.perSecond));
    if (++fillsSinceKept_ >= 10) KeepMark();
    return 0;
}

void Outbox::Taken(std::size_t n) {
    n = std::min(n, queue_.size());
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    inFlight_ = inFlight_ > n ? inFlight_ - n : 0;
    if (queue_.empty() && !backfill_ && markKept_) KeepMark();  // nothing waits any more
}

void Outbox::Skip() {
    if (queue_.empty()) return;
    ++skipped_;
    Taken(1);
}

void Outbox::Reached() {
    if (dropped_ > droppedSaid_) {
        Say("queue no longer full: " + std::to_string(dropped_ - droppedSaid_) +
            " oldest measurements were dropped while " + options_.consumer + " was away");
        droppedSaid_ = dropped_;
    }
}

std::optional<std::int64_t> Outbox::WaitingSinceMs() const {
    if (!backfill_) return std::nullopt;
    return backfill_->second * 1000;
}

void Outbox::KeepMark() {
    if (options_.markFile.empty() || options_.recording.empty()) return;
    fillsSinceKept_ = 0;
    // Where a restart begins: the oldest that the consumer does not have yet.
    const std::optional<RecordingMark> mark = !queue_.empty() ? std::optional(queue_.front().mark) : backfill_;
    if (!mark) {
        if (markKept_ && unlink(options_.markFile.c_str()) != 0 && errno != ENOENT)
            Say("cannot remove " + options_.markFile + ": " + ErrorText(errno));
        markKept_ = false;
        return;
    }
    if (const int error = ReplaceFileText(options_.markFile, MarkText(*mark)); error != 0) {
        if (!markTroubleSaid_)
            Say("cannot keep the mark in the recording in " + options_.markFile + ": " + ErrorText(error) +
                "; a restart would not send what waits");
        markTroubleSaid_ = true;
        return;
    }
    markTroubleSaid_ = false;
    markKept_ = true;
}

void Outbox::Resume() {
    if (options_.markFile.empty()) return;
    std::string why;
    const std::optional<std::string> text = FirstLineOf(options_.markFile, why);
    struct stat st {};
    if (!text && lstat(options_.markFile.c_str(), &st) != 0) return;  // none: nothing waits
    markKept_ = true;
    if (!text) {
        // Something stands there that is no mark of ours: what waited cannot
        // be told from what was sent, so all of the recording goes again.
        Say(why + ": no mark to go on from; the recording " + options_.recording +
            " is read again from its start (a copy has the time of its first)");
        if (!options_.recording.empty() && options_.backfill) {
            backfill_ = RecordingMark{0, 0, 0};
            backfilled_ = 0;
        }
        return;
    }
    const std::optional<RecordingMark> mark = ParseMark(*text);
    if (!mark || options_.recording.empty() || !options_.backfill) {
        if (!mark) Say(options_.markFile + " holds no mark; nothing is read back");
        KeepMark();
        return;
    }
    backfill_ = mark;
    backfilled_ = 0;
    Say("measurements since " + IsoLocalTime(mark->second * 1000) + " wait in the recording " + options_.recording +
        "; they go out once " + options_.consumer + " takes them");
}
