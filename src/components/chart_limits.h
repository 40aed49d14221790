#pragma once
// What a chart draws of its alarms: the high and low limits as dashed lines
// across the plot (drawn as an alarm while crossed), and the stretches of
// points that lay beyond one, from the limit to the plot's edge.
#include <QPainter>
#include <QRect>
#include <QString>
#include <qcustomplot.h>

#include <cstddef>
#include <deque>
#include <optional>

class TPointAxis;

class TChartLimits {
public:
    struct TStretch {
        int first, last;
        bool high;
        double limit;
    };
    static constexpr std::size_t kMarkedStretches = 4096;

    // False when nothing changed.
    bool Set(bool high, std::optional<double> value, bool crossed);
    std::optional<double> Limit(bool high) const { return limits_[high ? 1 : 0].value; }
    bool Crossed(bool high) const { return limits_[high ? 1 : 0].crossed; }
    // Point `index` lies beyond the limit now set on that side (none set:
    // false, nothing marked), joined with the stretch before it when they
    // touch; the oldest stretches go beyond kMarkedStretches.
    bool MarkBeyond(int index, bool high);
    // Points first..last as one stretch beyond `limit` (with the newest
    // stretch of that limit, when they overlap); false for none.
    bool MarkStretch(int first, int last, bool high, double limit);
    const std::deque<TStretch>& Stretches() const { return stretches_; }
    void ForgetStretches() { stretches_.clear(); }

    // No limit set and no stretch marked: nothing to draw.
    bool Empty() const { return !limits_[0].value && !limits_[1].value && stretches_.empty(); }
    // Onto `painter`, clipped to the plot's `area`; the limits' labels end
    // with `unit`.
    void Draw(QPainter& painter, const QRect& area, const TPointAxis& keys, const QCPAxis* values,
              const QString& unit) const;

private:
    struct TLimit {
        std::optional<double> value;
        bool crossed = false;
    };
    TLimit limits_[2];  // low, high
    std::deque<TStretch> stretches_;
};
