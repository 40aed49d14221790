#include "components/chart.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QPainter>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "components/application.h"
#include "components/chart_tickers.h"
#include "core/readout.h"
#include "core/time_label.h"
#include "core/view_stats.h"

// The chart keeps one opaque picture by working on QCustomPlot's own paint
// buffers (protected members whose use the library does not promise to keep):
// checked against the version it was written and measured for.
#if !defined(QCUSTOMPLOT_VERSION) || QCUSTOMPLOT_VERSION != 0x020100
#error "TChart replaces QCustomPlot 2.1.0's paint buffers; check OpaqueBuffer and paintEvent against this version"
#endif

namespace {
// How far from a gap mark the pointer may be for its tooltip, in pixels.
constexpr int kGapReach = 4;

// The chart's picture, cleared to the chart's own colour instead of to
// transparent: the window then copies it as it is, where a transparent one
// had to be blended over a filled background at every repaint.
class OpaqueBuffer : public QCPPaintBufferPixmap {
public:
    OpaqueBuffer(const QSize& size, double ratio, const QColor& color)
        : QCPPaintBufferPixmap(size, ratio), color_(color) {}
    const QColor& Color() const { return color_; }
    // With `ground` on it, while one is set: what lies under the points and
    // stays the same from one picture to the next (its few rows only, the
    // rest is the colour).
    void clear(const QColor&) override {
        mBuffer.fill(color_);
        if (ground_ != nullptr) ground_->DrawOn(mBuffer, QPainter::CompositionMode_Source);
    }
    void SetGround(const TKeptPicture* ground) { ground_ = ground; }
    QPixmap& Pixmap() { return mBuffer; }

private:
    QColor color_;
    const TKeptPicture* ground_ = nullptr;
};

// The grid of an axis shown whatever its axis's layer shows (the library ties
// a grid's visibility to its axis's).
struct LayerableAccess : QCPLayerable {
    static void Detach(QCPLayerable* layerable) { (layerable->*(&LayerableAccess::setParentLayerable))(nullptr); }
};

// Draws one layer's layerables as the library does for its buffers.
struct LayerDrawing : QCPLayer {
    static void Draw(QCPLayer* layer, QCPPainter* painter) { (layer->*(&LayerDrawing::draw))(painter); }
};

// Where a picture is not all `ground`: a rectangle for each run of rows that
// are not, as wide as what differs in them reaches.
std::vector<QRect> Bands(const QPixmap& picture, const QColor& ground) {
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb blank = qPremultiply(ground.rgba());
    std::vector<QRect> bands;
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
    OpaqueBuffer buffer(size, ratio, ground);
    buffer.clear(ground);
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
    if (bands.empty()) return;
    QPainter p(&target);
    p.setCompositionMode(mode);
    // In the pixmaps' own pixels: the same place in both.
    const double ratio = pixels.devicePixelRatio();
    for (const QRect& band : bands)
        p.drawPixmap(QRectF(QPointF(band.topLeft()) / ratio, QSizeF(band.size()) / ratio), pixels, QRectF(band));
}

bool TChart::StaticLook::operator==(const StaticLook& o) const {
    return viewport == o.viewport && area == o.area && ratio == o.ratio && range == o.range && ticks == o.ticks &&
           labels == o.labels && title == o.title && titleFont == o.titleFont && tickFont == o.tickFont &&
           titleColor == o.titleColor && tickColor == o.tickColor && basePen == o.basePen && tickPen == o.tickPen &&
           subTickPen == o.subTickPen && gridPen == o.gridPen && zeroPen == o.zeroPen && subGridPen == o.subGridPen &&
           subGrid == o.subGrid && ground == o.ground && visible == o.visible;
}

TChart::StaticLook TChart::CurrentStaticLook() const {
    const QCPGrid* grid = yAxis->grid();
    return {viewport(),
            axisRect()->rect(),
            mBufferDevicePixelRatio,
            yAxis->range(),
            yAxis->tickVector(),
            yAxis->tickVectorLabels(),
            yAxis->label(),
            yAxis->labelFont(),
            yAxis->tickLabelFont(),
            yAxis->labelColor(),
            yAxis->tickLabelColor(),
            yAxis->basePen(),
            yAxis->tickPen(),
            yAxis->subTickPen(),
            grid->pen(),
            grid->zeroLinePen(),
            grid->subGridPen(),
            grid->subGridVisible(),
            mBackgroundBrush.color(),
            yAxis->visible() && grid->visible() && yAxis->layer()->visible()};
}

void TChart::ChooseRedraw() {
    // Within a picture of the widget's own, once laid out: while the value
    // axis looks as it did, it comes from the kept pictures of it.
    auto* buffer = mPaintBuffers.size() == 1 ? dynamic_cast<OpaqueBuffer*>(mPaintBuffers.front().data()) : nullptr;
    if (buffer == nullptr) return;
    const StaticLook look = CurrentStaticLook();
    const bool same = kept_ == look;
    fromKept_ = same && !overlay_.IsNull();
    // A new look is drawn whole and only noted; its pictures are made when
    // the next picture has it too. A look that changes with every picture
    // (the value axis dragged, the first pictures while the window opens)
    // then costs no pictures that would never be used.
    keep_ = same && !fromKept_;
    if (!same) {
        kept_ = look;
        ForgetKeptParts();
    }
    for (QCPLayer* kept : {gridLayer_, axisLayer_}) kept->setVisible(!fromKept_);
    buffer->SetGround(fromKept_ ? &ground_ : nullptr);
}

void TChart::FinishRedraw() {
    auto* buffer = mPaintBuffers.size() == 1 ? dynamic_cast<OpaqueBuffer*>(mPaintBuffers.front().data()) : nullptr;
    if (buffer == nullptr) return;
    if (fromKept_) {
        for (QCPLayer* kept : {gridLayer_, axisLayer_}) kept->setVisible(true);
        buffer->SetGround(nullptr);
        // Over the line and the time axis, as its layer is.
        overlay_.DrawOn(buffer->Pixmap(), QPainter::CompositionMode_SourceOver);
        return;
    }
    if (!keep_) return;
    // Drawn whole again with the same look: kept for the next pictures, the
    // value grid on the chart's ground (the first layer drawn), the axis
    // on nothing.
    const QSize size = viewport().size();
    ground_ = LayerPicture(size, mBufferDevicePixelRatio, buffer->Color(), {gridLayer_});
    overlay_ = LayerPicture(size, mBufferDevicePixelRatio, Qt::transparent, {axisLayer_});
}

TChart::TChart(QWidget* parent, const QString& leftTitle, double minimum, double maximum)
    : QCustomPlot((InstallAccessibleFactory(), parent)),
      leftAxis_(yAxis),
      series_(new TLineSeries(xAxis, yAxis, leftAxis_)),
      throttle_(this, [this] { ShowData(); }),
      popup_(new QMenu(this)),
      showAll_(popup_->addAction(QStringLiteral("Vista completa"))) {
    series_->OnPointsAdded = [this] {
        FollowData();
        DataChanged();
    };
    series_->OnPointsReplaced = [this] {
        SeriesCleared();
        DataChanged();
    };
    series_->PointerIndex = [this] { return HoverIndex(); };
    connect(showAll_, &QAction::triggered, this, [this] { Dispatch([this] { ShowAll(); }); });
    connect(this, &QCustomPlot::afterLayout, this, [this] {
        AlignEdges();
        if (replotting_) ChooseRedraw();
    });
    // The value axis on a layer of its own, where its own layer drew it
    // (after the time axis), and its grid on one of its own drawn first, on
    // the ground (under the time grid: same pens, the same pixels where the
    // two cross; the back wall is not filled), so that a picture can take
    // both from the last one.
    LayerableAccess::Detach(yAxis->grid());
    addLayer(QStringLiteral("yaxis"), layer(QStringLiteral("axes")), limAbove);
    axisLayer_ = layer(QStringLiteral("yaxis"));
    yAxis->setLayer(axisLayer_);
    addLayer(QStringLiteral("ygrid"), layer(QStringLiteral("background")), limBelow);
    gridLayer_ = layer(QStringLiteral("ygrid"));
    yAxis->grid()->setLayer(gridLayer_);
    connect(this, &QCustomPlot::beforeReplot, this, [this] { replotting_ = true; });
    connect(this, &QCustomPlot::afterReplot, this, [this] {
        replotting_ = false;
        FinishRedraw();
    });
    // Painted with the rest of the window, never on its own at once.
    setPlottingHint(QCP::phImmediateRefresh, false);
    // On a dark desktop the same light ground as the terminal pane, so that
    // the window reads as one and the series' colours keep their contrast.
    setBackground(QBrush(LegiblePalette(QApplication::palette()).color(QPalette::Light)));
    // One picture for all layers (the hover mark is drawn with the points),
    // which covers the whole widget: nothing beneath it needs painting.
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    mPaintBuffers.clear();  // the library reuses the buffers it finds
    mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
        new OpaqueBuffer(viewport().size(), mBufferDevicePixelRatio, mBackgroundBrush.color())));
    setAttribute(Qt::WA_OpaquePaintEvent);
    axisRect()->setBackground(Qt::NoBrush);  // the back wall is not filled
    // The top and right axes are never shown, yet every layout made their ticks.
    for (QCPAxis* hidden : {xAxis2, yAxis2}) {
        hidden->setTicks(false);
        hidden->setTickLabels(false);
    }
    legend->setVisible(false);
    // Never shown, yet every layout measured the series' name for it.
    series_->removeFromLegend();

    yAxis->setLabel(leftTitle);
    yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TValueTicker));
    leftAxis_.SetAutomatic(false);
    leftAxis_.SetMinMax(minimum, maximum);
    xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TLabelTicker(series_, xAxis)));

    series_->Title = "DatiGrafico";
    series_->setName(QStringLiteral("DatiGrafico"));

    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange& range) { KeyRangeChanged(range); });
    FollowData();
}

