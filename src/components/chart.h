#pragma once
// The chart layer: a line chart with one series (line_series.h), a vertical
// axis with a range of its own, and points that carry their arrival time and
// a colour. Whatever the chart adds to the picture is found among the points
// in view only, so its cost follows the chart's width, not the number of points.
// The chart follows the points and takes the mouse; what it draws over the
// plot is each a class of its own that it holds: the notice, the limits and
// the stretches beyond them, the values' box, the picked stretch, the point
// under the pointer, and the value axis kept from the last picture.
#include <qcustomplot.h>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "components/chart_hover.h"
#include "components/chart_kept.h"
#include "components/chart_limits.h"
#include "components/chart_notice.h"
#include "components/chart_selection.h"
#include "components/chart_values.h"
#include "components/line_series.h"
#include "components/paint_throttle.h"
#include "core/color.h"
#include "core/series_data.h"

class TLabelTicker;

class TChart : public QCustomPlot {
    Q_OBJECT
public:
    TChart(QWidget* parent, const QString& leftTitle, double minimum, double maximum);
    TChartAxis& LeftAxis() { return leftAxis_; }
    TLineSeries* Series() { return series_; }

    // How the bottom axis follows new points: all of them (until the user
    // zooms or drags horizontally), the newest ones at a fixed width (the
    // user's view reaches the newest point), or not at all (the user looks
    // at older points). Zooming out to all points makes it follow all again.
    enum class TFollow { All, Newest, None };
    TFollow Follow() const { return follow_; }
    // All points in view, following new ones: a double-click, or "Vista
    // completa" in the context menu.
    void ShowAll();
    // Points were added: the bottom axis follows them as it is set to.
    void FollowData();
    // The series was emptied: follow all points again.
    void SeriesCleared();
    // The bottom axis on the points' times (a file's record of a period:
    // distance is time, gaps keep their width) or on their order (the live
    // window's, each point as wide as the next); the view keeps its points.
    // A picture for a report is always on time.
    void SetTimeAxis(bool on);
    bool TimeAxis() const { return series_->TimeKeys(); }
    // The points changed: repainted within 100 ms.
    void DataChanged() { throttle_.Changed(); }

    // The right-click menu; "Vista completa" is its last item, the owner may
    // put its own before it.
    QMenu* PopupMenu() const { return popup_; }
    QAction* ShowAllAction() const { return showAll_; }
    // The text shown when the pointer rests on point i; the date, time and
    // value when not set.
    std::function<std::string(int index)> OnPointText;
    // The unit of the values (" °C"), for the chart's accessible description,
    // which gives the newest value and its time.
    void SetValueUnit(const QString& unit);
    // What screen readers are told of the chart: its newest value and time
    // and the number of points, after the notice when there is one.
    QString Description() const;
    // A notice over the plot, for a state the user must see at a glance
    // ("Nessuna risposta da 12 s"); "" for none.
    void SetNotice(const QString& notice);
    const QString& Notice() const { return notice_.Text(); }
    // The newest value and the minimum, maximum and mean of the points in
    // view, in the plot's corner ("Valori" in the menu).
    void SetShowValues(bool show);
    bool ShowValues() const { return values_.Shown(); }
    // The points in view, as [begin, end) of the series' indices.
    std::pair<std::size_t, std::size_t> PointsInView() const;
    // Paints the points [begin, end) across the whole time axis on `painter`
    // from its origin, `size` device pixels (a report's page); the chart's
    // own view, follow mode and pointer mark stay as they are. `axisTitle`,
    // when given, names the value axis in this picture only; `valueRange`,
    // when given, is its range in this picture only.
    // `leftMargin`, when given, is where the plot starts (PictureMargin of
    // each picture that must line up, the widest taken).
    void RenderPoints(QCPPainter* painter, const QSize& size, std::size_t begin, std::size_t end,
                      const QString& axisTitle = {}, std::optional<QCPRange> valueRange = std::nullopt,
                      int leftMargin = 0);
    // The left margin the value axis's labels need in that picture.
    int PictureMargin(const QSize& size, std::size_t begin, std::size_t end, const QString& axisTitle = {},
                      std::optional<QCPRange> valueRange = std::nullopt);
    // What the corner shows now; "" when off or when no point is in view.
    QString ValuesText() const;
    // Where the values' box goes: the first plot corner (top right, bottom
    // right, top left, bottom left) where it covers no point in view, else
    // the one that covers fewest. Empty while no box is shown.
    QRect ValuesBox() const;
    // A limit of the values, drawn as a dashed line across the plot (none: no
    // line); while `crossed` it is drawn as an alarm.
    void SetLimit(bool high, std::optional<double> value, bool crossed);
    std::optional<double> Limit(bool high) const { return limits_.Limit(high); }
    bool LimitCrossed(bool high) const { return limits_.Crossed(high); }
    // Point `index` lies beyond the high (or the low) limit now set: its
    // stretch of the plot is marked, from the limit to the plot's edge, joined
    // with a neighbour marked before it. The oldest marks go beyond
    // kMarkedStretches.
    void MarkBeyond(int index, bool high);
    // Points first..last as one stretch beyond `limit` (a file's alarm).
    void MarkStretch(int first, int last, bool high, double limit);
    // No stretch marked any more.
    void ForgetMarks();
    using TStretch = TChartLimits::TStretch;
    static constexpr std::size_t kMarkedStretches = TChartLimits::kMarkedStretches;
    const std::deque<TStretch>& MarkedStretches() const { return limits_.Stretches(); }
    // Keeps this chart's plot and `other`'s starting at the same x, so that
    // with the same points in view their time labels line up.
    void AlignLeftEdgeWith(TChart* other);
    // The next picture is drawn whole, and what stays the same is kept from
    // it again (after a change of style that the kept look does not name).
    void ForgetKeptParts() { kept_.Forget(); }
    // Whether the last picture took the value axis and its grid from the kept ones.
    bool KeptPartsUsed() const { return kept_.FromKept(); }
    // The point under the pointer (marked on the chart), -1 for none.
    int HoverIndex() const { return hover_.Index(); }
    // The gap mark within a few pixels of x, as the index of the point after
    // the gap, -1 for none.
    int GapNear(double x) const { return TChartHover::GapNear(*series_, TPointAxis(xAxis, *series_), x); }

