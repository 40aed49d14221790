#include "app/startup.h"

#include <csignal>
#include <cstdio>
#include <optional>

#include <QGuiApplication>
#include <QScreen>

#include "components/application.h"
#include "core/placement.h"
#include "io/mqtt_publisher.h"
#include "io/signals.h"
#include "window/Unit1.h"

namespace {
// The frame that a window manager puts around the client area.
constexpr WindowSize kFrame{8, 27};

// A scaled or small screen: the window moved (and made smaller) to lie inside
// the screen's available area, where its design place would run off it.
void FitOnScreen(QWidget* window) {
    QScreen* screen = QGuiApplication::screenAt(window->pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const WindowPlacement p =
        PlaceWindow({window->x(), window->y(), window->width(), window->height()},
                    {window->minimumWidth(), window->minimumHeight()}, kFrame,
                    {area.x(), area.y(), area.width(), area.height()});
    window->setMinimumSize(p.minimum.width, p.minimum.height);
    window->resize(p.window.width, p.window.height);
    window->move(p.window.x, p.window.y);
}
}  // namespace

void CreateMainForm() {
    Form1 = new TForm1(nullptr);
    FitOnScreen(Form1);
    Application->SetMainForm(Form1);
}

int OstrelMain(int& argc, char** argv, const FormCreator& createForm) {
    if (!TApplication::DisplayAvailable()) {
        std::fputs("ostrel-demo: no display: set DISPLAY or WAYLAND_DISPLAY\n", stderr);
        return 1;
    }
    // On the stack: what the program made is freed before it ends (tests
    // bring their own application object).
    std::optional<OstrelQtApplication> app;
    if (QApplication::instance() == nullptr) app.emplace(argc, argv);
    int status = 0;
    try {
        Application->Initialize(argc, argv);
        Application->SetTitle("Ostrel demo");
        createForm();
        // SIGTERM, SIGHUP and SIGINT end the program as "Uscita" does.
        HandleSignals({SIGTERM, SIGHUP, SIGINT}, [](int sig) {
            if (Form1 != nullptr) Dispatch([sig] { Form1->ExitOnSignal(sig); });
        });
        Application->Run();
    } catch (...) {
        Application->HandleException();
        status = 1;
    }
    // The window owns every control and component; the serial component closes
    // its port as it goes.
    delete Form1;
    Form1 = nullptr;
    Application->SetMainForm(nullptr);
    // A publisher's goodbye to its broker, bounded.
    TMqttPublisher::WaitStopped(3000);
    return status;
}