void TChart::SetKeyRange(double lower, double upper) {
    settingKeyRange_ = true;
    xAxis->setRange(lower, upper);
    settingKeyRange_ = false;
}

void TChart::FollowData() {
    const double last = std::max(series_->Count() - 1.0, 0.0);
    switch (follow_) {
    case TFollow::All: SetKeyRange(0, std::max(last, 1.0)); break;
    case TFollow::Newest: SetKeyRange(last + newestGap_ - newestWidth_, last + newestGap_); break;
    case TFollow::None: break;
    }
}

void TChart::SeriesCleared() {
    limits_.ForgetStretches();
    selection_.reset();
    selecting_ = false;
    follow_ = TFollow::All;
    FollowData();
}

void TChart::KeyRangeChanged(const QCPRange& range) {
    if (settingKeyRange_) return;  // our own following, not the user
    const double last = series_->Count() - 1.0;
    // A zoom about a pointer near the right edge leaves the newest point just
    // outside; that still means "the newest points".
    const bool reachesNewest = range.upper >= last - 0.02 * range.size();
    if (last < 1 || (range.lower <= 0 && reachesNewest)) {
        follow_ = TFollow::All;
    } else if (reachesNewest) {
        follow_ = TFollow::Newest;
        newestWidth_ = range.size();
        newestGap_ = std::max(range.upper - last, 0.0);
    } else {
        follow_ = TFollow::None;
    }
}

