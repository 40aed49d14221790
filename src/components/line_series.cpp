#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "components/application.h"
#include "components/line_series.h"

namespace {
// Fewer points than this per pixel column are drawn one by one.
constexpr double kColumnsFromPointsPerPixel = 2.0;
// Values far outside the view are drawn at this distance, which the painter
// clips like the real line; infinities would not be drawn at all.
constexpr double kPixelLimit = 1e5;

double PixelOf(const QCPAxis* axis, float value) {
    return std::clamp(axis->coordToPixel(value), -kPixelLimit, kPixelLimit);
}

// coordToPixel of a linear axis as one multiplication and one addition, for
// the thousands of points of a repaint.
struct LinearMap {
    explicit LinearMap(const QCPAxis* axis) : at0(axis->coordToPixel(0)), slope(axis->coordToPixel(1) - at0) {}
    double operator()(double v) const { return std::clamp(at0 + slope * v, -kPixelLimit, kPixelLimit); }
    double at0, slope;
};
}  // namespace

TLineSeries::TLineSeries(QCPAxis* keys, QCPAxis* values, TChartAxis& vertAxis)
    : QCPAbstractPlottable(keys, values), vertAxis_(vertAxis) {
    setSelectable(QCP::stNone);
    setPen(QPen(ToQColor(SeriesColor)));
}

std::size_t TLineSeries::Checked(int i) const {
    if (i < 0 || i >= Count()) throw std::out_of_range("point index out of range");
    return static_cast<std::size_t>(i);
}

int TLineSeries::Add(double y, ArrivalMs when, TColor color, bool paired) {
    data_.Append(static_cast<float>(y), when, color, paired);
    if (OnPointsAdded) OnPointsAdded();
    return Count() - 1;
}

void TLineSeries::Adopt(SeriesData&& data) {
    data_ = std::move(data);
    columns_ = {};
    if (OnPointsReplaced) OnPointsReplaced();
}

void TLineSeries::Clear() {
    data_.Clear();
    columns_ = {};
    if (OnPointsReplaced) OnPointsReplaced();
}

TChartAxis& TLineSeries::GetVertAxis() { return vertAxis_; }

double TLineSeries::selectTest(const QPointF&, bool, QVariant*) const { return -1; }

QCPRange TLineSeries::getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain) const {
    const double last = Count() - 1.0;
    foundRange = Count() > 0 && !(inSignDomain == QCP::sdNegative) && !(inSignDomain == QCP::sdPositive && last < 1);
    return QCPRange(inSignDomain == QCP::sdPositive ? std::min(1.0, last) : 0.0, last);
}

QCPRange TLineSeries::getValueRange(bool& foundRange, QCP::SignDomain, const QCPRange& inKeyRange) const {
    std::size_t begin = 0, end = data_.Count();
    if (inKeyRange != QCPRange()) {
        begin = static_cast<std::size_t>(std::clamp(std::ceil(inKeyRange.lower), 0.0, double(end)));
        end = static_cast<std::size_t>(std::clamp(std::floor(inKeyRange.upper) + 1, double(begin), double(end)));
    }
    const ValueSpan span = data_.Span(begin, end);
    foundRange = !span.Empty();
    return foundRange ? QCPRange(span.min, span.max) : QCPRange();
}

