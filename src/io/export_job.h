#pragma once
// An export of the charts' points to a CSV file on a worker thread, from a
// snapshot taken when it starts: the window goes on, and points that arrive
// meanwhile are neither in the way nor lost. The lines go to a new file beside
// the target, which takes the target's name only once it is complete: a
// cancel or a failure leaves no file behind, and an old file of that name
// stays as it was.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/export.h"
#include "core/series_data.h"

class TExportJob {
public:
    enum class TOutcome { Running, Written, Cancelled, Failed };

    TExportJob(std::string path, SeriesData::Snapshot humidity, SeriesData::Snapshot temperature, TimeSpan span,
               CsvStyle style);
    // Cancels the work if it still runs and waits for it, a second at most: a
    // write that hangs (a stuck network file system) is left to end by itself.
    ~TExportJob();
    TExportJob(const TExportJob&) = delete;
    TExportJob& operator=(const TExportJob&) = delete;

    bool Done() const { return state_->outcome != TOutcome::Running; }
    TOutcome Outcome() const { return state_->outcome; }
    int Percent() const { return state_->percent; }
    void Cancel() { state_->cancel = true; }
    // Once done: the lines written, or what went wrong.
    std::size_t Rows() const { return state_->rows; }
    const std::string& Error() const { return state_->error; }
    const std::string& Path() const { return path_; }

private:
    // What the thread and the window share; the thread keeps it alive when it
    // outlives the job.
    struct State {
        std::atomic<TOutcome> outcome{TOutcome::Running};
        std::atomic<bool> cancel{false};
        std::atomic<int> percent{0};
        std::size_t rows = 0;  // written by the thread before outcome
        std::string error;     // likewise
        std::mutex mutex;
        std::condition_variable finished;
    };
    static void Run(const std::shared_ptr<State>& state, const std::string& path,
                    const SeriesData::Snapshot& humidity, const SeriesData::Snapshot& temperature,
                    const TimeSpan& span, const CsvStyle& style);

    std::string path_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};
