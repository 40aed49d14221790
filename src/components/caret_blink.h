#pragma once
// Carets blink for a while after the user's last key or button press, then
// stay lit, as GTK's do (its cursor-blink-timeout, 10 s by default). A caret
// that blinks repaints its field twice a second for as long as the window is
// open: with one measurement a second coming in, about a tenth of the
// program's work, spent on a window that nobody touches for hours.
#include <QObject>
#include <QTimer>
#include <memory>

class CaretBlinkTimeout : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 10000;

    // The application's one instance, shared by every field that wants it:
    // the flash time and the input filter are the application's, so one
    // owner sets them, and the last field to go gives the desktop's back.
    static std::shared_ptr<CaretBlinkTimeout> Shared();

    // Watches the whole application's input; blinking starts now.
    explicit CaretBlinkTimeout(QObject* parent, int timeoutMs = kTimeoutMs);
    // Gives the desktop's blinking back.
    ~CaretBlinkTimeout() override;
    bool Blinking() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Touched();
    void Rest();

    int desktopFlashMs_;  // as the desktop set it; 0 when carets do not blink at all
    QTimer rest_;
};
