#pragma once
// The chart's two axis tickers: values on the left, the points' arrival times
// along the bottom.
#include <qcustomplot.h>

#include <map>
#include <vector>

#include "core/tick_step.h"

class TLineSeries;

// The left axis: "#,##0.##", the locale's group separator and at most two decimals.
// Its range seldom changes (the program sets the same one with every point):
// the ticks and labels of the last range are kept.
class TValueTicker : public QCPAxisTicker {
public:
    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision, QVector<double>& ticks,
                  QVector<double>* subTicks, QVector<QString>* tickLabels) override;

protected:
    QString getTickLabel(double tick, const QLocale&, QChar, int) override;

private:
    bool made_ = false;
    QCPRange range_;
    QLocale locale_;
    int precision_ = 0;
    QChar format_;
    int lastCount_ = 0;
    TickStepStrategy lastStrategy_ = tssReadability;
    QVector<double> ticks_, subTicks_;
    QVector<QString> labels_;
};

// The bottom axis: the points' arrival times on round times of day, as far
// apart as a label needs, each label wholly above the axis (none reaches under
// the left axis's labels or past the right edge). The first label and the
// first of each new day carry the date on a second line.
class TLabelTicker : public QCPAxisTicker {
public:
    TLabelTicker(const TLineSeries* series, const QCPAxis* axis) : series_(series), axis_(axis) {}
    // Width in pixels that a label takes, the space to the next one included.
    double LabelWidth() const;

protected:
    // The ticks come from the points' times, not from a step.
    double getTickStep(const QCPRange&) override { return 1; }
    int getSubTickCount(double) override { return 0; }
    QVector<double> createTickVector(double step, const QCPRange& range) override;
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale&, QChar, int) override;

private:
    const TLineSeries* series_;
    const QCPAxis* axis_;
    // Widths measured so far, by the label's shape (digits as '0'): labels of
    // one locale are alike, and measuring text on every repaint is not free.
    mutable std::map<QString, double> widths_;
    std::vector<TimeTick> ticks_;  // the last ticks made, with their times
};
