/*
 * Polls every 20 ms for the active modal widget; when it is a message box, it records what the box
 * shows, runs the callback while the box is still open, then closes it with Ok.
 */
#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

ModalWatcher::ModalWatcher(std::function<void(const ShownBox&)> onShown)
    : onShown_(std::move(onShown)), timer_(new QTimer) {
    QObject::connect(timer_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        // The details button counts as a button of the box's own.
        int buttons = 0;
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) != QMessageBox::ActionRole) ++buttons;
        ShownBox shown{box->windowTitle(), box->text(), box->icon(), buttons, box->detailedText(), box->informativeText(),
                       box->parentWidget() != nullptr ? box->parentWidget()->window() : nullptr};
        boxes_.push_back(shown);
        if (onShown_) onShown_(shown);
        box->done(QMessageBox::Ok);
    });
    timer_->start(20);
}

// Deleting the timer ends the polling, so boxes opened later go unanswered.
ModalWatcher::~ModalWatcher() { delete timer_; }
