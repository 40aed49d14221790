#pragma once
// The values' box of a chart ("Valori" in its menu): the newest value and the
// minimum, maximum and mean of the points in view, or of the picked stretch,
// in the first plot corner where it covers no point.
#include <QFontMetrics>
#include <QList>
#include <QPainter>
#include <QRect>
#include <QString>
#include <qcustomplot.h>

#include <cstddef>
#include <optional>
#include <utility>

class TLineSeries;
class TPointAxis;

class TChartValues {
public:
    bool Shown() const { return shown_; }
    void SetShown(bool shown) { shown_ = shown; }
    // What it shows of `series`: the stretch `picked` when there is one, else
    // the points [view.first, view.second); "" when off or with no point.
    QString Text(const TLineSeries& series, std::pair<std::size_t, std::size_t> view,
                 std::optional<std::pair<int, int>> picked, const QString& unit) const;
    // Where `text` goes in the plot's `area`: the first corner (top right,
    // bottom right, top left, bottom left) where it covers no point of
    // `series` in view and none of `marks` (the owner's, never covered),
    // else the one that covers fewest; empty for no text.
    static QRect Box(const QString& text, const QFontMetrics& metrics, const QRect& area, const TLineSeries& series,
                     const TPointAxis& keys, const QCPAxis* values, const QList<QRect>& marks);
    static void Draw(QPainter& painter, const QRect& box, const QString& text);

private:
    bool shown_ = false;
};