void TChart::SetValueUnit(const QString& unit) {
    unit_ = unit;
    Describe();
}

QString TChart::Description() const {
    const int count = series_->Count();
    const QString text =
        count == 0 ? QStringLiteral("Nessun dato")
                   : QStringLiteral("Ultimo valore %1%2 alle %3; %4 punti")
                         .arg(QLocale().toString(series_->YValue(count - 1), 'g', 6), unit_,
                              QString::fromLocal8Bit(series_->Label(count - 1)), QLocale().toString(count));
    return notice_.Text().isEmpty() ? text : notice_.Text() + QStringLiteral("; ") + text;
}

namespace {
// The chart as screen readers see it: its description is made when a reader
// asks for it, not for every new point.
class ChartAccessible : public QAccessibleWidget {
public:
    explicit ChartAccessible(TChart* chart) : QAccessibleWidget(chart), chart_(chart) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description && chart_->accessibleDescription().isEmpty()) return chart_->Description();
        return QAccessibleWidget::text(t);
    }

private:
    TChart* chart_;
};

QAccessibleInterface* ChartInterface(const QString& key, QObject* object) {
    if (key == QLatin1String("TChart") && object->isWidgetType())
        if (auto* chart = qobject_cast<TChart*>(object)) return new ChartAccessible(chart);
    return nullptr;
}
}  // namespace

