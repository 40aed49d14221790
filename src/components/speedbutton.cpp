/*
 * Wraps Qt tool and push buttons so that a click hands OnClick to Dispatch, and gives speed
 * buttons a group behaviour. For a speed button in a group, the toolkit calls nextCheckState
 * before `clicked`; it picks the new state through SetDown. SetDown puts the other down buttons of
 * the group up with setChecked, so none of their handlers runs. A glyph is stored until the button
 * is shown, then looked up once.
 */
#include "components/speedbutton.h"

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(false);
    setFocusPolicy(Qt::NoFocus);
    // OnClick is checked at click time and the call is handed to Dispatch rather than made here; a
    // button with no handler does nothing.
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick) Dispatch([this] { OnClick(this); });
    });
}

void TSpeedButton::SetGroupIndex(int index) {
    groupIndex_ = index;
    // Index 0 is a plain button: not checkable, so a click never changes its state.
    setCheckable(index != 0);
}

void TSpeedButton::SetDown(bool down) {
    // A state that already matches changes nothing, so ReleaseGroup does not run for a button that
    // is already down.
    if (down == Down()) return;
    // The others go up before this one goes down, so once it is down no other button of its group
    // under the same parent is.
    if (down) ReleaseGroup();
    setChecked(down);
}

void TSpeedButton::SetShowHint(bool show) {
    setToolTip(show ? QString::fromStdString(hint_) : QString());
}

void TSpeedButton::SetGlyph(QStyle::StandardPixmap glyph) {
    glyph_ = glyph;
    // A hidden button leaves the look-up to showEvent; a visible one has it done now.
    if (isVisible()) ShowGlyph();
}

void TSpeedButton::ShowGlyph() {
    if (!glyph_) return;
    setIcon(style()->standardIcon(*glyph_));
    // Cleared so that the look-up happens once; later shows find nothing to do.
    glyph_.reset();
}

void TSpeedButton::showEvent(QShowEvent* event) {
    ShowGlyph();  // before the first paint that shows the button
    QToolButton::showEvent(event);
}

// Called by the toolkit on a click, before `clicked`.
void TSpeedButton::nextCheckState() {
    if (groupIndex_ == 0) return;
    // An up button goes down and releases its group. A down one goes up only with AllowAllUp;
    // without it a click on the down button of a group leaves it down.
    if (!Down())
        SetDown(true);
    else if (allowAllUp_)
        SetDown(false);
}

void TSpeedButton::ReleaseGroup() {
    // The group is the direct children of the same parent that have the same index; a button with
    // no parent, or with index 0, has none.
    if (groupIndex_ == 0 || parentWidget() == nullptr) return;
    for (auto* other : parentWidget()->findChildren<TSpeedButton*>(Qt::FindDirectChildrenOnly))
        if (other != this && other->groupIndex_ == groupIndex_ && other->Down()) other->setChecked(false);
}

TButton::TButton(QWidget* parent) : QPushButton(parent) {
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick) Dispatch([this] { OnClick(this); });
    });
}

// The meta-object code of speedbutton.h, compiled with this file.
#include "moc_speedbutton.cpp"