    // A stretch of points the user picked, as [first, last] indices, shown as
    // a band across the plot: dragged with Shift held, or grown a point at a
    // time by StepSelection. A plain click drops it; so does emptying the
    // series. None while nothing is picked.
    std::optional<std::pair<int, int>> Selection() const { return selection_.Range(); }
    // Shows [first, last] (clamped to the points) as picked; says nothing.
    void Select(int first, int last);
    void ClearSelection();
    // Moves the picked stretch's free end by `step` points, keeping it in
    // view; with nothing picked it starts at the point under the pointer,
    // else at the newest point in view.
    void StepSelection(int step);

signals:
    // The user picked a stretch, changed it or dropped it.
    void SelectionMade();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void KeyRangeChanged(const QCPRange& range);
    void SetKeyRange(double lower, double upper);
    void Hover(const QPoint& pos);
    void SetHoverIndex(int index);
    // Draws the points now, or marks them for the next time it shows.
    void ShowData();
    void Describe();
    static void InstallAccessibleFactory();
    void AlignEdges();
    // Lays the chart out as a picture of `size` of the points [begin, end)
    // on time, calls `use`, and puts the widget's own view back.
    void InPicture(const QSize& size, std::size_t begin, std::size_t end, const QString& axisTitle,
                   std::optional<QCPRange> valueRange, int leftMargin, const std::function<void()>& use);
    bool picturing_ = false;
    int IndexAt(double x) const { return TChartHover::IndexAt(*series_, TPointAxis(xAxis, *series_), x); }
    void SetSelection(int anchor, int free);

    TChartAxis leftAxis_;
    TLineSeries* series_;
    TFollow follow_ = TFollow::All;
    double newestWidth_ = 0;  // view width while following the newest points
    double newestGap_ = 0;    // space the user left right of the newest point
    bool settingKeyRange_ = false;
    PaintThrottle throttle_;
    QMenu* popup_;
    QAction* showAll_;
    TChartHover hover_;
    bool stale_ = false;  // points changed while nobody could see them
    QString unit_;
    TChartNotice notice_;
    TChartValues values_;
    TChartLimits limits_;  // the limits and the stretches beyond them
    void ChooseRedraw();
    void FinishRedraw();
    // The layers the kept pictures hold.
    QCPLayer* gridLayer_ = nullptr;  // the value grid's
    QCPLayer* axisLayer_ = nullptr;  // the value axis's
    bool replotting_ = false;
    TKeptAxis kept_;  // the value axis and its grid from the last pictures
    TChart* partner_ = nullptr;  // the chart whose plot starts at the same x
    int natural_ = 0;            // the left margin this chart's labels need
    TChartSelection selection_;
    QPoint pressedAt_;
};