void TChart::InstallAccessibleFactory() {
    static const bool installed = (QAccessible::installFactory(ChartInterface), true);
    (void)installed;
}

void TChart::Describe() {
    // Readers that listen hear that it changed; nobody else pays for it.
    if (!QAccessible::isActive()) return;
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void TChart::ShowData() {
    Describe();
    // Nobody sees a hidden or minimised window: it is drawn when it shows again.
    const QWindow* shown = window()->windowHandle();
    if (!isVisible() || shown == nullptr || !shown->isExposed()) {
        stale_ = true;
        return;
    }
    replot(QCustomPlot::rpRefreshHint);
}

void TChart::paintEvent(QPaintEvent* event) {
    if (stale_) {
        stale_ = false;
        replot(QCustomPlot::rpRefreshHint);
    }
    // The one opaque picture covers the widget: copied, with no background
    // filled first. Anything else (a new screen's pixel ratio) goes the
    // library's way.
    if (mPaintBuffers.size() == 1 && qFuzzyCompare(mBufferDevicePixelRatio, devicePixelRatioF()) &&
        viewport() == rect()) {
        QCPPainter painter(this);
        mPaintBuffers.front()->draw(&painter);
    } else {
        QCustomPlot::paintEvent(event);
    }
    if (selection_) DrawSelection();
    if (!limits_.Empty()) {
        QPainter p(this);
        limits_.Draw(p, axisRect()->rect(), xAxis, yAxis, unit_);
    }
    if (showValues_) DrawValues();
    if (!notice_.Text().isEmpty()) {
        QPainter p(this);
        notice_.Draw(p, axisRect()->rect(), font());
    }
}

namespace {
// The left margin the axis rect's labels need, as the layout computes it.
struct NaturalMargin : QCPAxisRect {
    static int Left(QCPAxisRect* rect) { return (rect->*(&NaturalMargin::calculateAutoMargin))(QCP::msLeft); }
};
}  // namespace

void TChart::AlignLeftEdgeWith(TChart* other) {
    partner_ = other;
    other->partner_ = this;
}

void TChart::AlignEdges() {
    if (partner_ == nullptr) return;
    // Both plots start where the wider labels need: one above the other, their
    // time ticks fall at the same x.
    natural_ = NaturalMargin::Left(axisRect());
    const int shared = std::max(natural_, partner_->natural_);
    for (TChart* chart : {this, partner_}) {
        QMargins margins = chart->axisRect()->minimumMargins();
        if (margins.left() == shared) continue;
        margins.setLeft(shared);
        chart->axisRect()->setMinimumMargins(margins);
        chart->replot(rpQueuedReplot);
    }
}

void TChart::SetLimit(bool high, std::optional<double> value, bool crossed) {
    if (limits_.Set(high, value, crossed)) update();
}

void TChart::MarkBeyond(int index, bool high) {
    if (limits_.MarkBeyond(index, high)) update();
}

void TChart::MarkStretch(int first, int last, bool high, double limit) {
    if (limits_.MarkStretch(first, last, high, limit)) update();
}

void TChart::SetShowValues(bool show) {
    showValues_ = show;
    update();
}

std::pair<std::size_t, std::size_t> TChart::PointsInView() const {
    const QCPRange view = xAxis->range();
    const double count = series_->Count();
    return {static_cast<std::size_t>(std::clamp(std::ceil(view.lower), 0.0, count)),
            static_cast<std::size_t>(std::clamp(std::floor(view.upper) + 1, 0.0, count))};
}

void TChart::RenderPoints(QCPPainter* painter, const QSize& size, std::size_t begin, std::size_t end,
                          const QString& axisTitle, std::optional<QCPRange> valueRange) {
    const QCPRange view = xAxis->range(), values = yAxis->range();
    const int hover = hoverIndex_;
    const QString title = yAxis->label();
    if (!axisTitle.isEmpty()) yAxis->setLabel(axisTitle);
    {
        // The view changes for this picture only: nothing follows from it.
        const QSignalBlocker quiet(xAxis), quietValues(yAxis);
        hoverIndex_ = -1;
        if (valueRange) yAxis->setRange(*valueRange);
        const double first = static_cast<double>(begin);
        const double last = end > begin + 1 ? static_cast<double>(end - 1) : first;
        xAxis->setRange(last > first ? QCPRange(first, last) : QCPRange(first - 0.5, first + 0.5));
        // Laid out at the picture's size first: the ticks are chosen from the
        // plot's width as the last layout left it.
        const QRect viewport = this->viewport();
        setViewport(QRect(QPoint(0, 0), size));
        updateLayout();
        toPainter(painter, size.width(), size.height());
        setViewport(viewport);
        xAxis->setRange(view);
        yAxis->setRange(values);
    }
    yAxis->setLabel(title);
    hoverIndex_ = hover;
    replot(rpQueuedReplot);  // the widget's own layout again
}

QString TChart::ValuesText() const {
    if (!showValues_) return {};
    // The picked stretch's figures when there is one, else the view's.
    if (selection_) {
        const auto [first, last] = *selection_;
        const auto stats = StatsOf(series_->Data(), first, last + 1);
        if (!stats) return {};
        return QString::fromStdString("Selezione dalle " + series_->Label(first) + " alle " + series_->Label(last) +
                                      "\n" + StatsText(*stats, unit_.toStdString()));
    }
    const auto [begin, end] = PointsInView();
    const auto stats = StatsOf(series_->Data(), begin, end);
    return stats ? QString::fromStdString(StatsText(*stats, unit_.toStdString())) : QString();
}

QRect TChart::ValuesBox() const {
    const QString text = ValuesText();
    if (text.isEmpty()) return {};
    const QRect area = axisRect()->rect();
    const QRect size = fontMetrics().boundingRect(area, Qt::AlignTop | Qt::AlignLeft, text).adjusted(-6, -3, 6, 3);
    // How many points in view fall inside (with the line's width about
    // them); a long span is sampled, a couple of thousand looks at most.
    // A mark the owner put on the plot (the recording's) is never covered.
    QList<QRect> marks;
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->isVisible()) marks.append(child->geometry());
    const auto covered = [this, &marks](const QRect& box) {
        for (const QRect& mark : marks)
            if (mark.intersects(box)) return std::numeric_limits<int>::max() - 1;
        const double count = series_->Count();
        const double first = std::max({0.0, std::ceil(xAxis->pixelToCoord(box.left() - 2)), std::ceil(xAxis->range().lower)});
        const double last = std::min({count - 1, std::floor(xAxis->pixelToCoord(box.right() + 2)), std::floor(xAxis->range().upper)});
        if (last < first) return 0;
        const auto from = static_cast<std::size_t>(first), to = static_cast<std::size_t>(last);
        const std::size_t step = std::max<std::size_t>(1, (to - from) / 2000);
        int n = 0;
        for (std::size_t i = from; i <= to; i += step) {
            const double y = series_->YValue(static_cast<int>(i));
            if (!std::isfinite(y)) continue;
            const double py = yAxis->coordToPixel(y);
            if (py >= box.top() - 2 && py <= box.bottom() + 2) ++n;
        }
        return n;
    };
    QRect best;
    int fewest = std::numeric_limits<int>::max();
    for (const QPoint corner : {QPoint(1, 0), QPoint(1, 1), QPoint(0, 0), QPoint(0, 1)}) {
        QRect box = size;
        if (corner.x() == 1) box.moveRight(area.right() - 6);
        else box.moveLeft(area.left() + 6);
        if (corner.y() == 0) box.moveTop(area.top() + 6);
        else box.moveBottom(area.bottom() - 6);
        const int n = covered(box);
        if (n < fewest) {
            fewest = n;
            best = box;
        }
        if (n == 0) break;
    }
    return best;
}

