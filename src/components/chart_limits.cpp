#include "components/chart_limits.h"

#include <algorithm>

#include "components/line_series.h"
#include "core/readout.h"

bool TChartLimits::Set(bool high, std::optional<double> value, bool crossed) {
    TLimit& limit = limits_[high ? 1 : 0];
    if (limit.value == value && limit.crossed == crossed) return false;
    limit = {value, crossed && value.has_value()};
    return true;
}

bool TChartLimits::MarkBeyond(int index, bool high) {
    const std::optional<double> limit = limits_[high ? 1 : 0].value;
    if (!limit) return false;
    if (!stretches_.empty() && stretches_.back().high == high && stretches_.back().limit == *limit &&
        stretches_.back().last + 1 >= index && index >= stretches_.back().first) {
        stretches_.back().last = std::max(stretches_.back().last, index);
    } else {
        if (stretches_.size() == kMarkedStretches) stretches_.pop_front();
        stretches_.push_back({index, index, high, *limit});
    }
    return true;
}

bool TChartLimits::MarkStretch(int first, int last, bool high, double limit) {
    if (first > last) return false;
    // Over the newest stretch of the same limit (a delayed alarm's excursion
    // over its newest point): one stretch.
    if (!stretches_.empty() && stretches_.back().high == high && stretches_.back().limit == limit &&
        first <= stretches_.back().last && last >= stretches_.back().first) {
        stretches_.back().first = std::min(stretches_.back().first, first);
        stretches_.back().last = std::max(stretches_.back().last, last);
        return true;
    }
    if (stretches_.size() == kMarkedStretches) stretches_.pop_front();
    stretches_.push_back({first, last, high, limit});
    return true;
}

void TChartLimits::Draw(QPainter& p, const QRect& area, const TPointAxis& keys, const QCPAxis* values,
                        const QString& unit) const {
    if (Empty()) return;
    p.setClipRect(area);
    const QCPRange view = keys.View();
    // Translucent red over the stretches beyond a limit, from the limit to
    // the plot's edge.
    for (const TStretch& s : stretches_) {
        if (s.last + 0.5 < view.lower || s.first - 0.5 > view.upper) continue;
        const double left = keys.PixelOf(s.first - 0.5), right = keys.PixelOf(s.last + 0.5);
        const double y = values->coordToPixel(s.limit);
        const QRectF band(QPointF(left, s.high ? area.top() : y), QPointF(right, s.high ? y : area.bottom()));
        p.fillRect(band, QColor(220, 30, 30, 60));
    }
    for (const bool high : {false, true}) {
        const TLimit& limit = limits_[high ? 1 : 0];
        if (!limit.value) continue;
        const double y = values->coordToPixel(*limit.value);
        // Dashed, in colours that neither series uses (red and blue), so
        // that a line running along the limit stays visible through it.
        p.setPen(limit.crossed ? QPen(QColor(190, 0, 190), 2, Qt::DashLine) : QPen(QColor(200, 110, 0), 1, Qt::DashLine));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        // Labelled at its end, on the side away from the data it bounds.
        const QString label = QString::fromStdString((high ? "max " : "min ") + ValueText(*limit.value)) + unit;
        const QRect text = p.fontMetrics().boundingRect(label);
        p.drawText(QPointF(area.right() - 4 - text.width(), high ? y - 3 : y + text.height() - 2), label);
    }
}
