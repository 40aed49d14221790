#include "components/controls.h"

#include "core/rich_text.h"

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
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { ShowCurrentHint(); });
}

void TComboBox::SetItemHint(int index, const std::string& hint) {
    setItemData(index, QString::fromStdString(PlainTip(hint)), Qt::ToolTipRole);
    if (index == currentIndex()) ShowCurrentHint();
}

void TComboBox::ShowCurrentHint() { setToolTip(itemData(currentIndex(), Qt::ToolTipRole).toString()); }

void TComboBox::showPopup() {
    if (OnDropDown) Dispatch([this] { OnDropDown(this); });
    QComboBox::showPopup();
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Vertical, parent) {
    setRange(0, 100);
    setValue(50);
    setTickInterval(1);
    setTickPosition(QSlider::TicksRight);
    setCursor(Qt::PointingHandCursor);
}
