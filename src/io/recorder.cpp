#include "io/recorder.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include "core/csv.h"
#include "core/error_text.h"
#include "core/files.h"

namespace {
// The end of a file, enough to hold its last line.
constexpr std::size_t kTailBytes = 4096;

// A second open file description of the file behind `fd`: it shares no flock
// with `fd`.
int SecondOpen(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return open(self.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

TRecorder::TRecorder(QObject* parent, std::string header) : QObject(parent), header_(std::move(header)) {
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] {
        ++retries_;
        Flush();
    });
    sealTimer_.setSingleShot(true);
    sealTimer_.setInterval(kSealEveryMs);
    connect(&sealTimer_, &QTimer::timeout, this, [this] { Seal(); });
    syncer_ = std::thread([this] { SyncLoop(); });
    pthread_setname_np(syncer_.native_handle(), "ostrel-sync");  // for top -H and the like
}

namespace {
constexpr TRecorder::Words kOpen{"aprire", "open"}, kRead{"leggere", "read"}, kLock{"bloccare", "lock"},
    kRepair{"riparare", "repair"}, kWrite{"scrivere", "write"};
}  // namespace

TRecorder::~TRecorder() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    syncer_.join();
}

void TRecorder::Start(const std::string& path) {
    Stop();
    path_ = path;
    state_ = TState::Retrying;
    troubled_ = false;
    openingDue_ = true;
    Flush();
}

void TRecorder::SetSeal(std::shared_ptr<const TSealKey> key, std::string whyNot) {
    sealKey_ = std::move(key);
    unsealedWhy_ = sealKey_ ? std::string() : std::move(whyNot);
}

std::size_t TRecorder::Stop() {
    // What waits gets one last try; the trouble, if any, has been said.
    if (Recording() && !pending_.empty()) {
        troubled_ = true;
        Flush();
    }
    std::size_t lost = 0;
    for (const auto& [line, note] : pending_) lost += !note;
    Seal();
    Close();
    retry_.stop();
    state_ = TState::Closed;
    troubled_ = false;
    pending_.clear();
    pendingBytes_ = 0;
    atOnce_ = false;
    return lost;
}

void TRecorder::Reopen() {
    if (!Recording()) return;
    Seal();
    Close();
    state_ = TState::Retrying;
    Flush();
}

void TRecorder::Append(const std::string& line, bool atOnce) {
    if (!Recording()) return;
    atOnce_ = atOnce_ || atOnce;  // with the lines before it, once they are all out
    pending_.emplace_back(line, atOnce);
    pendingBytes_ += line.size();
    while (pendingBytes_ > kPendingLimit && pending_.size() > 1) {
        pendingBytes_ -= pending_.front().first.size();
        pending_.pop_front();
        ++dropped_;
    }
    if (state_ == TState::Open) Flush();
}

