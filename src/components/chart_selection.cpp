/*
 * Holds a picked index range, kept in order whichever way it was dragged, and paints it as a band
 * from half a point before its first index to half a point after its last, clipped to the plot.
 */
#include "components/chart_selection.h"

#include <algorithm>

#include "components/line_series.h"

void TChartSelection::Set(int anchor, int free) {
    anchor_ = anchor;
    free_ = free;
    // Anchor 9 with free 3 gives the range 3..9.
    range_ = std::make_pair(std::min(anchor, free), std::max(anchor, free));
}

bool TChartSelection::Clear() {
    if (!range_) return false;
    range_.reset();
    return true;
}

void TChartSelection::Draw(QPainter& painter, const QRect& area, const TPointAxis& keys) const {
    if (!range_) return;
    // Half a step on each side gives a single selected point a width.
    const double left = keys.PixelOf(range_->first - 0.5);
    const double right = keys.PixelOf(range_->second + 0.5);
    const QRectF band = QRectF(QPointF(left, area.top()), QPointF(right, area.bottom())).intersected(area);
    if (band.isEmpty()) return;
    painter.save();
    painter.setClipRect(area);
    painter.fillRect(band, QColor(40, 110, 220, 40));
    painter.setPen(QPen(QColor(40, 110, 220), 1));
    painter.drawLine(QPointF(band.left(), area.top()), QPointF(band.left(), area.bottom()));
    painter.drawLine(QPointF(band.right(), area.top()), QPointF(band.right(), area.bottom()));
    painter.restore();
}
