#pragma once
// Appends lines to a file so that they survive the program: each line goes
// out with one write on an O_APPEND descriptor as it comes, so a crash of the
// program loses none. A thread of the recorder's own puts what was written on
// disk (fdatasync): the first line after a quiet spell at once, the lines
// that follow one another together at most every three seconds (each sync
// costs the thread about four wake-ups), a note (an alarm, a clock step) at
// once, and everything when the file is closed; so a power cut loses at most
// the last three seconds. It never wakes while nothing is written.
// A new file starts with the header, and its folder is synced so that the
// file itself survives a power cut. A line that a crash cut short is set
// aside as a marker line when the file is opened again, never read as data.
//
// One state: Closed, Open (writing), Retrying (the last open or write failed:
// lines wait in a bounded queue and the file is tried again every second, at
// the same path), Excluded (another program records into the file: its flock
// is held by a descriptor that is not ours; this recorder writes nothing).
// A file moved or deleted while open (log rotation) is noticed at the next
// line, and a new file starts at the path; one emptied in place after a copy
// was made (copytruncate) starts again with its header. Only regular files are written:
// a FIFO or a terminal at the path is refused, and so is a link that someone
// other than the user put at the path.
//
// With a seal key, every line written goes into the file's seal chain, and a
// signed seal follows the lines every five minutes and whenever the file is
// closed (stopped, rotated, another file started); a file written again goes
// on from its last seal when it ends with one of this key, else opens a new
// chain. Without one (none could be made), each opening says why in a note.
#include <QObject>
#include <QTimer>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/seal.h"
#include "io/dispatch.h"

class TRecorder : public QObject {
    Q_OBJECT
public:
    // Bytes of lines kept while the file cannot be written; the oldest go beyond this.
    static constexpr std::size_t kPendingLimit = 8 << 20;
    static constexpr int kRetryMs = 1000;
    static constexpr int kSealEveryMs = 5 * 60 * 1000;

    enum class TState { Closed, Open, Retrying, Excluded };

    TRecorder(QObject* parent, std::string header);
    ~TRecorder() override;

    // Records into `path` from now on (after another file, if one was in use).
    void Start(const std::string& path);
    // Stops; what waits gets one last try, what was written goes to disk,
    // the file's lock goes. The number of measurements (lines that were not
    // notes) that were never written.
    std::size_t Stop();
    TState State() const { return state_; }
    // Seals every file from its next opening with `key`; with none, notes
    // `whyNot` in each (the key could not be read or made).
    void SetSeal(std::shared_ptr<const TSealKey> key, std::string whyNot = {});
    // The note that opens each file this recorder starts: after Start(), and
    // each new file at the path (log rotation), as its first line after the
    // header; what started the recording (who, with what, on which port).
    void SetOpeningNote(std::function<std::string()> note) { openingNote_ = std::move(note); }
    // How long lines may wait for their seal (kSealEveryMs unless a test says).
    void SetSealEvery(int ms) { sealTimer_.setInterval(ms); }
    std::size_t SealsWritten() const { return seals_; }
    // Open or Retrying: lines are taken.
    bool Recording() const { return state_ == TState::Open || state_ == TState::Retrying; }
    const std::string& Path() const { return path_; }
    // Appends one line (its line end included); `atOnce`: a note, on disk
    // without waiting for the lines that follow (it must survive a power cut).
    void Append(const std::string& line, bool atOnce = false);
    // Whether every line written so far is on disk, and how many syncs were made.
    bool AllOnDisk() const;
    std::size_t Syncs() const;
    // How long lines may wait to share a sync (kSyncGap unless a test says).
    void SetSyncGap(std::chrono::milliseconds gap);
    // Lines waiting because the file cannot be written now, and lines dropped
    // from the front of that queue when it was full.
    std::size_t PendingLines() const { return pending_.size(); }
    std::size_t DroppedLines() const { return dropped_; }
    // Tries of the file again since the start: each retry of a file that
    // could not be written; and whether another is due.
    std::size_t Retries() const { return retries_; }
    bool RetryDue() const { return retry_.isActive(); }
    // Whether `path` names the file being written now.
    bool IsRecordingInto(const std::string& path) const;
    // Starts the file again at the path (after log rotation, say).
    void Reopen();

    // Raised once for each spell of trouble, with what went wrong: the action
    // and the file ("Impossibile scrivere il file di registrazione\n<path>")
    // and the reason. The state tells whether it is Retrying or Excluded.
    std::function<void(TObject* Sender, const std::string& message)> OnTrouble;
    // The same, as one English line for a log: "cannot write <path>: <reason>".
    std::function<void(TObject* Sender, const std::string& line)> OnTroubleLine;

    // A word or text in the window's Italian and the log's English.
    struct Words {
        const char* italian;
        const char* english;
    };

private:
    bool Open();
    void Close();
    // Every line goes into the seal chain; all but a seal itself wait for the next seal.
    bool WriteLine(const std::string& bytes, bool awaitsSeal = true);
    // The chain for the file just opened, and its opening or unsealed note.
    bool StartChain(std::string_view tail, bool fresh);
    // A seal after the lines written since the last, while the file is open.
    void Seal();
    void Flush();
    // Whether the path still names the open file (not moved or deleted).
    bool StillAtPath() const;
    void Trouble(const Words& action, const Words& reason);
    void Fail(const Words& action, int error);
    // Hands the syncing thread a descriptor of its own (-1: none).
    void OfferToSyncer(int fd);
    void SyncLoop();

    std::string header_;
    std::string path_;
    TState state_ = TState::Closed;
    bool troubled_ = false;  // this spell of trouble has been reported
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t end_ = 0;  // the file's size after our last whole line
    std::deque<std::pair<std::string, bool>> pending_;  // each line, and whether it is a note
    std::size_t pendingBytes_ = 0;
    std::size_t dropped_ = 0;
    bool atOnce_ = false;  // a line that waits must reach the disk without waiting for others
    QTimer retry_;
    std::size_t retries_ = 0;
    std::shared_ptr<const TSealKey> sealKey_;
    std::string unsealedWhy_;
    std::optional<TSealChain> chain_;  // of the open file
    bool unsealedLines_ = false;       // written since the last seal
    QTimer sealTimer_;
    std::size_t seals_ = 0;
    std::function<std::string()> openingNote_;
    bool openingDue_ = false;  // the next file opened gets the opening note

    // The syncing thread works on a descriptor of its own, a second open of
    // the same file that shares no flock with ours: closing ours releases the
    // lock at once, so a retry or a new Start never finds its own lock in the
    // way, and never races the thread's fdatasync.
    static constexpr std::chrono::milliseconds kSyncGap{3000};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::chrono::milliseconds syncGap_ = kSyncGap;
    bool offered_ = false;
    int offeredFd_ = -1;
    bool syncDirty_ = false;
    bool syncNow_ = false;
    bool syncerIdle_ = false;           // waiting for a line, not for the gap's end
    std::size_t written_ = 0, synced_ = 0, syncs_ = 0;  // lines written, of them on disk; syncs made
    bool stopping_ = false;
    std::thread syncer_;
};