bool TRecorder::IsRecordingInto(const std::string& path) const {
    struct stat st {};
    return fd_ >= 0 && stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool TRecorder::StillAtPath() const {
    struct stat here {}, open {};
    return stat(path_.c_str(), &here) == 0 && fstat(fd_, &open) == 0 && open.st_nlink > 0 && here.st_dev == dev_ &&
           here.st_ino == ino_;
}

bool TRecorder::Open() {
    // A link at the path counts only when the user put it there: anyone can
    // leave one in a shared folder, pointing at a file of theirs or ours.
    int follow = O_NOFOLLOW;
    struct stat link {};
    if (lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (link.st_uid != geteuid()) {
            Trouble(kOpen, {"il percorso è un collegamento di un altro utente", "the path is another user's link"});
            return false;
        }
        follow = 0;
    }
    // O_NONBLOCK: a FIFO without a reader must not hold the open, and is refused below.
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | follow;
    bool created = false;
    fd_ = open(path_.c_str(), flags);
    if (fd_ < 0 && errno == ENOENT) {
        // O_EXCL would refuse the user's own link to a file not made yet.
        fd_ = open(path_.c_str(), flags | O_CREAT | (follow ? O_EXCL : 0), 0644);
        created = fd_ >= 0;
    }
    if (fd_ < 0) {
        Fail(kOpen, errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        Fail(kRead, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Close();
        Trouble(kOpen, {"non è un file normale (una FIFO, un terminale, un dispositivo)",
                        "not a regular file (a FIFO, a terminal, a device)"});
        return false;
    }
    if (geteuid() == 0 && st.st_uid != 0) {
        Close();
        Trouble(kOpen, {"il file appartiene a un altro utente", "the file belongs to another user"});
        return false;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (created) SyncFolder(path_);
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            Fail(kLock, error);
            return false;
        }
        // No descriptor of ours holds a lock on this file: the holder is
        // another program, and two writers would interleave their lines.
        Close();
        retry_.stop();
        state_ = TState::Excluded;
        pending_.clear();
        pendingBytes_ = 0;
        if (OnTrouble)
            Dispatch([this] { OnTrouble(this, "Un altro programma sta già registrando nel file\n" + path_); });
        if (OnTroubleLine) Dispatch([this] { OnTroubleLine(this, "another program records into " + path_); });
        return false;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    end_ = st.st_size;
    if (st.st_size == 0) {
        if (!StartChain({}, true)) return false;
    } else {
        // A line that a crash cut short is set aside first.
        const std::size_t n = std::min<std::size_t>(kTailBytes, static_cast<std::size_t>(st.st_size));
        std::string tail(n, '\0');
        const ssize_t got = pread(fd_, tail.data(), n, st.st_size - static_cast<off_t>(n));
        if (got != static_cast<ssize_t>(n)) {
            Fail(kRead, got < 0 ? errno : EIO);
            return false;
        }
        if (const auto repair = RepairTornLine(tail, static_cast<std::uint64_t>(st.st_size))) {
            if (ftruncate(fd_, static_cast<off_t>(repair->keep)) != 0) {
                Fail(kRepair, errno);
                return false;
            }
            end_ = static_cast<off_t>(repair->keep);
            if (!WriteLine(repair->append)) return false;
            tail.clear();  // ends with no seal now
        }
        if (!StartChain(tail, false)) return false;
    }
    // Without /proc, the path itself, as long as it still names this file;
    // with neither, the lines reach the disk only when the system writes
    // them back, and that is said.
    int second = SecondOpen(fd_);
    if (second < 0) {
        second = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat same {};
        if (second >= 0 && (fstat(second, &same) != 0 || same.st_dev != dev_ || same.st_ino != ino_)) {
            close(second);
            second = -1;
        }
    }
    if (second < 0 && OnTroubleLine)
        Dispatch([this, path = path_] { OnTroubleLine(this, "cannot sync " + path + ": no second descriptor"); });
    OfferToSyncer(second);
    retry_.stop();
    state_ = TState::Open;
    return true;
}

bool TRecorder::StartChain(std::string_view tail, bool fresh) {
    chain_.reset();
    if (fresh) {
        if (sealKey_) chain_.emplace();
        if (!WriteLine(header_)) return false;
    } else if (sealKey_) {
        // A file that ends with a seal of this key goes on from it; any other
        // gets a chain of its own, from the byte it starts at.
        chain_ = ChainAfterLastSeal(tail, *sealKey_);
        if (!chain_) {
            chain_.emplace();
            if (!WriteLine(ChainOpeningLine(static_cast<std::uint64_t>(end_), *sealKey_))) return false;
        }
    }
    if (!sealKey_ && !unsealedWhy_.empty() && !WriteLine(UnsealedLine(unsealedWhy_))) return false;
    // Said once a file: at the start, and in each new file that follows.
    if ((openingDue_ || fresh) && openingNote_) {
        if (!WriteLine(openingNote_())) return false;
    }
    openingDue_ = false;
    return true;
}

void TRecorder::Seal() {
    if (fd_ < 0 || !chain_ || !sealKey_ || !unsealedLines_) return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (WriteLine(SealLine(*chain_, *sealKey_, now), false)) {
        unsealedLines_ = false;
        sealTimer_.stop();
        ++seals_;
    }
}

void TRecorder::Close() {
    if (fd_ < 0) return;
    chain_.reset();
    unsealedLines_ = false;
    sealTimer_.stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        syncDirty_ = true;  // what was written goes to disk before the thread lets go
    }
    close(fd_);  // our lock goes with it
    fd_ = -1;
    OfferToSyncer(-1);
}

bool TRecorder::AllOnDisk() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return synced_ == written_ && !syncDirty_;
}

std::size_t TRecorder::Syncs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return syncs_;
}

void TRecorder::SetSyncGap(std::chrono::milliseconds gap) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        syncGap_ = gap;
    }
    wake_.notify_all();
}

