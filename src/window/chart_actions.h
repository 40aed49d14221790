#pragma once
// What the live window and a viewer both offer on their two charts, from the
// charts' menus and the window's keys: the values overlay, exporting the
// points to a CSV file, saving or copying a chart's picture, a one-page
// report as PDF or on paper, the full view.
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/application.h"
#include "core/alarm_acks.h"
#include "core/export.h"

class QAction;
class QLabel;
class QLineEdit;
class QRadioButton;
class QMenu;
class QPrinter;
class QWidget;
class TChart;
class TExportJob;

struct TReport;

class TChartActions : public QObject {
    Q_OBJECT
public:
    // The actions work on `temperature` and `humidity`, the charts of `window`,
    // and take their keys there.
    TChartActions(QWidget* window, TChart* temperature, TChart* humidity);
    ~TChartActions() override;

    // Puts the actions into `menu` (a chart's), before `before`.
    void InsertInto(TChart* chart, QAction* before);
    QAction* Values() const { return values_; }

    // What an export, a report or a print is asked for: which points; for an
    // export, the file's form; for a report, its title.
    enum class TAsk { Export, Report, Print };
    struct TChoice {
        TimeSpan span;
        bool spreadsheet = false;
        std::string title;
        bool asViewed = false;  // "La vista": the charts' value axes as they are
    };
    // The times of the points held, of those in view, and of the stretch
    // picked on the charts (if any).
    struct TSpans {
        TimeSpan all, view;
        std::optional<TimeSpan> selected;
    };
    // A dialog, unless a test put its own here. `title` is the report's
    // proposed title. None when cancelled.
    std::function<std::optional<TChoice>(TAsk what, const TSpans& spans, const std::string& title)> ChooseOutput;
    // Asks where to save: a file dialog, unless a test put its own here.
    // Empty when the user cancels. `append`: an existing file is added to,
    // so the dialog does not ask whether to replace it. The filter chosen
    // gives its extension to a name without one.
    std::function<std::string(const std::string& title, const std::string& proposed, const std::string& filter,
                              bool append)>
        ChooseSaveFile;
    // Sets up the printer: the print dialog, unless a test put its own here.
    // False when cancelled.
    std::function<bool(QPrinter& printer)> ChoosePrinter;
    // A reason not to write this file ("" for none): the owner's to give.
    std::function<std::string(const std::string& path)> Refuse;
    // The report's proposed title: the port and its device, the file's name.
    std::function<std::string()> ReportTitle;
    // What a report says of the file's seals ("" for nothing: the live window's).
    std::function<std::string()> ReportIntegrity;
    // The alarms' confirmations a report lists (those within its span).
    std::function<std::vector<AlarmConfirmation>()> ReportConfirmations;
    // The report's lines on the instrument and program, and on the limits in force.
    std::function<std::string()> ReportInstrument, ReportLimits;

    // "Esporta dati (CSV)…": asks which points and where, then writes them on
    // a worker thread with a progress box after half a second, and says
    // what came of it. One at a time.
    void ExportClick();
    // Writes the points within `span` to `path` on a worker thread; returns
    // at once. Tests wait for ExportDone().
    void ExportCsv(const std::string& path, const TimeSpan& span = {}, const CsvStyle& style = {});
    bool ExportDone() const;
    // Stops a running export; it leaves no file.
    void CancelExport();
    void SaveImageClick(TChart* chart);
    void CopyImageClick(TChart* chart);
    // "Rapporto PDF…" and "Stampa…": one A4 page of the chosen points.
    void ReportClick();
    void PrintClick();

