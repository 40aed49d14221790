/*
 * Builds the text of a chart's values box from the stats of the picked stretch or of the points in
 * view, finds a plot corner for it and paints it there. Text is computed first; Box measures that
 * same text and tries the corners in turn; Draw paints into the rectangle Box returned. Box pads
 * the text by 6 pixels on each side and 3 above and below, and Draw takes that padding off again
 * before drawing the text.
 */
#include "components/chart_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "components/line_series.h"
#include "core/time_label.h"
#include "core/view_stats.h"

QString TChartValues::Text(const TLineSeries& series, std::pair<std::size_t, std::size_t> view,
                           std::optional<std::pair<int, int>> picked, const QString& unit) const {
    if (!shown_) return {};
    if (picked) {
        const auto [first, last] = *picked;
        // `picked` holds both ends inclusively, while StatsOf takes an end past the last point:
        // picked (3, 5) covers points 3, 4 and 5 through StatsOf(data, 3, 6).
        const auto stats = StatsOf(series.Data(), first, last + 1);
        if (!stats) return {};
        const ArrivalMs from = series.Time(first), to = series.Time(last);
        // The last argument is true when the stretch's first and last times fall on different
        // local days.
        return QString::fromStdString("Selezione " + SpanText(from, to) + "\n" +
                                      StatsText(*stats, unit.toStdString(), !SameLocalDay(from, to)));
    }
    const auto stats = StatsOf(series.Data(), view.first, view.second);
    if (!stats) return {};
    // The first check keeps view.second - 1 from wrapping round when the view is empty.
    const bool days = view.second > view.first &&
                      !SameLocalDay(series.Time(static_cast<int>(view.first)), series.Time(static_cast<int>(view.second - 1)));
    return QString::fromStdString(StatsText(*stats, unit.toStdString(), days));
}

QRect TChartValues::Box(const QString& text, const QFontMetrics& metrics, const QRect& area, const TLineSeries& series,
                        const TPointAxis& keys, const QCPAxis* values, const QList<QRect>& marks) {
    if (text.isEmpty()) return {};
    // The padding here must match the inset that Draw uses.
    const QRect size = metrics.boundingRect(area, Qt::AlignTop | Qt::AlignLeft, text).adjusted(-6, -3, 6, 3);
    // How many points in view fall inside (with the line's width about
    // them); a long span is sampled, a couple of thousand looks at most.
    const auto covered = [&](const QRect& box) {
        for (const QRect& mark : marks)
            if (mark.intersects(box)) return std::numeric_limits<int>::max() - 1;
        const double count = series.Count();
        // The range runs from the later of point 0, the index 2 pixels left of the box and the
        // view's lower end (rounded up) to the earlier of the last point, the index 2 pixels right
        // of the box and the view's upper end (rounded down).
        const double first = std::max({0.0, std::ceil(keys.IndexAt(box.left() - 2)), std::ceil(keys.View().lower)});
        const double last =
            std::min({count - 1, std::floor(keys.IndexAt(box.right() + 2)), std::floor(keys.View().upper)});
        if (last < first) return 0;
        const auto from = static_cast<std::size_t>(first), to = static_cast<std::size_t>(last);
        // For points 0 to 10000 the step is 5, so about 2001 points are looked at.
        const std::size_t step = std::max<std::size_t>(1, (to - from) / 2000);
        int n = 0;
        for (std::size_t i = from; i <= to; i += step) {
            const double y = series.YValue(static_cast<int>(i));
            // Missing values (NaN) are never drawn, so they cannot be covered.
            if (!std::isfinite(y)) continue;
            const double py = values->coordToPixel(y);
            if (py >= box.top() - 2 && py <= box.bottom() + 2) ++n;
        }
        return n;
    };
    QRect best;
    int fewest = std::numeric_limits<int>::max();
    // x = 1 means the right side and y = 0 the top.
    for (const QPoint corner : {QPoint(1, 0), QPoint(1, 1), QPoint(0, 0), QPoint(0, 1)}) {
        QRect box = size;
        if (corner.x() == 1) box.moveRight(area.right() - 6);
        else box.moveLeft(area.left() + 6);
        if (corner.y() == 0) box.moveTop(area.top() + 6);
        else box.moveBottom(area.bottom() - 6);
        const int n = covered(box);
        // The strict comparison keeps the earlier corner when two corners tie.
        if (n < fewest) {
            fewest = n;
            best = box;
        }
        if (n == 0) break;
    }
    return best;
}

void TChartValues::Draw(QPainter& painter, const QRect& box, const QString& text) {
    if (text.isEmpty() || box.isEmpty()) return;
    // save and restore leave the caller's pen and brush as they were.
    painter.save();
    painter.setPen(QColor(120, 120, 120));
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRect(box);
    painter.setPen(Qt::black);
    painter.drawText(box.adjusted(6, 3, -6, -3), Qt::AlignLeft | Qt::AlignTop, text);
    painter.restore();
}