bool TRecorder::WriteLine(const std::string& bytes, bool awaitsSeal) {
    // One write a line: O_APPEND puts it whole at the end. A short count
    // means the disk took only part of it: that part is taken back, and the
    // whole line goes again once writing works.
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n == static_cast<ssize_t>(bytes.size())) {
        end_ += n;
        if (chain_) {
            chain_->Line(bytes);
            if (awaitsSeal && !unsealedLines_) {
                unsealedLines_ = true;
                sealTimer_.start();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++written_;
        syncDirty_ = true;
        // Between syncs the thread sleeps to the gap's end and takes what came meanwhile.
        if (syncerIdle_) wake_.notify_all();
        return true;
    }
    int error = n < 0 ? errno : 0;
    bool partial = n > 0;
    if (n >= 0) {
        // A short count does not say why: the rest, written on its own, does
        // (a full disk, or the file at its size limit).
        const ssize_t more = write(fd_, bytes.data() + n, bytes.size() - static_cast<std::size_t>(n));
        error = more < 0 ? errno : ENOSPC;
        partial = partial || more > 0;
    }
    // Not when the file was emptied under us meanwhile: a cut to the old end would grow it.
    struct stat st {};
    if (partial && fstat(fd_, &st) == 0 && st.st_size >= end_ && ftruncate(fd_, end_) != 0) {
        // Not taken back: the next open sets the cut line aside.
    }
    Fail(kWrite, error);
    return false;
}

void TRecorder::Flush() {
    if (!Recording()) return;
    if (fd_ >= 0 && !StillAtPath()) {
        // Moved or deleted: the old file gets its seal, and a new file starts at the path.
        Seal();
        Close();
    }
    if (fd_ < 0 && !Open()) return;
    // Emptied in place after a copy was made (copytruncate): it starts again
    // as a new file does, with its header.
    if (struct stat st {}; fstat(fd_, &st) == 0 && st.st_size < end_) {
        end_ = st.st_size;
        if (st.st_size == 0 && !StartChain({}, true)) return;
    }
    while (!pending_.empty()) {
        if (!WriteLine(pending_.front().first)) return;
        pendingBytes_ -= pending_.front().first.size();
        pending_.pop_front();
    }
    if (atOnce_) {
        atOnce_ = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            syncNow_ = true;
        }
        wake_.notify_all();
    }
    troubled_ = false;  // every line is out: the spell of trouble is over
}

void TRecorder::Fail(const Words& action, int error) {
    Close();
    // The system's text, in the program's language for messages.
    const std::string reason = ErrorText(error);
    Trouble(action, {reason.c_str(), reason.c_str()});
}

void TRecorder::Trouble(const Words& action, const Words& reason) {
    state_ = TState::Retrying;
    retry_.start();
    if (troubled_) return;
    troubled_ = true;
    const std::string message =
        std::string("Impossibile ") + action.italian + " il file di registrazione\n" + path_ + "\n" + reason.italian;
    if (OnTrouble) Dispatch([this, message] { OnTrouble(this, message); });
    const std::string line = std::string("cannot ") + action.english + " " + path_ + ": " + reason.english;
    if (OnTroubleLine) Dispatch([this, line] { OnTroubleLine(this, line); });
}

void TRecorder::OfferToSyncer(int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (offered_ && offeredFd_ >= 0) close(offeredFd_);  // never taken
        offered_ = true;
        offeredFd_ = fd;
    }
    wake_.notify_all();
}

void TRecorder::SyncLoop() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex_);
    int fd = -1;
    std::optional<Clock::time_point> lastSync;  // none yet: the first line goes at once
    const auto urgent = [this] { return stopping_ || offered_ || syncNow_; };
    for (bool last = false; !last;) {
        if (fd < 0) {
            // No file: what was written waits for its descriptor.
            wake_.wait(lock, [this] { return stopping_ || offered_; });
        } else {
            // Lines that follow a sync wait for the gap's end and share the
            // next one; after a quiet spell the gap is over and this returns at once.
            while (lastSync && !urgent() && Clock::now() < *lastSync + syncGap_)
                wake_.wait_until(lock, *lastSync + syncGap_);  // the gap read again when it is changed
            if (!urgent() && !syncDirty_) {
                // Nothing written: no wake-up until a line comes.
                syncerIdle_ = true;
                wake_.wait(lock, [&] { return urgent() || syncDirty_; });
                syncerIdle_ = false;
                continue;
            }
        }
        last = stopping_;
        const bool replaced = offered_, sync = fd >= 0;
        const int next = offeredFd_;
        const std::size_t written = written_;
        offered_ = false;
        if (sync) syncDirty_ = syncNow_ = false;
        lock.unlock();
        if (sync) fdatasync(fd);
        if (fd >= 0 && (replaced || last)) {
            close(fd);
            fd = -1;
        }
        if (replaced) fd = next;
        lock.lock();
        if (sync) {
            lastSync = Clock::now();
            ++syncs_;
        }
        if (replaced && next >= 0) {
            // Lines may have gone into the new file before it was handed over.
            syncDirty_ = syncDirty_ || written_ > synced_;
        } else if (sync) {
            synced_ = written;
        }
    }
    if (fd >= 0) close(fd);
}

// The meta-object code of recorder.h, compiled with this file.
#include "moc_recorder.cpp"
