/*
 * Makes the chart's ticks. TValueTicker caches QCustomPlot's generated ticks, sub-ticks and
 * labels, regenerating only when the range, default locale, format, precision, tick count or step
 * strategy changed. Its labels show at most two decimals, with no trailing zeros. TLabelTicker
 * places ticks at round times, over seconds on a time-keyed series and otherwise over point
 * indices using each point's time. Its ticks stay half a label width from the edges.
 * createLabelVector maps the ticks the axis kept back to their times and labels them in one call.
 */
#include "components/chart_tickers.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "components/chart.h"
#include "core/tick_step.h"
#include "core/time_label.h"

void TValueTicker::generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                            QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) {
    // The labels follow the default locale, which getTickLabel reads.
    if (!made_ || range != range_ || QLocale() != locale_ || formatChar != format_ || precision != precision_ ||
        tickCount() != lastCount_ || tickStepStrategy() != lastStrategy_) {
        // Generated into the members and copied out below, so later calls with unchanged inputs
        // reuse them.
        QCPAxisTicker::generate(range, locale, formatChar, precision, ticks_, &subTicks_, &labels_);
        made_ = true;
        range_ = range;
        locale_ = QLocale();
        format_ = formatChar;
        precision_ = precision;
        lastCount_ = tickCount();
        lastStrategy_ = tickStepStrategy();
    }
    ticks = ticks_;
    if (subTicks != nullptr) *subTicks = subTicks_;
    if (tickLabels != nullptr) *tickLabels = labels_;
}

QString TValueTicker::getTickLabel(double tick, const QLocale&, QChar, int) {
    // Anything within 0.005 prints as 0.00 at two decimals, but a small negative would keep its
    // minus sign.
    if (std::abs(tick) < 0.005) tick = 0;  // no "-0"
    const QLocale locale;
    QString text = locale.toString(tick, 'f', 2);
    const QString point = locale.decimalPoint();
    // Trimmed only when a decimal point is present, so 100 keeps its zeros while 2.50 becomes 2.5
    // and 3.00 becomes 3.
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

// Measures the last point's label with every digit turned to 0, so labels differing only in digits
// share one cached width. Two spaces are added for spacing, and the cache is emptied once it holds
// more than 16 shapes.
double TLabelTicker::LabelWidth() const {
    const int count = series_->Count();
    if (count == 0) return 0;
    QString shape = QString::fromLocal8Bit(series_->Label(count - 1));
    for (QChar& c : shape)
        if (c.isDigit()) c = QLatin1Char('0');
    auto found = widths_.find(shape);
    if (found == widths_.end()) {
        const QFontMetricsF metrics(axis_->tickLabelFont());
        if (widths_.size() > 16) widths_.clear();
        found = widths_.emplace(shape, metrics.horizontalAdvance(shape) + metrics.horizontalAdvance(QStringLiteral("  ")))
                    .first;
    }
    return found->second;
}

QVector<double> TLabelTicker::createTickVector(double, const QCPRange& range) {
    QVector<double> ticks;
    ticks_.clear();
    const double width = axis_->axisRect() != nullptr ? axis_->axisRect()->width() : 0;
    // No ticks without a laid-out rect, a positive range or any points; the negated tests also
    // reject NaN.
    if (!(width > 0) || !(range.size() > 0) || series_->Count() == 0) return ticks;
    // Half a label, in points: a tick closer than that to an edge would put
    // its label past it.
    const double half = LabelWidth() / 2 * range.size() / width;
    if (series_->TimeKeys()) {
        // Round times where they fall, within the points' own span (seconds
        // since the epoch, so the milliseconds below stay well inside range).
        const double lower = std::max(range.lower + half, series_->KeyOf(0));
        const double upper = std::min(range.upper - half, series_->KeyOf(series_->Count() - 1.0));
        if (!(upper >= lower)) return ticks;
        // Rounded inwards so that every tick stays within lower..upper; the pixel scale passed on
        // is per millisecond.
        const auto fromMs = static_cast<std::int64_t>(std::ceil(lower * 1000));
        const auto toMs = static_cast<std::int64_t>(std::floor(upper * 1000));
        for (const std::int64_t at : RoundTimesBetween(fromMs, toMs, width / range.size() / 1000, LabelWidth())) {
            ticks_.push_back({static_cast<double>(at) / 1000.0, at});
            ticks.push_back(ticks_.back().position);
        }
        return ticks;
    }
    // Whole indices inside both the view less half a label and the points 0..Count-1; the series'
    // gap threshold goes to RoundTimeTicks with the points' times.
    const double lower = std::ceil(std::max(range.lower + half, 0.0));
    const double upper = std::floor(std::min(range.upper - half, series_->Count() - 1.0));
    if (upper < lower) return ticks;
    const SeriesData& data = series_->Data();
    ticks_ = RoundTimeTicks([&data](std::size_t i) { return data.Time(i); }, static_cast<std::size_t>(lower),
                            static_cast<std::size_t>(upper), width / range.size(), LabelWidth(),
                            data.GapThreshold());
    for (const TimeTick& t : ticks_) ticks.push_back(t.position);
    return ticks;
}

QVector<QString> TLabelTicker::createLabelVector(const QVector<double>& ticks, const QLocale&, QChar, int) {
    // The times of the ticks made above (the axis may have left some out).
    std::vector<std::int64_t> times;
    times.reserve(static_cast<std::size_t>(ticks.size()));
    std::size_t k = 0;
    for (double tick : ticks) {
        while (k < ticks_.size() && ticks_[k].position < tick) ++k;
        if (k < ticks_.size()) times.push_back(ticks_[k].time);
        else if (series_->TimeKeys()) times.push_back(static_cast<std::int64_t>(std::llround(tick * 1000)));
        else times.push_back(series_->Time(static_cast<int>(std::lround(tick))));
    }
    QVector<QString> labels;
    // All the times go to TimeAxisLabels in one call, converted from the local 8-bit encoding.
    for (const std::string& label : TimeAxisLabels(times)) labels.push_back(QString::fromLocal8Bit(label));
    return labels;
}
