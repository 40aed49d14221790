#pragma once
// A line series of the chart layer and what it needs of the chart it is drawn
// on: X of a point is its index or its time, Y a float, each point with its arrival time
// and colour; drawn from a min/max summary of the points per pixel column, so
// its cost follows the chart's width, with gap marks and the mark of the
// point under the pointer.
#include <qcustomplot.h>

#include <functional>
#include <string>
#include <vector>

#include "core/color.h"
#include "core/series_data.h"

class TChartAxis {
public:
    explicit TChartAxis(QCPAxis* axis) : axis_(axis) {}
    // Automatic: the chart may fit the axis to the values. The program keeps
    // it off and sets its range with every point.
    bool Automatic() const { return automatic_; }
    void SetAutomatic(bool automatic) { automatic_ = automatic; }
    double Maximum() const { return axis_->range().upper; }
    double Minimum() const { return axis_->range().lower; }
    // Sets both bounds at once, so that no previous range can make it refuse.
    void SetMinMax(double minimum, double maximum) { axis_->setRange(minimum, maximum); }

private:
    QCPAxis* axis_;
    bool automatic_ = false;
};

// A line series. X of a point is its index, or its time on a true time axis;
// Y is held at single precision (measurements are floats); points are only
// appended. Owned by its chart.
class TLineSeries : public QCPAbstractPlottable {
    Q_OBJECT
public:
    // Drawn on `keys` and `values`; `vertAxis` is the chart's face of the latter.
    TLineSeries(QCPAxis* keys, QCPAxis* values, TChartAxis& vertAxis);
    // Appends a point that arrived at `when` and returns its index (= X, the
    // count before it). Its label is the time of day of its arrival.
    // `paired` is the owner's to give, as SeriesData keeps it.
    int Add(double y, ArrivalMs when, TColor color, bool paired = false);
    void Clear();
    // Takes these points in place of the series' own (a file read back).
    void Adopt(SeriesData&& data);
    int Count() const { return static_cast<int>(data_.Count()); }
    double XValue(int i) const { return KeyOf(static_cast<double>(Checked(i))); }
    double YValue(int i) const { return data_.Y(Checked(i)); }
    std::string Label(int i) const { return data_.Label(Checked(i)); }
    ArrivalMs Time(int i) const { return data_.Time(Checked(i)); }
    TColor ValueColor(int i) const { return data_.Color(Checked(i)); }
    TChartAxis& GetVertAxis();
    const SeriesData& Data() const { return data_; }
    // Neighbouring points that arrived more than `ms` apart get a gap mark
    // between them (0: none). Applies to points added from now on.
    void SetGapThreshold(ArrivalMs ms) { data_.SetGapThreshold(ms); }

    // Where the points stand on the bottom axis, the key: at their index (the
    // live window: each point as wide as the next), or at their arrival time
    // in seconds since the epoch (a true time axis: distance is time, a gap
    // keeps its width, shaded, and the line breaks across it). A fractional
    // index lies between two points; beyond the ends an index is a second.
    // Times are taken as they rise: a clock set back draws its points over
    // the ones before them, and finds the first of them.
    void SetTimeKeys(bool on) { timeKeys_ = on; }
    bool TimeKeys() const { return timeKeys_; }
    double KeyOf(double index) const;
    double IndexAtKey(double key) const;
    QCPRange ToKeys(const QCPRange& indices) const { return {KeyOf(indices.lower), KeyOf(indices.upper)}; }
    QCPRange ToIndices(const QCPRange& keys) const { return {IndexAtKey(keys.lower), IndexAtKey(keys.upper)}; }

    // What the chart it is drawn on hears: points added; the points emptied
    // or replaced. And what it asks of it: the point under the pointer, -1
    // for none.
    std::function<void()> OnPointsAdded, OnPointsReplaced;
    std::function<int()> PointerIndex;

    std::string Title;
    TColor SeriesColor = clRed;  // the legend's colour; points carry their own

    double selectTest(const QPointF& pos, bool onlySelectable, QVariant* details = nullptr) const override;
    QCPRange getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool& foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange& inKeyRange = QCPRange()) const override;

protected:
    void draw(QCPPainter* painter) override;
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

private:
    std::size_t Checked(int i) const;
    // Pixel polyline of the points [begin, end): every point when they are
    // sparse, else per pixel column a stroke from its min to its max.
    void BuildLine(std::size_t begin, std::size_t end, std::vector<QPolygonF>& pieces);
    // The same on a time axis, where columns hold the points whose times fall in them.
    void BuildTimeLine(std::size_t begin, std::size_t end, std::vector<QPolygonF>& pieces);
    double Seconds(std::size_t i) const { return static_cast<double>(data_.Time(i)) / 1000.0; }
    // The first point whose time is at or after `key` (Count() for none).
    std::size_t FirstAtOrAfter(double key) const;
    void DrawGapMarks(QCPPainter* painter);
    void DrawPointMark(QCPPainter* painter);

    TChartAxis& vertAxis_;
    SeriesData data_;
    std::vector<ColumnSpan> columns_;  // reused by every repaint
    bool timeKeys_ = false;
};

// The bottom axis in points, whichever its keys: where point (or fractional
// index) i stands in pixels, which index stands at a pixel, and the view as
// indices. What the chart draws over its points goes through it.
class TPointAxis {
public:
    TPointAxis(const QCPAxis* keys, const TLineSeries& series) : keys_(keys), series_(series) {}
    double PixelOf(double index) const { return keys_->coordToPixel(series_.KeyOf(index)); }
    double IndexAt(double pixel) const { return series_.IndexAtKey(keys_->pixelToCoord(pixel)); }
    QCPRange View() const { return series_.ToIndices(keys_->range()); }

private:
    const QCPAxis* keys_;
    const TLineSeries& series_;
};
