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
#error "TChart replaces QCustomPlot 2.1.0's paint buffers; check TOpaqueBuffer and paintEvent against this version"
#endif

namespace {
// The grid of an axis shown whatever its axis's layer shows (the library ties
// a grid's visibility to its axis's).
struct LayerableAccess : QCPLayerable {
    static void Detach(QCPLayerable* layerable) { (layerable->*(&LayerableAccess::setParentLayerable))(nullptr); }
};
}  // namespace

void TChart::ChooseRedraw() {
    // Within a picture of the widget's own, once laid out: while the value
    // axis looks as it did, it comes from the kept pictures of it.
    auto* buffer = mPaintBuffers.size() == 1 ? dynamic_cast<TOpaqueBuffer*>(mPaintBuffers.front().data()) : nullptr;
    if (buffer == nullptr) return;
    const bool fromKept = kept_.Choose(
        TAxisLook::Of(yAxis, viewport(), axisRect()->rect(), mBufferDevicePixelRatio, mBackgroundBrush.color()));
    for (QCPLayer* kept : {gridLayer_, axisLayer_}) kept->setVisible(!fromKept);
    buffer->SetGround(fromKept ? &kept_.Ground() : nullptr);
}

void TChart::FinishRedraw() {
    auto* buffer = mPaintBuffers.size() == 1 ? dynamic_cast<TOpaqueBuffer*>(mPaintBuffers.front().data()) : nullptr;
    if (buffer == nullptr) return;
    if (kept_.FromKept()) {
        for (QCPLayer* kept : {gridLayer_, axisLayer_}) kept->setVisible(true);
        buffer->SetGround(nullptr);
        // Over the line and the time axis, as its layer is.
        kept_.Overlay().DrawOn(buffer->Pixmap(), QPainter::CompositionMode_SourceOver);
        return;
    }
    // Drawn whole again with the same look: kept for the next pictures.
    kept_.Keep(viewport().size(), mBufferDevicePixelRatio, buffer->Color(), gridLayer_, axisLayer_);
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
        new TOpaqueBuffer(viewport().size(), mBufferDevicePixelRatio, mBackgroundBrush.color())));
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
    xAxis->setRange(series_->ToKeys(QCPRange(lower, upper)));
    settingKeyRange_ = false;
}

void TChart::SetTimeAxis(bool on) {
    if (series_->TimeKeys() == on) return;
    const QCPRange view = series_->ToIndices(xAxis->range());
    series_->SetTimeKeys(on);
    SetKeyRange(view.lower, view.upper);
    replot(rpQueuedReplot);
}

void TChart::FollowData() {
    const double last = std::max(series_->Count() - 1.0, 0.0);
    switch (follow_) {
    case TFollow::All: SetKeyRange(0, std::max(last, 1.0)); break;
    case TFollow::Newest: SetKeyRange(last + newestGap_ - newestWidth_, last + newestGap_); break;
    case TFollow::None: break;
    }
}

void TChart::ForgetMarks() {
    limits_.ForgetStretches();
    DataChanged();
}

void TChart::SeriesCleared() {
    limits_.ForgetStretches();
    selection_.Clear();
    selection_.SetDragging(false);
    follow_ = TFollow::All;
    FollowData();
}

void TChart::KeyRangeChanged(const QCPRange& keys) {
    if (settingKeyRange_) return;  // our own following, not the user
    const QCPRange range = series_->ToIndices(keys);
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
    if (selection_.Range()) {
        QPainter p(this);
        selection_.Draw(p, axisRect()->rect(), TPointAxis(xAxis, *series_));
    }
    if (!limits_.Empty()) {
        QPainter p(this);
        limits_.Draw(p, axisRect()->rect(), TPointAxis(xAxis, *series_), yAxis, unit_);
    }
    if (values_.Shown()) {
        QPainter p(this);
        TChartValues::Draw(p, ValuesBox(), ValuesText());
    }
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
    if (partner_ == nullptr || picturing_) return;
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
    values_.SetShown(show);
    update();
}

std::pair<std::size_t, std::size_t> TChart::PointsInView() const {
    const QCPRange view = series_->ToIndices(xAxis->range());
    const double count = series_->Count();
    return {static_cast<std::size_t>(std::clamp(std::ceil(view.lower), 0.0, count)),
            static_cast<std::size_t>(std::clamp(std::floor(view.upper) + 1, 0.0, count))};
}

