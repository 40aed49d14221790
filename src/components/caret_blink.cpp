#include "components/caret_blink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CaretBlinkTimeout::CaretBlinkTimeout(QObject* parent, int timeoutMs)
    : QObject(parent), desktopFlashMs_(QGuiApplication::styleHints()->cursorFlashTime()) {
    rest_.setSingleShot(true);
    rest_.setInterval(timeoutMs);
    connect(&rest_, &QTimer::timeout, this, [this] { Rest(); });
    if (desktopFlashMs_ <= 0) return;  // nothing blinks: nothing to stop
    QCoreApplication::instance()->installEventFilter(this);
    rest_.start();
}

std::shared_ptr<CaretBlinkTimeout> CaretBlinkTimeout::Shared() {
    static std::weak_ptr<CaretBlinkTimeout> shared;
    std::shared_ptr<CaretBlinkTimeout> instance = shared.lock();
    if (!instance) {
        instance = std::make_shared<CaretBlinkTimeout>(nullptr);
        shared = instance;
    }
    return instance;
}

CaretBlinkTimeout::~CaretBlinkTimeout() {
    if (desktopFlashMs_ > 0) QGuiApplication::styleHints()->setCursorFlashTime(desktopFlashMs_);
}

bool CaretBlinkTimeout::Blinking() const { return QGuiApplication::styleHints()->cursorFlashTime() > 0; }

bool CaretBlinkTimeout::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        Touched();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretBlinkTimeout::Touched() {
    // The filter sees a press once for each widget it passes on its way up;
    // restarting the timer again costs nothing.
    rest_.start();
    if (!Blinking()) QGuiApplication::styleHints()->setCursorFlashTime(desktopFlashMs_);
}

// A flash time of 0 leaves every caret lit and its blink timer stopped.
void CaretBlinkTimeout::Rest() { QGuiApplication::styleHints()->setCursorFlashTime(0); }

// The meta-object code of caret_blink.h, compiled with this file.
#include "moc_caret_blink.cpp"