void TLineSeries::BuildLine(std::size_t begin, std::size_t end, std::vector<QPolygonF>& pieces) {
    const QCPAxis* keys = keyAxis();
    const QCPRange range = keys->range();
    const double pixelsPerKey = keys->axisRect()->width() / range.size();
    const LinearMap xOf(keys), yOf(valueAxis());
    QPolygonF line;
    const auto flush = [&] {
        if (line.size() >= 2) pieces.push_back(line);
        line.clear();
    };
    const auto to = [&](double x, float y) {
        if (std::isnan(y)) return flush();
        const double py = yOf(y);
        // Exact comparison: QPointF's own is fuzzy, and costly per vertex.
        if (line.isEmpty() || line.back().x() != x || line.back().y() != py) line.push_back(QPointF(x, py));
    };
    if (pixelsPerKey * kColumnsFromPointsPerPixel >= 1.0) {
        line.reserve(static_cast<qsizetype>(end - begin));
        for (std::size_t i = begin; i < end; ++i) to(xOf(double(i)), data_.Y(i));
    } else {
        columns_.clear();
        SpanColumns(data_, begin, end, range.lower, pixelsPerKey, columns_);
        line.reserve(static_cast<qsizetype>(4 * columns_.size()));
        const double left = keys->axisRect()->left() + 0.5;
        for (const ColumnSpan& c : columns_) {
            const double x = std::clamp(left + double(c.column), -kPixelLimit, kPixelLimit);
            if (c.span.Empty()) {
                flush();
                continue;
            }
            // A vertical stroke over exactly the column's min..max, so that every
            // spike shows, from the end nearer the column's first value (no
            // zigzag on a rising or falling line), then back to its last value,
            // where the next column takes over.
            const float entry = std::isnan(c.first) ? c.span.min : c.first;
            const bool upward = entry - c.span.min <= c.span.max - entry;
            to(x, upward ? c.span.min : c.span.max);
            to(x, upward ? c.span.max : c.span.min);
            to(x, std::isnan(c.last) ? (upward ? c.span.max : c.span.min) : c.last);
        }
    }
    flush();
}

void TLineSeries::draw(QCPPainter* painter) {
    const std::size_t count = data_.Count();
    if (count < 2) return;
    const QCPRange range = keyAxis()->range();
    // The points in view and one beyond each side, for the segments that leave it.
    const double lower = std::floor(range.lower) - 1, upper = std::ceil(range.upper) + 1;
    if (upper < 0 || lower > double(count - 1)) return;
    const std::size_t begin = static_cast<std::size_t>(std::max(lower, 0.0));
    const std::size_t end = static_cast<std::size_t>(std::min(upper, double(count - 1))) + 1;

    const auto& runs = data_.ColorRuns();
    std::vector<QPolygonF> pieces;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t runEnd = std::min(r + 1 < runs.size() ? runs[r + 1].begin : count, end);
        const std::size_t runBegin = std::max(runs[r].begin, begin);
        if (runBegin >= runEnd) continue;
        // A segment takes the colour of the point it leads to.
        pieces.clear();
        BuildLine(runBegin > begin ? runBegin - 1 : runBegin, runEnd, pieces);
        QPen pen = mPen;
        pen.setColor(ToQColor(runs[r].color));
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        for (const QPolygonF& piece : pieces) painter->drawPolyline(piece);
    }
    DrawGapMarks(painter);
    DrawPointMark(painter);
}

void TLineSeries::DrawGapMarks(QCPPainter* painter) {
    const std::vector<std::uint32_t>& gaps = data_.Gaps();
    if (gaps.empty()) return;
    const QCPAxis* keys = keyAxis();
    const QRect area = keys->axisRect()->rect();
    painter->setPen(QPen(QColor(96, 96, 96), 1, Qt::DashLine));
    // A mark stands halfway between the last point before a gap and the
    // first after it; one per pixel column, found by search, so a view of
    // months with thousands of gaps costs no more than its width.
    const auto keyOfColumn = [&](double x) { return keys->pixelToCoord(x) + 0.5; };
    auto it = std::lower_bound(gaps.begin(), gaps.end(), keyOfColumn(area.left()));
    while (it != gaps.end()) {
        const double x = std::round(keys->coordToPixel(*it - 0.5));
        if (x > area.right()) break;
        painter->drawLine(QLineF(x, area.top(), x, area.bottom()));
        it = std::lower_bound(it + 1, gaps.end(), keyOfColumn(x + 1));
    }
}

void TLineSeries::DrawPointMark(QCPPainter* painter) {
    const int i = PointerIndex ? PointerIndex() : -1;
    if (i < 0 || i >= Count() || std::isnan(data_.Y(static_cast<std::size_t>(i)))) return;
    const QPointF at(keyAxis()->coordToPixel(i), PixelOf(valueAxis(), data_.Y(static_cast<std::size_t>(i))));
    painter->setPen(QPen(ToQColor(data_.Color(static_cast<std::size_t>(i))), 1.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(at, 4, 4);
}

void TLineSeries::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    painter->setPen(QPen(ToQColor(SeriesColor)));
    painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}