void TChart::InPicture(const QSize& size, std::size_t begin, std::size_t end, const QString& axisTitle,
                       std::optional<QCPRange> valueRange, int leftMargin, const std::function<void()>& use) {
    const QCPRange view = xAxis->range(), values = yAxis->range();
    const bool timeKeys = series_->TimeKeys();
    const QMargins margins = axisRect()->minimumMargins();
    const int hover = hover_.Index();
    const QString title = yAxis->label();
    if (!axisTitle.isEmpty()) yAxis->setLabel(axisTitle);
    {
        // The view changes for this picture only: nothing follows from it,
        // and the edge shared with the partner is the picture's own.
        const QSignalBlocker quiet(xAxis), quietValues(yAxis);
        picturing_ = true;
        hover_.Set(-1);
        if (valueRange) yAxis->setRange(*valueRange);
        axisRect()->setMinimumMargins(QMargins(leftMargin, margins.top(), margins.right(), margins.bottom()));
        // A record of a period: its axis is time, whatever the window shows.
        series_->SetTimeKeys(true);
        const double first = static_cast<double>(begin);
        const double last = end > begin + 1 ? static_cast<double>(end - 1) : first;
        xAxis->setRange(series_->ToKeys(last > first ? QCPRange(first, last) : QCPRange(first - 0.5, first + 0.5)));
        // Laid out at the picture's size first: the ticks are chosen from the
        // plot's width as the last layout left it.
        const QRect viewport = this->viewport();
        setViewport(QRect(QPoint(0, 0), size));
        updateLayout();
        use();
        setViewport(viewport);
        series_->SetTimeKeys(timeKeys);
        axisRect()->setMinimumMargins(margins);
        xAxis->setRange(view);
        yAxis->setRange(values);
        picturing_ = false;
    }
    yAxis->setLabel(title);
    hover_.Set(hover);
    replot(rpQueuedReplot);  // the widget's own layout again
}

void TChart::RenderPoints(QCPPainter* painter, const QSize& size, std::size_t begin, std::size_t end,
                          const QString& axisTitle, std::optional<QCPRange> valueRange, int leftMargin) {
    InPicture(size, begin, end, axisTitle, valueRange, leftMargin,
              [&] { toPainter(painter, size.width(), size.height()); });
}

int TChart::PictureMargin(const QSize& size, std::size_t begin, std::size_t end, const QString& axisTitle,
                          std::optional<QCPRange> valueRange) {
    int margin = 0;
    InPicture(size, begin, end, axisTitle, valueRange, 0, [&] { margin = NaturalMargin::Left(axisRect()); });
    return margin;
}

QString TChart::ValuesText() const {
    return values_.Text(*series_, PointsInView(), selection_.Range(), unit_);
}

QRect TChart::ValuesBox() const {
    // A mark the owner put on the plot (the recording's) is never covered.
    QList<QRect> marks;
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->isVisible()) marks.append(child->geometry());
    return TChartValues::Box(ValuesText(), fontMetrics(), axisRect()->rect(), *series_, TPointAxis(xAxis, *series_),
                             yAxis, marks);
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

void TChart::SetHoverIndex(int index) {
    if (hover_.Set(index)) replot(QCustomPlot::rpQueuedReplot);
}

void TChart::Hover(const QPoint& pos) {
    const TChartHover::TRest rest =
        TChartHover::At(*series_, TPointAxis(xAxis, *series_), PointsInView(), axisRect()->rect(), pos, OnPointText);
    SetHoverIndex(rest.index);
    if (rest.text.empty()) QToolTip::hideText();
    else QToolTip::showText(mapToGlobal(pos), QString::fromStdString(rest.text), this);
}

void TChart::SetSelection(int anchor, int free) {
    selection_.Set(anchor, free);
    update();
}

void TChart::Select(int first, int last) {
    const int count = series_->Count();
    if (count == 0 || last < 0 || first >= count) return ClearSelection();
    SetSelection(std::clamp(first, 0, count - 1), std::clamp(last, 0, count - 1));
}

void TChart::ClearSelection() {
    if (selection_.Clear()) update();
}

void TChart::StepSelection(int step) {
    const int count = series_->Count();
    if (count == 0) return;
    if (!selection_.Range()) {
        const std::size_t end = PointsInView().second;
        const int start = hover_.Index() >= 0 ? hover_.Index()
                                              : static_cast<int>(std::clamp<std::size_t>(end, 1, count)) - 1;
        selection_.Set(std::min(start, count - 1), std::min(start, count - 1));
    }
    SetSelection(selection_.Anchor(), std::clamp(selection_.Free() + step, 0, count - 1));
    // The moving end stays in view: the view slides to it.
    const QCPRange view = xAxis->range();
    const double free = series_->KeyOf(selection_.Free());
    if (free < view.lower) xAxis->setRange(free, free + view.size());
    else if (free > view.upper) xAxis->setRange(free - view.size(), free);
    replot(rpQueuedReplot);
    emit SelectionMade();
}

void TChart::mousePressEvent(QMouseEvent* event) {
    pressedAt_ = event->pos();
    // Shift+drag picks a stretch instead of moving the view.
    if (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ShiftModifier) &&
        series_->Count() > 0 && axisRect()->rect().contains(event->pos())) {
        selection_.SetDragging(true);
        SetHoverIndex(-1);
        QToolTip::hideText();
        event->accept();
        return;
    }
    QCustomPlot::mousePressEvent(event);
}

void TChart::mouseMoveEvent(QMouseEvent* event) {
    if (selection_.Dragging()) {
        if ((event->pos() - pressedAt_).manhattanLength() < QApplication::startDragDistance() && !selection_.Range())
            return;
        SetSelection(IndexAt(pressedAt_.x()), IndexAt(event->pos().x()));
        return;
    }
    QCustomPlot::mouseMoveEvent(event);
    if (event->buttons() == Qt::NoButton) Dispatch([&] { Hover(event->pos()); });
}

void TChart::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = (event->pos() - pressedAt_).manhattanLength() < QApplication::startDragDistance();
    if (selection_.Dragging()) {
        selection_.SetDragging(false);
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
