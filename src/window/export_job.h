#pragma once
// An export of the charts' points to a CSV file on a worker thread, from a
// snapshot taken when it starts: the window goes on, and points that arrive
// meanwhile are neither in the way nor lost.
#include <atomic>
#include <string>
#include <thread>

#include "core/series_data.h"
#include "window/Unit1.h"

class TForm1::ExportJob {
public:
    ExportJob(std::string path, SeriesData::Snapshot humidity, SeriesData::Snapshot temperature);
    // Cancels the work if it still runs, and waits for the thread.
    ~ExportJob();
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    bool Done() const { return done_; }
    int Percent() const { return percent_; }
    void Cancel() { cancel_ = true; }
    // Once done: empty, or what went wrong.
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

private:
    void Run(const SeriesData::Snapshot& humidity, const SeriesData::Snapshot& temperature);

    std::string path_;
    std::string error_;  // written by the thread before done_
    std::atomic<bool> done_{false}, cancel_{false};
    std::atomic<int> percent_{0};
    std::thread thread_;
};
