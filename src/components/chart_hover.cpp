/*
 * Works out what the pointer rests on over a line chart: a gap, or else the nearest point in view.
 * A gap is found by the pointer's pixel distance to the mark half way between its two points or,
 * on a time axis, by the pointer lying inside the gap. At tries gaps first, then points, and
 * builds the tooltip text. Set records the marked index so that a caller can tell when the hover
 * changed.
 */
#include "components/chart_hover.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "components/line_series.h"
#include "core/time_label.h"

// Returns whether the index changed, so a repaint can be skipped while the pointer stays on one
// point.
bool TChartHover::Set(int index) {
    if (index == index_) return false;
    index_ = index;
    return true;
}

int TChartHover::GapNear(const TLineSeries& series, const TPointAxis& keys, double x) {
    const std::vector<std::uint32_t>& gaps = series.Data().Gaps();
    const double index = keys.IndexAt(x);
    // Tested only strictly between the first and last point. floor(index) + 1 is the point after
    // the interval x falls in: index 4.3 gives 5, which is a gap when 5 is in the sorted gap list.
    if (series.TimeKeys() && index > 0 && index < series.Count() - 1.0) {
        // A gap as wide as it lasted: anywhere in it, clear of its points.
        const auto after = static_cast<std::uint32_t>(std::floor(index)) + 1;
        // The kGapReach margins leave the pixels next to each point to that point's own hover.
        if (std::binary_search(gaps.begin(), gaps.end(), after) && keys.PixelOf(after - 1.0) + kGapReach < x &&
            x < keys.PixelOf(after) - kGapReach)
            return static_cast<int>(after);
    }
    // Gap marks sit at index gap - 0.5, so adding 0.5 puts x on the same scale: lower_bound finds
    // the first gap at or right of x, and the one before it is the other candidate.
    const double key = index + 0.5;
    auto it = std::lower_bound(gaps.begin(), gaps.end(), key);
    int best = -1;
    // Starts just beyond reach, so only a mark within kGapReach pixels is taken; on a tie the
    // first, right-hand candidate stays.
    double distance = kGapReach + 1;
    // At the start of the list both entries are the same iterator, so the first gap is just
    // checked twice.
    for (auto at : {it, it == gaps.begin() ? it : it - 1}) {
        if (at == gaps.end()) continue;
        const double d = std::abs(keys.PixelOf(*at - 0.5) - x);
        if (d < distance) {
            distance = d;
            best = static_cast<int>(*at);
        }
    }
    return distance <= kGapReach ? best : -1;
}

int TChartHover::IndexAt(const TLineSeries& series, const TPointAxis& keys, double x) {
    const QCPRange view = keys.View();
    // Clamps to the whole indices in view within the points. A view of -2.3..7.6 over 5 points
    // gives 0..4, so x at index 5.2 becomes 4.
    const double last = series.Count() - 1.0;
    const double lowest = std::clamp(std::ceil(view.lower), 0.0, last);
    const double highest = std::clamp(std::floor(view.upper), lowest, last);
    return static_cast<int>(std::lround(std::clamp(keys.IndexAt(x), lowest, highest)));
}

TChartHover::TRest TChartHover::At(const TLineSeries& series, const TPointAxis& keys,
                                   std::pair<std::size_t, std::size_t> view, const QRect& area, const QPoint& pos,
                                   const std::function<std::string(int)>& pointText) {
    // The points at the ends of the view lie on the plot's border.
    if (series.Count() == 0 || !area.adjusted(-kGapReach, -kGapReach, kGapReach, kGapReach).contains(pos)) return {};
    // Gaps win over points near a mark; gap > 0 also rules out index 0, which has no point before
    // it.
    if (const int gap = GapNear(series, keys, pos.x()); gap > 0) {
        const ArrivalMs from = series.Time(gap - 1), to = series.Time(gap);
        return {-1, "Nessun dato per " + DurationText(to - from) + "\ndal " + DateTimeText(from) + "\nal " +
                        DateTimeText(to)};
    }
    // A view beyond the points (dragged past the newest, say) has none to read.
    if (view.first >= view.second) return {};
    const int index = IndexAt(series, keys, pos.x());
    // Without pointText, the tooltip is the point's date and time above its value, in the default
    // locale with six significant digits.
    return {index, pointText ? pointText(index)
                             : DateTimeText(series.Time(index)) + "\n" +
                                   QLocale().toString(series.YValue(index), 'g', 6).toStdString()};
}
