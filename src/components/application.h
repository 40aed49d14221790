#pragma once
// The application object: title, main window, the message loop, the standard
// exception display and modal message boxes. One instance, `Application`.
#include <QApplication>
#include <QColor>
#include <functional>
#include <string>

#include "core/color.h"
#include "core/exception.h"
#include "io/dispatch.h"

class QWidget;

// The toolkit application. Its notify() is the last guard: an exception that
// escapes a handler outside our own dispatch points is shown, never let into Qt.
class OstrelQtApplication : public QApplication {
public:
    OstrelQtApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Icons of the modal message box.
enum class TMsgIcon { None, Stop, Information };

class TApplication {
public:
    TApplication();
    // Makes the toolkit application when none exists yet (tests bring their
    // own), and loads Qt's Italian texts for its stock dialogs and menus.
    void Initialize(int& argc, char** argv);
    // Whether a window can be shown: a display to connect to, or a platform
    // chosen by QT_QPA_PLATFORM. Without one the toolkit would abort.
    static bool DisplayAvailable();
    void SetTitle(const std::string& title);
    const std::string& Title() const { return title_; }

    // The first window created becomes the main window; Run() shows it. A null
    // form forgets the main window (it has been destroyed).
    void SetMainForm(QWidget* form);
    QWidget* MainForm() const { return mainForm_; }

    // Shows the main window and dispatches messages until Terminate().
    void Run();
    void Terminate();

    // The standard exception display: modal, captioned with the title, error
    // icon, one OK button, the exception's message.
    void ShowException(const Exception& e);
    // Shows whatever is being handled now: an Exception as it is, anything
    // else as an Exception with an empty message. Call only inside a catch.
    void HandleException();

    // A modal box with one OK button. Timers keep running underneath.
    // `details`, when given, is the text the box shows on "Show Details...";
    // `informative`, a line shown under the text. The box stands over
    // `owner`'s window (the main form when none), on its screen.
    void MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon,
                    const std::string& details = {}, const std::string& informative = {}, QWidget* owner = nullptr);
    // The same box from the event loop's next turn, never inside the handler
    // or the construction that asks for it (a modal box there would let the
    // next events in underneath); none if `context` is gone by then. `then`
    // runs once the box is closed. A widget as `context` owns the box.
    void MessageBoxLater(QObject* context, const std::string& text, const std::string& caption, TMsgIcon icon,
                         std::function<void()> then = {});

private:
    std::string title_;
    QWidget* mainForm_ = nullptr;
};

extern TApplication* Application;

// Colours as the toolkit draws them (system colours from the palette).
QColor ToQColor(TColor c);

// The light palette that fixed text colours (blue and green text, a sky-blue
// bar) were chosen for, when the desktop's palette is dark; the palette as it
// is otherwise. A widget that draws such colours keeps it whatever the theme.
QPalette LegiblePalette(const QPalette& desktop);