void TChart::DrawValues() {
    const QString text = ValuesText();
    const QRect box = ValuesBox();
    if (text.isEmpty() || box.isEmpty()) return;
    QPainter p(this);
    p.setPen(QColor(120, 120, 120));
    p.setBrush(QColor(255, 255, 255, 230));
    p.drawRect(box);
    p.setPen(Qt::black);
    p.drawText(box.adjusted(6, 3, -6, -3), Qt::AlignLeft | Qt::AlignTop, text);
}

void TChart::SetNotice(const QString& notice) {
    if (!notice_.Set(notice)) return;
    Describe();
    update();
}

void TChart::ShowAll() {
    follow_ = TFollow::All;
    FollowData();
    replot(QCustomPlot::rpQueuedReplot);
}

int TChart::GapNear(double x) const {
    const std::vector<std::uint32_t>& gaps = series_->Data().Gaps();
    const double key = xAxis->pixelToCoord(x) + 0.5;
    auto it = std::lower_bound(gaps.begin(), gaps.end(), key);
    int best = -1;
    double distance = kGapReach + 1;
    for (auto at : {it, it == gaps.begin() ? it : it - 1}) {
        if (at == gaps.end()) continue;
        const double d = std::abs(xAxis->coordToPixel(*at - 0.5) - x);
        if (d < distance) {
            distance = d;
            best = static_cast<int>(*at);
        }
    }
    return distance <= kGapReach ? best : -1;
}

