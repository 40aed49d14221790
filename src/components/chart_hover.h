#pragma once
// What the pointer rests on over a chart: the point nearest to it among those
// in view (marked on the chart, its time and value in a tooltip), or a gap
// mark (how long nothing came, from when to when).
#include <QPoint>
#include <QRect>
#include <qcustomplot.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

class TLineSeries;
class TPointAxis;

class TChartHover {
public:
    // How far from a gap mark the pointer may be for its tooltip, in pixels.
    static constexpr int kGapReach = 4;

    // The point under the pointer, -1 for none; false when it was already this.
    int Index() const { return index_; }
    bool Set(int index);

    // The gap mark within kGapReach pixels of x, or on a time axis the gap
    // that x lies in (clear of its two points), as the index of the point
    // after the gap, -1 for none.
    static int GapNear(const TLineSeries& series, const TPointAxis& keys, double x);
    // The point nearest to x among those in view (the nearest end when none is).
    static int IndexAt(const TLineSeries& series, const TPointAxis& keys, double x);

    // What the pointer at `pos` rests on in the plot's `area`, with the
    // points [view.first, view.second) in view: the point it marks (-1 for
    // none) and the tooltip's text ("" for none). `pointText`, when set,
    // gives a point's text; else its date, time and value.
    struct TRest {
        int index = -1;
        std::string text;
    };
    static TRest At(const TLineSeries& series, const TPointAxis& keys, std::pair<std::size_t, std::size_t> view,
                    const QRect& area, const QPoint& pos, const std::function<std::string(int)>& pointText);

private:
    int index_ = -1;
};
