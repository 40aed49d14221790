#pragma once
// A measurement file opened again ("Apri registrazione..."): a window of its
// own with the same two charts as the live window, read-only, titled with the
// file's name and its span. The file is read on a worker thread; a progress
// box shows after half a second, and the window answers meanwhile.
#include <QWidget>
#include <memory>
#include <string>

#include "components/chart.h"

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
    // Stops reading; the window closes.
    void Cancel();

private:
    struct Load;
    void Finished();
    std::string path_;
    std::shared_ptr<Load> load_;
    bool loaded_ = false;
};
