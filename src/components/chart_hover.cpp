#include "components/chart_hover.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "components/line_series.h"
#include "core/time_label.h"

bool TChartHover::Set(int index) {
    if (index == index_) return false;
    index_ = index;
    return true;
}

int TChartHover::GapNear(const TLineSeries& series, const QCPAxis* keys, double x) {
    const std::vector<std::uint32_t>& gaps = series.Data().Gaps();
    const double key = keys->pixelToCoord(x) + 0.5;
    auto it = std::lower_bound(gaps.begin(), gaps.end(), key);
    int best = -1;
    double distance = kGapReach + 1;
    for (auto at : {it, it == gaps.begin() ? it : it - 1}) {
        if (at == gaps.end()) continue;
        const double d = std::abs(keys->coordToPixel(*at - 0.5) - x);
        if (d < distance) {
            distance = d;
            best = static_cast<int>(*at);
        }
    }
    return distance <= kGapReach ? best : -1;
}

int TChartHover::IndexAt(const TLineSeries& series, const QCPAxis* keys, double x) {
    const QCPRange view = keys->range();
    const double last = series.Count() - 1.0;
    const double lowest = std::clamp(std::ceil(view.lower), 0.0, last);
    const double highest = std::clamp(std::floor(view.upper), lowest, last);
    return static_cast<int>(std::lround(std::clamp(keys->pixelToCoord(x), lowest, highest)));
}

TChartHover::TRest TChartHover::At(const TLineSeries& series, const QCPAxis* keys,
                                   std::pair<std::size_t, std::size_t> view, const QRect& area, const QPoint& pos,
                                   const std::function<std::string(int)>& pointText) {
    // The points at the ends of the view lie on the plot's border.
    if (series.Count() == 0 || !area.adjusted(-kGapReach, -kGapReach, kGapReach, kGapReach).contains(pos)) return {};
    if (const int gap = GapNear(series, keys, pos.x()); gap > 0) {
        const ArrivalMs from = series.Time(gap - 1), to = series.Time(gap);
        return {-1, "Nessun dato per " + DurationText(to - from) + "\ndal " + DateTimeText(from) + "\nal " +
                        DateTimeText(to)};
    }
    // A view beyond the points (dragged past the newest, say) has none to read.
    if (view.first >= view.second) return {};
    const int index = IndexAt(series, keys, pos.x());
    return {index, pointText ? pointText(index)
                             : DateTimeText(series.Time(index)) + "\n" +
                                   QLocale().toString(series.YValue(index), 'g', 6).toStdString()};
}
