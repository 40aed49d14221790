#pragma once
// A measurement file opened again ("Apri registrazione..."): a window of its
// own with the same two charts as the live window, read-only, titled with the
// file's name and its span. The file is read on a worker thread; a progress
// box shows after half a second, and the window answers meanwhile. A
// recording's seals are checked as it is read, with the user's seal key (or
// the file's own); the title says "integra", "alterata" or "non sigillata",
// a box says where, and the report carries it.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/chart.h"
#include "core/alarms.h"

// A file's alarm events on its charts: each limit crossed, drawn where it
// was last, and the points from each excursion's start (a delayed alarm's
// first value beyond) to its end (or to the file's end) marked as the live
// window marks them.
void ShowFileAlarms(const std::vector<AlarmEvent>& events, TChart* temperature, TChart* humidity);

class TViewer : public QWidget {
    Q_OBJECT
public:
    // Starts reading `path`; the window deletes itself when closed.
    explicit TViewer(const std::string& path, QWidget* owner = nullptr);
    ~TViewer() override;

    TChart* Chart1;  // temperature
    TChart* Chart2;  // relative humidity
    class TChartActions* Actions;
    const std::string& Path() const { return path_; }
    // The file has been read (or could not be) and the charts hold its points.
    bool Loaded() const { return loaded_; }
    // What the file's seals say ("" for a file that is no recording of ours).
    const std::string& Integrity() const { return integrity_; }
    // Stops reading; the window closes.
    void Cancel();
    // "Allarmi…" (Ctrl+L): limits applied now to the file's values, their
    // crossings marked and counted beside the file's own alarms; the report
    // says which limits came from where.
    std::function<std::optional<AlarmLimits>(const AlarmLimits& now)> AskAlarmLimits;
    void AlarmsClick();
    void ApplyAlarmLimits(const AlarmLimits& limits);
    const AlarmLimits& AppliedLimits() const { return applied_; }

private:
    struct Load;
    void Finished();
    std::string path_;
    std::shared_ptr<Load> load_;
    bool loaded_ = false;
    std::string integrity_;
    AlarmLimits applied_;
};
