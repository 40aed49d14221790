#include "components/recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/csv.h"

namespace {
// The end of a file, enough to hold its last line.
constexpr std::size_t kTailBytes = 4096;
}  // namespace

TRecorder::TRecorder(QObject* parent, std::string header) : QObject(parent), header_(std::move(header)) {
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] { Flush(); });
    syncer_ = std::thread([this] { SyncLoop(); });
}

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
    recording_ = true;
    troubled_ = false;
    if (!Open()) retry_.start();
}

void TRecorder::Stop() {
    Close();
    OfferToSyncer(-1);  // its last writes go to disk, and the file's lock goes
    retry_.stop();
    recording_ = false;
    troubled_ = false;
    pending_.clear();
    pendingBytes_ = 0;
}

void TRecorder::Append(const std::string& line) {
    if (!recording_) return;
    pending_.push_back(line);
    pendingBytes_ += line.size();
    while (pendingBytes_ > kPendingLimit && pending_.size() > 1) {
        pendingBytes_ -= pending_.front().size();
        pending_.pop_front();
    }
    if (fd_ >= 0) Flush();
}

bool TRecorder::Open() {
    fd_ = open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd_ < 0) {
        Trouble("aprire", errno);
        return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        Close();
        if (error == EWOULDBLOCK) {
            // Two writers would interleave their lines: the first one keeps the file.
            recording_ = false;
            retry_.stop();
            if (OnTrouble)
                Dispatch([this] {
                    OnTrouble(this, "Un altro programma sta già registrando nel file\n" + path_ +
                                        "\nQuesta finestra non vi scrive.");
                });
            return false;
        }
        Trouble("bloccare", error);
        return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        Trouble("leggere", errno);
        Close();
        return false;
    }
    std::string start;
    if (st.st_size == 0) {
        start = header_;
    } else {
        // A line that a crash or a full disk cut short is made whole first.
        const std::size_t n = std::min<std::size_t>(kTailBytes, static_cast<std::size_t>(st.st_size));
        std::string tail(n, '\0');
        const ssize_t got = pread(fd_, tail.data(), n, st.st_size - static_cast<off_t>(n));
        start = CompleteTornLine(std::string_view(tail.data(), got > 0 ? static_cast<std::size_t>(got) : 0),
                                 CsvColumns(header_));
    }
    if (!start.empty() && !WriteAll(start)) return false;
    OfferToSyncer(dup(fd_));
    retry_.stop();
    troubled_ = false;
    Flush();
    return true;
}

void TRecorder::Close() {
    if (fd_ < 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        syncDirty_ = true;  // what was written goes to disk before the dup closes
    }
    wake_.notify_all();
    close(fd_);
    fd_ = -1;
}

bool TRecorder::WriteAll(const std::string& bytes) {
    // One write a line: O_APPEND puts it whole at the end, however many
    // writers; a short count means the disk took only part of it.
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n == static_cast<ssize_t>(bytes.size())) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            syncDirty_ = true;
        }
        return true;
    }
    Trouble("scrivere", n < 0 ? errno : ENOSPC);
    // Reopened later, the file's torn end is made whole before more goes in.
    Close();
    return false;
}

void TRecorder::Flush() {
    if (!recording_) return;
    if (fd_ < 0) {
        Open();  // Open flushes once it succeeds
        return;
    }
    while (!pending_.empty()) {
        if (!WriteAll(pending_.front())) return;
        pendingBytes_ -= pending_.front().size();
        pending_.pop_front();
    }
}

void TRecorder::Trouble(const std::string& what, int error) {
    retry_.start();
    if (troubled_) return;
    troubled_ = true;
    const std::string message = "Impossibile " + what + " il file di registrazione\n" + path_ + "\n" +
                                std::strerror(error) +
                                "\nLe misure restano nei grafici; la registrazione riprende da sola appena il file "
                                "è di nuovo scrivibile.";
    if (OnTrouble) Dispatch([this, message] { OnTrouble(this, message); });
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
    std::unique_lock<std::mutex> lock(mutex_);
    int fd = -1;
    for (bool last = false; !last;) {
        // With no file there is nothing to sync: no wake-up until one is offered.
        const auto woken = [this] { return stopping_ || offered_; };
        if (fd >= 0)
            wake_.wait_for(lock, std::chrono::seconds(1), woken);
        else
            wake_.wait(lock, woken);
        last = stopping_;
        const bool dirty = syncDirty_, replaced = offered_;
        const int next = offeredFd_;
        syncDirty_ = offered_ = false;
        lock.unlock();
        if (fd >= 0 && (dirty || replaced || last)) fdatasync(fd);
        if (fd >= 0 && (replaced || last)) close(fd);
        if (replaced) fd = next;
        lock.lock();
    }
    if (fd >= 0) close(fd);
}
