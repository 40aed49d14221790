/*
 * Keeps pictures of the value axis and its grid for reuse across redraws. LayerPicture paints
 * chosen QCustomPlot layers into an opaque buffer, and Bands records which runs of rows differ
 * from the ground, so DrawOn copies only those rows. TKeptAxis::Choose compares a TAxisLook taken
 * by TAxisLook::Of with the last one: a new look discards the pictures, and the same look a second
 * time sets keep_, so that Keep makes them after that picture. TOpaqueBuffer::clear fills with its
 * own colour and then copies the kept ground, when set, over it.
 */
#include "components/chart_kept.h"

#include <algorithm>
#include <initializer_list>

namespace {
// Draws one layer's layerables as the library does for its buffers.
struct LayerDrawing : QCPLayer {
    // draw is protected; a member pointer to it named through this derived struct can still be
    // called on a plain QCPLayer.
    static void Draw(QCPLayer* layer, QCPPainter* painter) { (layer->*(&LayerDrawing::draw))(painter); }
};

// Where a picture is not all `ground`: a rectangle for each run of rows that
// are not, as wide as what differs in them reaches.
std::vector<QRect> Bands(const QPixmap& picture, const QColor& ground) {
    // Premultiplied ARGB32 makes each pixel one QRgb that compares directly with the premultiplied
    // ground.
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb blank = qPremultiply(ground.rgba());
    std::vector<QRect> bands;
    // A row that differs extends the last band when it follows it directly, the width growing to
    // their union: rows 10 and 11 differing at x 3..8 and 5..20 make one band, x 3..20 over rows
    // 10..11.
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int left = image.width(), right = -1;
        for (int x = 0; x < image.width(); ++x)
            if (line[x] != blank) {
                left = std::min(left, x);
                right = x;
            }
        if (right < 0) continue;
        const QRect row(left, y, right - left + 1, 1);
        if (!bands.empty() && bands.back().bottom() == y - 1) bands.back() |= row;
        else bands.push_back(row);
    }
    return bands;
}

// A picture of these layers alone, in this order, on `ground` (transparent:
// nothing), at the chart's size and pixel ratio, painted the way the library
// paints its own buffers.
TKeptPicture LayerPicture(const QSize& size, double ratio, const QColor& ground, std::initializer_list<QCPLayer*> layers) {
    // No ground is set on this buffer, so clear fills it with the colour alone.
    TOpaqueBuffer buffer(size, ratio, ground);
    buffer.clear(ground);
    // The painter from startPainting is deleted here, before donePainting.
    if (QCPPainter* painter = buffer.startPainting()) {
        if (painter->isActive())
            for (QCPLayer* layer : layers) LayerDrawing::Draw(layer, painter);
        delete painter;
    }
    buffer.donePainting();
    return {buffer.Pixmap(), Bands(buffer.Pixmap(), ground)};
}
}  // namespace

void TKeptPicture::DrawOn(QPixmap& target, QPainter::CompositionMode mode) const {
    // Nothing to copy when the picture matched its ground everywhere.
    if (bands.empty()) return;
    QPainter p(&target);
    p.setCompositionMode(mode);
    // In the pixmaps' own pixels: the same place in both.
    const double ratio = pixels.devicePixelRatio();
    // Bands are in device pixels while the painter works in logical ones: with ratio 2, a band at
    // 20,40 sized 100x2 lands at 10,20 sized 50x1, read from the source at 20,40.
    for (const QRect& band : bands)
        p.drawPixmap(QRectF(QPointF(band.topLeft()) / ratio, QSizeF(band.size()) / ratio), pixels, QRectF(band));
}

// The requested colour is ignored. Source mode copies the ground's bands as they are instead of
// blending them over the fill.
void TOpaqueBuffer::clear(const QColor&) {
    mBuffer.fill(color_);
    if (ground_ != nullptr) ground_->DrawOn(mBuffer, QPainter::CompositionMode_Source);
}

// Every field must match, fonts and pens included, or Choose discards the kept pictures.
bool TAxisLook::operator==(const TAxisLook& o) const {
    return viewport == o.viewport && area == o.area && ratio == o.ratio && range == o.range && ticks == o.ticks &&
           labels == o.labels && title == o.title && titleFont == o.titleFont && tickFont == o.tickFont &&
           titleColor == o.titleColor && tickColor == o.tickColor && basePen == o.basePen && tickPen == o.tickPen &&
           subTickPen == o.subTickPen && gridPen == o.gridPen && zeroPen == o.zeroPen && subGridPen == o.subGridPen &&
           subGrid == o.subGrid && ground == o.ground && visible == o.visible;
}

// visible joins the axis, its grid and its layer, so hiding any of them makes a new look.
TAxisLook TAxisLook::Of(const QCPAxis* axis, const QRect& viewport, const QRect& area, double ratio,
                        const QColor& ground) {
    const QCPGrid* grid = axis->grid();
    return {viewport,
            area,
            ratio,
            axis->range(),
            axis->tickVector(),
            axis->tickVectorLabels(),
            axis->label(),
            axis->labelFont(),
            axis->tickLabelFont(),
            axis->labelColor(),
            axis->tickLabelColor(),
            axis->basePen(),
            axis->tickPen(),
            axis->subTickPen(),
            grid->pen(),
            grid->zeroLinePen(),
            grid->subGridPen(),
            grid->subGridVisible(),
            ground,
            axis->visible() && grid->visible() && axis->layer()->visible()};
}

// A new look gives same false: nothing kept, pictures forgotten. The same look next time, with no
// overlay yet, gives keep_ true and draws whole. After Keep has run, the same look gives fromKept_
// true.
bool TKeptAxis::Choose(const TAxisLook& look) {
    const bool same = look_ == look;
    fromKept_ = same && !overlay_.IsNull();
    keep_ = same && !fromKept_;
    if (!same) {
        look_ = look;
        Forget();
    }
    return fromKept_;
}

// The grid is painted on the chart's colour so it can replace a clear; the axis is painted on
// transparent so it lies over the finished picture.
void TKeptAxis::Keep(const QSize& size, double ratio, const QColor& ground, QCPLayer* grid, QCPLayer* axis) {
    if (fromKept_ || !keep_) return;
    ground_ = LayerPicture(size, ratio, ground, {grid});
    overlay_ = LayerPicture(size, ratio, Qt::transparent, {axis});
}