void TChart::SetHoverIndex(int index) {
    if (index == hoverIndex_) return;
    hoverIndex_ = index;
    replot(QCustomPlot::rpQueuedReplot);
}

void TChart::Hover(const QPoint& pos) {
    const int count = series_->Count();
    // The points at the ends of the view lie on the plot's border.
    if (count == 0 || !axisRect()->rect().adjusted(-kGapReach, -kGapReach, kGapReach, kGapReach).contains(pos)) {
        SetHoverIndex(-1);
        QToolTip::hideText();
        return;
    }
    std::string text;
    if (const int gap = GapNear(pos.x()); gap > 0) {
        const ArrivalMs from = series_->Time(gap - 1), to = series_->Time(gap);
        text = "Nessun dato per " + DurationText(to - from) + "\ndal " + DateTimeText(from) + "\nal " + DateTimeText(to);
        SetHoverIndex(-1);
    } else {
        // A view beyond the points (dragged past the newest, say) has none to read.
        const auto [begin, end] = PointsInView();
        if (begin >= end) {
            QToolTip::hideText();
            return SetHoverIndex(-1);
        }
        const int index = IndexAt(pos.x());
        SetHoverIndex(index);
        text = OnPointText ? OnPointText(index)
                           : DateTimeText(series_->Time(index)) + "\n" +
                                 QLocale().toString(series_->YValue(index), 'g', 6).toStdString();
    }
    QToolTip::showText(mapToGlobal(pos), QString::fromStdString(text), this);
}

int TChart::IndexAt(double x) const {
    const QCPRange view = xAxis->range();
    const double last = series_->Count() - 1.0;
    const double lowest = std::clamp(std::ceil(view.lower), 0.0, last);
    const double highest = std::clamp(std::floor(view.upper), lowest, last);
    return static_cast<int>(std::lround(std::clamp(xAxis->pixelToCoord(x), lowest, highest)));
}

void TChart::SetSelection(int anchor, int free) {
    anchor_ = anchor;
    free_ = free;
    selection_ = std::make_pair(std::min(anchor, free), std::max(anchor, free));
    update();
}

void TChart::Select(int first, int last) {
    const int count = series_->Count();
    if (count == 0 || last < 0 || first >= count) return ClearSelection();
    SetSelection(std::clamp(first, 0, count - 1), std::clamp(last, 0, count - 1));
}