    // A file name to save under, in the folder last chosen in this run (else
    // the documents folder); asking goes through ChooseSaveFile, and the
    // chosen folder is kept for the next dialog, in any window.
    // Dated by `dataTime` (a file's own points belong to their day, not to
    // today's), else now.
    std::string ProposedName(const char* format, const char* suffix,
                             std::optional<ArrivalMs> dataTime = std::nullopt) const;
    // A report's PDF: "<title> 2026-12-14-1030.pdf" there, else ProposedName's.
    std::string ReportFileName(const std::string& title, std::optional<ArrivalMs> dataTime = std::nullopt) const;
    // The time a name of this span's points goes by: its first point held; none without points.
    std::optional<ArrivalMs> DataTime(const TimeSpan& span) const;
    static QDateTime NameTime(std::optional<ArrivalMs> dataTime);
    // What a report of this choice says: the owner's lines, the environment's ΔH.
    TReport ReportOf(const TChoice& chosen) const;
    std::string AskSavePath(const std::string& title, const std::string& proposed, const std::string& filter,
                            bool append);
    // Where a file dialog starts.
    static std::string StartFolder();
    static void KeepFolder(const std::string& path);

    // The chart under the pointer, else the temperature chart.
    TChart* PointedChart() const;
    // The chart under the pointer, none when it is elsewhere.
    TChart* ChartUnderPointer() const;
    // The times of the stretch picked on the charts, none when nothing is.
    std::optional<TimeSpan> SelectedSpan() const;
    // The times of the points held (both charts), and of those in a chart's view.
    TimeSpan HeldSpan() const;
    TimeSpan ViewSpan(TChart* chart) const;

protected:
    // Shift+Left/Right with the pointer over a chart grow or shrink the
    // picked stretch by a point (with Ctrl by a tenth of the view), whatever
    // holds the keyboard focus; Esc there drops it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<TChoice> Ask(TAsk what);
    // Shows on the other chart the stretch picked on `chart`, by times.
    void MirrorSelection(TChart* chart);
    void Tell(const std::string& text, const std::string& caption, TMsgIcon icon);
    // The running export's progress box, then the box that says what came of
    // it; `action` stays disabled meanwhile.
    void FollowExport(QAction* action);
    QWidget* window_;
    TChart* temperature_;
    TChart* humidity_;
    QAction* values_;
    QAction* export_;
    QAction* report_;
    QAction* print_;
    std::unique_ptr<TExportJob> job_;
    std::string title_;  // the report's title as last typed here
};

// A time of the "Da… a…" fields: "dd/MM/yyyy HH:mm:ss"; the arrows step the
// part under the text cursor, the wheel the part under the pointer; a whole date typed or pasted in
// another usual form ("14/12/2026 13:05", "2026-12-14T13:05:00") is taken
// when the field is left; a time beyond the range goes to its nearest end.
class TTimeEdit : public QDateTimeEdit {
public:
    explicit TTimeEdit(const QDateTime& when, QWidget* parent = nullptr);
    using QDateTimeEdit::lineEdit;
    // The last time typed was beyond the range and taken to its end.
    bool Clamped() const { return clamped_; }

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void wheelEvent(QWheelEvent* event) override;

private:
    mutable bool clamped_ = false;  // fixup() is const
};

// Which points (all held, those in view, those picked on the charts, or those
// between two times, kept within the measurements' span with a word when at
// its ends) and, for an export, the file's form; for a report, its title.
class TOutputDialog : public QDialog {
public:
    TOutputDialog(QWidget* parent, TChartActions::TAsk what, const TChartActions::TSpans& spans,
                  const std::string& title);
    TChartActions::TChoice Choice() const;

    QLineEdit* Title = nullptr;  // none for an export
    QRadioButton* Everything;
    QRadioButton* InView;
    QRadioButton* Selected;  // the stretch picked on the charts; chosen first when there is one
    QRadioButton* Between;
    TTimeEdit* From;
    TTimeEdit* To;
    QLabel* Note;  // says when a time stands at an end of the measurements
    QRadioButton* Spreadsheet = nullptr;  // an export's only

private:
    void SayEnds();
    TimeSpan view_;
    std::optional<TimeSpan> selected_;
};
