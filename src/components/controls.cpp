/*
 * Small widgets for the window. TComboBox keeps the box's tooltip in step with the item it shows.
 * On the first SetItemMark it installs a delegate that draws a dot before each marked item. It
 * also raises OnDropDown before its list opens.
 */
#include "components/controls.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyledItemDelegate>

#include "core/rich_text.h"

namespace {
// Draws the list's items with a green dot before those that have a device,
// and room for one before the others, so that the names stay in line.
class MarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant mark = index.data(TComboBox::kMarkRole);
        // Items never given a mark keep the default look, with no dot and no space reserved for
        // one.
        if (!mark.isValid()) return;
        // Both icons are built on first use and shared by every delegate.
        static const QIcon dot = Dot(QColor(0, 150, 0)), none = Dot(Qt::transparent);
        option->features |= QStyleOptionViewItem::HasDecoration;
        // The transparent icon takes the same 10 pixels, so that names with and without a dot
        // start at the same x.
        option->icon = mark.toBool() ? dot : none;
        option->decorationSize = QSize(10, 10);
    }

private:
    static QIcon Dot(const QColor& colour) {
        QPixmap pixmap(10, 10);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // An 8-pixel circle inset by one pixel inside the 10-pixel pixmap, so antialiasing is not
        // cut off at the edges.
        p.drawEllipse(QRectF(1, 1, 8, 8));
        return QIcon(pixmap);
    }
};
}  // namespace

TLabel::TLabel(QWidget* parent, const std::string& caption)
    : QLabel(QString::fromStdString(caption), parent) {
    adjustSize();
}

TPanel::TPanel(QWidget* parent, bool raised) : QFrame(parent) {
    if (raised) {
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        setLineWidth(1);
    } else {
        setFrameStyle(QFrame::NoFrame);
    }
}

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // Fires on every index change, whether the user or the code made it.
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { ShowCurrentHint(); });
}

void TComboBox::SetItemHint(int index, const std::string& hint) {
    setItemData(index, QString::fromStdString(PlainTip(hint)), Qt::ToolTipRole);
    // Changing the hint of the item already shown raises no index change, so the box's tooltip is
    // updated here.
    if (index == currentIndex()) ShowCurrentHint();
}

void TComboBox::SetItemMark(int index, bool present) {
    // Only the first call installs the delegate; the cast test stops later calls from replacing
    // it. The view is its parent.
    if (dynamic_cast<MarkDelegate*>(view()->itemDelegate()) == nullptr) view()->setItemDelegate(new MarkDelegate(view()));
    setItemData(index, present, kMarkRole);
    // Gives assistive tools the mark in words, since the dot is only drawn.
    setItemData(index, present ? QStringLiteral("dispositivo presente") : QStringLiteral("nessun dispositivo"),
                Qt::AccessibleDescriptionRole);
}

void TComboBox::ShowCurrentHint() { setToolTip(itemData(currentIndex(), Qt::ToolTipRole).toString()); }

void TComboBox::showPopup() {
    // The handler goes through Dispatch before the list opens.
    if (OnDropDown) Dispatch([this] { OnDropDown(this); });
    QComboBox::showPopup();
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Vertical, parent) {
    // The slider starts in the middle of a 0 to 100 range.
    setRange(0, 100);
    setValue(50);
    setTickInterval(1);
    setTickPosition(QSlider::TicksRight);
    setCursor(Qt::PointingHandCursor);
}

// The meta-object code of controls.h, compiled with this file.
#include "moc_controls.cpp"