void TChart::ClearSelection() {
    if (!selection_) return;
    selection_.reset();
    update();
}

void TChart::StepSelection(int step) {
    const int count = series_->Count();
    if (count == 0) return;
    if (!selection_) {
        const std::size_t end = PointsInView().second;
        const int start = hoverIndex_ >= 0 ? hoverIndex_
                                           : static_cast<int>(std::clamp<std::size_t>(end, 1, count)) - 1;
        anchor_ = free_ = std::min(start, count - 1);
    }
    SetSelection(anchor_, std::clamp(free_ + step, 0, count - 1));
    // The moving end stays in view: the view slides to it.
    const QCPRange view = xAxis->range();
    if (free_ < view.lower) xAxis->setRange(free_, free_ + view.size());
    else if (free_ > view.upper) xAxis->setRange(free_ - view.size(), free_);
    replot(rpQueuedReplot);
    emit SelectionMade();
}

void TChart::DrawSelection() {
    const QRect area = axisRect()->rect();
    const double left = xAxis->coordToPixel(selection_->first - 0.5);
    const double right = xAxis->coordToPixel(selection_->second + 0.5);
    const QRectF band = QRectF(QPointF(left, area.top()), QPointF(right, area.bottom())).intersected(area);
    if (band.isEmpty()) return;
    QPainter p(this);
    p.setClipRect(area);
    // A pale blue wash with solid edges: the line stays visible through it.
    p.fillRect(band, QColor(40, 110, 220, 40));
    p.setPen(QPen(QColor(40, 110, 220), 1));
    p.drawLine(QPointF(band.left(), area.top()), QPointF(band.left(), area.bottom()));
    p.drawLine(QPointF(band.right(), area.top()), QPointF(band.right(), area.bottom()));
}

void TChart::mousePressEvent(QMouseEvent* event) {
    pressedAt_ = event->pos();
    // Shift+drag picks a stretch instead of moving the view.
    if (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ShiftModifier) &&
        series_->Count() > 0 && axisRect()->rect().contains(event->pos())) {
        selecting_ = true;
        SetHoverIndex(-1);
        QToolTip::hideText();
        event->accept();
        return;
    }
    QCustomPlot::mousePressEvent(event);
}

void TChart::mouseMoveEvent(QMouseEvent* event) {
    if (selecting_) {
        if ((event->pos() - pressedAt_).manhattanLength() < QApplication::startDragDistance() && !selection_) return;
        SetSelection(IndexAt(pressedAt_.x()), IndexAt(event->pos().x()));
        return;
    }
    QCustomPlot::mouseMoveEvent(event);
    if (event->buttons() == Qt::NoButton) Dispatch([&] { Hover(event->pos()); });
}

void TChart::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = (event->pos() - pressedAt_).manhattanLength() < QApplication::startDragDistance();
    if (selecting_) {
        selecting_ = false;
        if (click) ClearSelection();
        Dispatch([this] { emit SelectionMade(); });
        return;
    }
    QCustomPlot::mouseReleaseEvent(event);
    // A plain click (no drag) drops what was picked, here and on the other
    // chart, where the stretch may hold points this one has not.
    if (event->button() == Qt::LeftButton && click) {
        ClearSelection();
        Dispatch([this] { emit SelectionMade(); });
    }
}

void TChart::mouseDoubleClickEvent(QMouseEvent* event) {
    QCustomPlot::mouseDoubleClickEvent(event);
    Dispatch([this] { ShowAll(); });
}

void TChart::leaveEvent(QEvent* event) {
    QCustomPlot::leaveEvent(event);
    SetHoverIndex(-1);
}

void TChart::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange)
        ForgetKeptParts();
    QCustomPlot::changeEvent(event);
}

void TChart::contextMenuEvent(QContextMenuEvent* event) {
    SetHoverIndex(-1);
    QToolTip::hideText();
    popup_->exec(event->globalPos());
}

// The meta-object code of chart.h, compiled with this file.
#include "moc_chart.cpp"
