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
// the thousands of points of a repaint; taken about `origin`, near the view,
// so that keys of 1.8e9 (times in seconds) keep their sub-pixel precision.
struct LinearMap {
    explicit LinearMap(const QCPAxis* axis, double origin = 0)
        : origin(origin), at0(axis->coordToPixel(origin)), slope(axis->coordToPixel(origin + 1) - at0) {}
    double operator()(double v) const { return std::clamp(at0 + slope * (v - origin), -kPixelLimit, kPixelLimit); }
    double origin, at0, slope;
};
// The pixel polyline being built, cut into pieces where a value is missing
// or the owner breaks it.
class Polyline {
public:
    Polyline(std::vector<QPolygonF>& pieces, const LinearMap& yOf) : pieces_(pieces), yOf_(yOf) {}
    void Reserve(std::size_t n) { line_.reserve(static_cast<qsizetype>(n)); }
    void Break() {
        if (line_.size() >= 2) pieces_.push_back(line_);
        line_.clear();
    }
    void To(double x, float y) {
        if (std::isnan(y)) return Break();
        const double py = yOf_(y);
        // Exact comparison: QPointF's own is fuzzy, and costly per vertex.
        if (line_.isEmpty() || line_.back().x() != x || line_.back().y() != py) line_.push_back(QPointF(x, py));
    }
    // A pixel column's points: a vertical stroke over exactly their min..max,
    // so that every spike shows, from the end nearer the column's first value
    // (no zigzag on a rising or falling line), then back to its last value,
    // where the next column takes over.
    void Column(double x, float first, float last, const ValueSpan& span) {
        if (span.Empty()) return Break();
        const float entry = std::isnan(first) ? span.min : first;
        const bool upward = entry - span.min <= span.max - entry;
        To(x, upward ? span.min : span.max);
        To(x, upward ? span.max : span.min);
        To(x, std::isnan(last) ? (upward ? span.max : span.min) : last);
    }

private:
    std::vector<QPolygonF>& pieces_;
    const LinearMap& yOf_;
    QPolygonF line_;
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

double TLineSeries::KeyOf(double index) const {
    const std::size_t count = data_.Count();
    if (!timeKeys_ || count == 0 || !std::isfinite(index)) return index;
    if (index <= 0) return Seconds(0) + index;
    const double last = static_cast<double>(count - 1);
    if (index >= last) return Seconds(count - 1) + (index - last);
    const double whole = std::floor(index);
    const auto i = static_cast<std::size_t>(whole);
    const double from = Seconds(i), to = Seconds(i + 1);
    return from + (index - whole) * std::max(to - from, 0.0);
}

std::size_t TLineSeries::FirstAtOrAfter(double key) const {
    std::size_t lo = 0, hi = data_.Count();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (Seconds(mid) < key) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

double TLineSeries::IndexAtKey(double key) const {
    const std::size_t count = data_.Count();
    if (!timeKeys_ || count == 0 || !std::isfinite(key)) return key;
    if (key <= Seconds(0)) return key - Seconds(0);
    if (key >= Seconds(count - 1)) return static_cast<double>(count - 1) + (key - Seconds(count - 1));
    const std::size_t after = std::clamp<std::size_t>(FirstAtOrAfter(key), 1, count - 1);
    const double from = Seconds(after - 1), to = Seconds(after);
    const double part = to > from ? std::clamp((key - from) / (to - from), 0.0, 1.0) : 1.0;
    return static_cast<double>(after - 1) + part;
}

QCPRange TLineSeries::getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain) const {
    const double last = Count() - 1.0;
    foundRange = Count() > 0 && !(inSignDomain == QCP::sdNegative) && !(inSignDomain == QCP::sdPositive && last < 1);
    return ToKeys(QCPRange(inSignDomain == QCP::sdPositive ? std::min(1.0, last) : 0.0, last));
}

QCPRange TLineSeries::getValueRange(bool& foundRange, QCP::SignDomain, const QCPRange& inKeyRange) const {
    std::size_t begin = 0, end = data_.Count();
    if (inKeyRange != QCPRange()) {
        const QCPRange indices = ToIndices(inKeyRange);
        begin = static_cast<std::size_t>(std::clamp(std::ceil(indices.lower), 0.0, double(end)));
        end = static_cast<std::size_t>(std::clamp(std::floor(indices.upper) + 1, double(begin), double(end)));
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
    Polyline line(pieces, yOf);
    if (pixelsPerKey * kColumnsFromPointsPerPixel >= 1.0) {
        line.Reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) line.To(xOf(double(i)), data_.Y(i));
    } else {
        columns_.clear();
        SpanColumns(data_, begin, end, range.lower, pixelsPerKey, columns_);
        line.Reserve(4 * columns_.size());
        const double left = keys->axisRect()->left() + 0.5;
        for (const ColumnSpan& c : columns_)
            line.Column(std::clamp(left + double(c.column), -kPixelLimit, kPixelLimit), c.first, c.last, c.span);
    }
    line.Break();
}

void TLineSeries::BuildTimeLine(std::size_t begin, std::size_t end, std::vector<QPolygonF>& pieces) {
    const QCPAxis* keys = keyAxis();
    const QCPRange range = keys->range();
    const double width = keys->axisRect()->width();
    const double pixelsPerKey = width / range.size();
    if (!(pixelsPerKey > 0) || !std::isfinite(pixelsPerKey) || begin >= end) return;
    const LinearMap xOf(keys, std::floor(range.lower)), yOf(valueAxis());
    Polyline line(pieces, yOf);
    const std::vector<std::uint32_t>& gaps = data_.Gaps();
    const double spanned = (Seconds(end - 1) - Seconds(begin)) * pixelsPerKey;
    if (double(end - begin) <= kColumnsFromPointsPerPixel * std::max(spanned, 1.0)) {
        // Sparse: every point at its time, the line broken at each gap.
        auto gap = std::upper_bound(gaps.begin(), gaps.end(), begin);
        line.Reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            if (gap != gaps.end() && *gap == i) {
                line.Break();
                ++gap;
            }
            line.To(xOf(Seconds(i)), data_.Y(i));
        }
        line.Break();
        return;
    }
    // Dense: per pixel column the points whose times fall in it, found by
    // search, so the cost follows the width; a column with no point (a gap
    // wider than a pixel) breaks the line. The points beyond each side of the
    // view stand just outside it.
    const double left = keys->axisRect()->left() + 0.5;
    const auto columnOf = [&](double key) { return std::floor((key - range.lower) * pixelsPerKey); };
    const double firstColumn = std::max(columnOf(Seconds(begin)), -1.0);
    const double lastColumn = std::min(columnOf(Seconds(end - 1)), std::ceil(width));
    std::size_t from = begin;
    for (double column = firstColumn; column <= lastColumn && from < end; ++column) {
        const std::size_t next =
            column >= lastColumn ? end
                                 : std::clamp(FirstAtOrAfter(range.lower + (column + 1) / pixelsPerKey), from, end);
        if (next == from) {
            line.Break();
            continue;
        }
        line.Column(std::clamp(left + column, -kPixelLimit, kPixelLimit), data_.Y(from), data_.Y(next - 1),
                    data_.Span(from, next));
        from = next;
    }
    line.Break();
}

