/*
 * Runs one export on a thread of its own. The constructor starts Run with the snapshots moved in
 * and a State shared through a shared pointer. Run writes the header and lines to a temporary file
 * in the target's folder, flushes and syncs it, and renames it over the target. It reports through
 * State: percent while it runs, then rows and error under the mutex, and the outcome last,
 * followed by a notify. The destructor sets cancel and waits on that notify for up to a second,
 * then joins the thread or detaches it.
 */
#include "io/export_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/error_text.h"
#include "core/files.h"

TExportJob::TExportJob(std::string path, SeriesData::Snapshot humidity, SeriesData::Snapshot temperature, TimeSpan span,
                       CsvStyle style)
    : path_(std::move(path)), state_(std::make_shared<State>()) {
    // The thread holds its own copies of the State pointer and the path, so it can outlive this
    // object.
    thread_ = std::thread([state = state_, path = path_, h = std::move(humidity), t = std::move(temperature), span,
                           style] {
        Run(state, path, h, t, span, style);
    });
}

TExportJob::~TExportJob() {
    state_->cancel = true;
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The predicate checks the atomic outcome, so a notify that came before this wait began is not
    // missed.
    const bool ended = state_->finished.wait_for(lock, std::chrono::seconds(1), [this] { return Done(); });
    lock.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach();  // it owns what it uses
}

void TExportJob::Run(const std::shared_ptr<State>& state, const std::string& path,
                     const SeriesData::Snapshot& humidity, const SeriesData::Snapshot& temperature,
                     const TimeSpan& span, const CsvStyle& style) {
    const auto finish = [&state](TOutcome outcome, std::string error) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->error = std::move(error);
            state->outcome = outcome;
        }
        state->finished.notify_all();
    };
    mode_t mode = 0644;
    // An existing regular file lends its permission bits, setuid, setgid and sticky included, to
    // the replacement; a new file gets 0644.
    struct stat target {};
    if (stat(path.c_str(), &target) == 0) {
        if (!S_ISREG(target.st_mode))
            return finish(TOutcome::Failed, "non è un file normale (una FIFO, un terminale, un dispositivo)");
        mode = target.st_mode & 07777;
    }
    // The temporary file lies in the target's folder, so the rename stays on one file system.
    std::string temp = FolderOf(path) + "/.ostrel-esportazione-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return finish(TOutcome::Failed, ErrorText(errno));
    // fchmod sets the mode exactly, without the umask, in place of mkostemp's 0600.
    fchmod(fd, mode);
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        unlink(temp.c_str());
        return finish(TOutcome::Failed, ErrorText(error));
    }
    // error keeps the first errno seen, and each later step runs only while it is still 0.
    int error = std::fputs(style.Header().c_str(), file) >= 0 ? 0 : errno;
    std::size_t rows = 0;
    if (error == 0)
        ExportLines(humidity, temperature, [&](const std::string& line, std::size_t done, std::size_t total) {
            if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) {
                error = errno;
                return false;
            }
            ++rows;
            // For example, done 250 of total 1000 gives 25; the max with 1 keeps a total of 0 from
            // dividing by zero.
            state->percent = static_cast<int>(100 * done / std::max<std::size_t>(total, 1));
            return !state->cancel;
        }, span, style);
    // The lines are flushed and synced before the rename, so the target's name never points at
    // data that is not yet on disk.
    if (error == 0 && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    // Read once: a cancel that comes after the rename is too late, and the
    // file it replaced is said (and synced) as written.
    const bool cancelled = state->cancel;
    if (error == 0 && !cancelled && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    // A failure or a cancel removes the temporary file, and any file already under the target name
    // is left as it was.
    if (error != 0 || cancelled) {
        unlink(temp.c_str());
        return finish(cancelled ? TOutcome::Cancelled : TOutcome::Failed, ErrorText(error));
    }
    SyncFolder(path);
    // rows is stored before finish sets the outcome, so a reader that sees Done also sees the
    // final count.
    state->rows = rows;
    finish(TOutcome::Written, {});
}

