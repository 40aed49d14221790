#pragma once
// What a chart keeps from one picture to the next: the value axis and its
// grid, which new points do not move. While the axis looks the same, a
// picture starts from the kept ground with the value grid on it and ends with
// the kept axis instead of drawing them (its title, labels and dotted lines
// cost more than the line): new points then move only the line and the time axis.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QVector>
#include <qcustomplot.h>

#include <vector>

// A part of a chart's picture, and where it has anything: the rows it is drawn in.
struct TKeptPicture {
    QPixmap pixels;
    std::vector<QRect> bands;  // in the picture's own pixels
    bool IsNull() const { return pixels.isNull(); }
    // Its bands onto `target`, a picture of the same size.
    void DrawOn(QPixmap& target, QPainter::CompositionMode mode) const;
};

// The chart's picture, cleared to the chart's own colour instead of to
// transparent: the window then copies it as it is, where a transparent one
// had to be blended over a filled background at every repaint.
class TOpaqueBuffer : public QCPPaintBufferPixmap {
public:
    TOpaqueBuffer(const QSize& size, double ratio, const QColor& color)
        : QCPPaintBufferPixmap(size, ratio), color_(color) {}
    const QColor& Color() const { return color_; }
    // With `ground` on it, while one is set: what lies under the points and
    // stays the same from one picture to the next (its few rows only, the
    // rest is the colour).
    void clear(const QColor&) override;
    void SetGround(const TKeptPicture* ground) { ground_ = ground; }
    QPixmap& Pixmap() { return mBuffer; }

private:
    QColor color_;
    const TKeptPicture* ground_ = nullptr;
};

// Everything the kept pictures show of the value axis and its grid.
struct TAxisLook {
    QRect viewport, area;
    double ratio;
    QCPRange range;
    QVector<double> ticks;
    QVector<QString> labels;
    QString title;
    QFont titleFont, tickFont;
    QColor titleColor, tickColor;
    QPen basePen, tickPen, subTickPen, gridPen, zeroPen, subGridPen;
    bool subGrid;
    QColor ground;
    bool visible;
    bool operator==(const TAxisLook& o) const;
    // `axis` as a picture of `viewport` with the plot at `area` shows it.
    static TAxisLook Of(const QCPAxis* axis, const QRect& viewport, const QRect& area, double ratio,
                        const QColor& ground);
};

class TKeptAxis {
public:
    // Before a picture with `look`: whether it takes the axis and the grid
    // from the kept pictures. A new look is drawn whole and only noted; its
    // pictures are made when the next picture has it too, so a look that
    // changes with every picture (the axis dragged, the first pictures while
    // the window opens) costs no pictures that would never be used.
    bool Choose(const TAxisLook& look);
    // After a picture: makes the kept pictures when this one was to be kept,
    // the grid's layer on `ground`, the axis's on nothing.
    void Keep(const QSize& size, double ratio, const QColor& ground, QCPLayer* grid, QCPLayer* axis);
    bool FromKept() const { return fromKept_; }
    const TKeptPicture& Ground() const { return ground_; }
    const TKeptPicture& Overlay() const { return overlay_; }
    // The next picture is drawn whole.
    void Forget() { ground_ = overlay_ = {}; }

private:
    bool fromKept_ = false;
    bool keep_ = false;
    TAxisLook look_{};
    TKeptPicture ground_;   // the chart's colour with the value grid on it
    TKeptPicture overlay_;  // the value axis on nothing
};