void TLineSeries::draw(QCPPainter* painter) {
    const std::size_t count = data_.Count();
    if (count < 2) return;
    const QCPRange range = ToIndices(keyAxis()->range());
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
        if (timeKeys_) BuildTimeLine(runBegin > begin ? runBegin - 1 : runBegin, runEnd, pieces);
        else BuildLine(runBegin > begin ? runBegin - 1 : runBegin, runEnd, pieces);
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
    const TPointAxis points(keys, *this);
    const auto keyOfColumn = [&](double x) { return points.IndexAt(x) + 0.5; };
    auto it = std::lower_bound(gaps.begin(), gaps.end(), keyOfColumn(area.left()));
    // On a time axis a gap is as wide as it lasted: the time without points
    // is shaded, from the last point before it to the first after it.
    if (timeKeys_) {
        auto from = it == gaps.begin() ? it : it - 1;
        for (; from != gaps.end(); ++from) {
            const double left = points.PixelOf(*from - 1.0), right = points.PixelOf(*from);
            if (left > area.right()) break;
            if (right - left >= 3) painter->fillRect(QRectF(QPointF(left, area.top()), QPointF(right, area.bottom())).intersected(area),
                                                     QColor(96, 96, 96, 28));
        }
    }
    while (it != gaps.end()) {
        const double x = std::round(points.PixelOf(*it - 0.5));
        if (x > area.right()) break;
        painter->drawLine(QLineF(x, area.top(), x, area.bottom()));
        it = std::lower_bound(it + 1, gaps.end(), keyOfColumn(x + 1));
    }
}

void TLineSeries::DrawPointMark(QCPPainter* painter) {
    const int i = PointerIndex ? PointerIndex() : -1;
    if (i < 0 || i >= Count() || std::isnan(data_.Y(static_cast<std::size_t>(i)))) return;
    const QPointF at(keyAxis()->coordToPixel(KeyOf(i)), PixelOf(valueAxis(), data_.Y(static_cast<std::size_t>(i))));
    painter->setPen(QPen(ToQColor(data_.Color(static_cast<std::size_t>(i))), 1.5));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(at, 4, 4);
}

void TLineSeries::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    painter->setPen(QPen(ToQColor(SeriesColor)));
    painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}

