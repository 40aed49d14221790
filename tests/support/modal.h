#pragma once
// Modal boxes in tests: a box opened by the code under test runs its own loop,
// so the test answers it from a timer and keeps what it showed.
#include <QMessageBox>
#include <QString>
#include <functional>
#include <vector>

struct ShownBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    int buttonCount;
    QString details;  // what "Show Details..." shows
    QString informative;  // the line under the text
    QWidget* owner = nullptr;  // the window the box stands over
};

// While alive, closes every modal message box shortly after it opens and
// records it. `onShown` runs while the box is still open (its loop is running).
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(const ShownBox&)> onShown = {});
    ~ModalWatcher();
    const std::vector<ShownBox>& Boxes() const { return boxes_; }

private:
    std::vector<ShownBox> boxes_;
    std::function<void(const ShownBox&)> onShown_;
    class QTimer* timer_;
};
