#include "components/chart_tickers.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <vector>

#include "components/chart.h"
#include "core/tick_step.h"
#include "core/time_label.h"

QString TValueTicker::getTickLabel(double tick, const QLocale&, QChar, int) {
    if (std::abs(tick) < 0.005) tick = 0;  // no "-0"
    const QLocale locale;
    QString text = locale.toString(tick, 'f', 2);
    const QString point = locale.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
    }
    return text;
}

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

double TLabelTicker::getTickStep(const QCPRange& range) {
    const double width = axis_->axisRect() != nullptr ? axis_->axisRect()->width() : 0;
    return static_cast<double>(ChooseTickStep(width / range.size(), LabelWidth()));
}

QVector<double> TLabelTicker::createTickVector(double step, const QCPRange& range) {
    QVector<double> ticks;
    const double width = axis_->axisRect() != nullptr ? axis_->axisRect()->width() : 0;
    if (!(width > 0) || !(range.size() > 0)) return ticks;
    // Half a label, in points: a tick closer than that to an edge would put
    // its label past it.
    const double half = LabelWidth() / 2 * range.size() / width;
    const double lower = std::max(range.lower + half, 0.0);
    const double upper = std::min(range.upper - half, series_->Count() - 1.0);
    for (double t = std::ceil(lower / step) * step; t <= upper; t += step) ticks.push_back(t);
    return ticks;
}

QVector<QString> TLabelTicker::createLabelVector(const QVector<double>& ticks, const QLocale&, QChar, int) {
    std::vector<std::int64_t> times;
    times.reserve(static_cast<std::size_t>(ticks.size()));
    for (double tick : ticks) times.push_back(series_->Time(static_cast<int>(std::lround(tick))));
    QVector<QString> labels;
    for (const std::string& label : TimeAxisLabels(times)) labels.push_back(QString::fromLocal8Bit(label));
    return labels;
}
