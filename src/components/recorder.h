#pragma once
// Appends lines to a file so that they survive the program: each line goes
// out with one write on an O_APPEND descriptor as it comes, and a thread of
// the recorder's own puts what was written on disk at least once a second
// (fdatasync), so that a crash or a power cut loses at most the last second.
// A line cut short by such an end is made whole when the file is opened
// again, and a new file starts with the header.
//
// Trouble (no folder, no permission, a full disk) is reported once; lines
// wait in memory (bounded) and go out by themselves once writing works again.
// Another program recording into the same file (an flock on it) keeps this
// recorder out for good: it says so once and writes nothing.
#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "components/application.h"

class TRecorder : public QObject {
    Q_OBJECT
public:
    // Lines kept while the file cannot be written; the oldest go beyond this.
    static constexpr std::size_t kPendingLimit = 8 << 20;
    static constexpr int kRetryMs = 1000;

    TRecorder(QObject* parent, std::string header);
    ~TRecorder() override;

    // Records into `path` from now on (after another file, if one was in use).
    void Start(const std::string& path);
    void Stop();
    // Started, and not kept out by another program.
    bool Recording() const { return recording_; }
    const std::string& Path() const { return path_; }
    // Appends one line (its line end included).
    void Append(const std::string& line);
    // Lines waiting because the file cannot be written now.
    std::size_t PendingLines() const { return pending_.size(); }

    // Raised once for each spell of trouble, with a message for the user.
    std::function<void(TObject* Sender, const std::string& message)> OnTrouble;

private:
    bool Open();
    void Close();
    bool WriteAll(const std::string& bytes);
    void Flush();
    void Trouble(const std::string& what, int error);
    // Hands the syncing thread a descriptor of its own (-1: none).
    void OfferToSyncer(int fd);
    void SyncLoop();

    std::string header_;
    std::string path_;
    bool recording_ = false;
    bool troubled_ = false;  // a spell of trouble has been reported
    int fd_ = -1;
    std::deque<std::string> pending_;
    std::size_t pendingBytes_ = 0;
    QTimer retry_;

    // The syncing thread works on a descriptor of its own (a dup), handed
    // over under the mutex and closed by that thread alone, so that closing
    // ours never races its fdatasync. The dup shares our flock.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool offered_ = false;
    int offeredFd_ = -1;
    bool syncDirty_ = false;
    bool stopping_ = false;
    std::thread syncer_;
};
