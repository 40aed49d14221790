/*
 * Links the program's TApplication calls to Qt. One static TApplication, reached through
 * Application, creates the QApplication when there is none, installs Qt's Italian texts, shows the
 * main form and runs the event loop. Exceptions that escape event handling are caught in
 * OstrelQtApplication::notify and shown by HandleException in a modal box titled with the
 * program's title. Colours and palettes are converted for Qt, and a light palette replaces a dark
 * desktop palette.
 */
#include "components/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QPointer>
#include <QTranslator>
#include <cstdlib>
#include <QPalette>
#include <QWidget>

namespace {
// Lives for the whole process, so Application is usable before any QApplication exists.
TApplication theApplication;
}
TApplication* Application = &theApplication;

OstrelQtApplication::OstrelQtApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// After the exception is shown, false reports the event as unhandled and the loop goes on instead
// of unwinding through Qt.
bool OstrelQtApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        Application->HandleException();
        return false;
    }
}

void TApplication::Initialize(int& argc, char** argv) {
    // Creates a QApplication only when none exists yet; OstrelMain and tests may already have made
    // one.
    if (QApplication::instance() == nullptr) new OstrelQtApplication(argc, argv);
    // The window speaks Italian, so do the stock buttons, dialogs and menus.
    static QPointer<QTranslator> italian;
    if (italian.isNull()) {
        italian = new QTranslator(QApplication::instance());
        if (italian->load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QApplication::installTranslator(italian);
    }
}

// Only the environment is checked, not whether a display actually answers.
bool TApplication::DisplayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return true;
    return false;
}

TApplication::TApplication() {
    // What a handler throws is shown by the exception display, and the loop goes on.
    SetExceptionHandler([this] { HandleException(); });
}

void TApplication::SetTitle(const std::string& title) {
    title_ = title;
    // With an empty display name, Qt falls back to the application name set next.
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(QString::fromStdString(title));
}

void TApplication::SetMainForm(QWidget* form) {
    // The first form stays main until nullptr resets it, as OstrelMain does after deleting the
    // form.
    if (mainForm_ == nullptr || form == nullptr) mainForm_ = form;
}

void TApplication::Run() {
    if (mainForm_ != nullptr) mainForm_->show();
    QApplication::exec();
}

void TApplication::Terminate() { QApplication::quit(); }

void TApplication::ShowException(const Exception& e) {
    MessageBox(e.Message(), title_, TMsgIcon::Stop);
}

void TApplication::HandleException() {
    try {
        // Rethrows the exception being handled, so this may only be called from inside a catch
        // block; anything not derived from Exception is shown with an empty message.
        throw;
    } catch (const Exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception(""));
    }
}

void TApplication::MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon,
                              const std::string& details, const std::string& informative, QWidget* owner) {
    // Stop maps to Critical, Information to Information, any other icon to none; the box belongs
    // to the owner's top-level window, else to the main form.
    QMessageBox box(icon == TMsgIcon::Stop          ? QMessageBox::Critical
                    : icon == TMsgIcon::Information ? QMessageBox::Information
                                                    : QMessageBox::NoIcon,
                    QString::fromStdString(caption),
                    // A bare carriage return separates lines in the program's texts.
                    QString::fromStdString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')),
                    QMessageBox::Ok,
                    owner != nullptr ? owner->window() : mainForm_);
    // Paths and error texts come from outside: shown as the characters they are.
    box.setTextFormat(Qt::PlainText);
    if (!details.empty()) box.setDetailedText(QString::fromStdString(details));
    if (!informative.empty()) box.setInformativeText(QString::fromStdString(informative));
    box.exec();
}

void TApplication::MessageBoxLater(QObject* context, const std::string& text, const std::string& caption,
                                   TMsgIcon icon, std::function<void()> then) {
    // The context makes Qt drop the box if context is destroyed first; then runs only after the
    // box closes, and a context that is no widget leaves the main form as owner.
    QTimer::singleShot(0, context, [this, context, text, caption, icon, then = std::move(then)] {
        MessageBox(text, caption, icon, {}, {}, qobject_cast<QWidget*>(context));
        if (then) then();
    });
}

QColor ToQColor(TColor c) {
    // System colours are read from the current application palette at each call; unlisted ones
    // give Window.
    if (IsSystemColor(c)) {
        const QPalette pal = QApplication::palette();
        switch (c) {
        case clBtnFace: return pal.color(QPalette::Button);
        case clBtnHighlight: return pal.color(QPalette::Light);
        case clWindowText: return pal.color(QPalette::WindowText);
        default: return pal.color(QPalette::Window);
        }
    }
    const Rgb rgb = ToRgb(c);
    return QColor(rgb.r, rgb.g, rgb.b);
}

QPalette LegiblePalette(const QPalette& desktop) {
    // The desktop palette is kept only when both Base and Window have lightness of at least 128 of
    // 255; a Base of 40 replaces it. Roles not listed, such as Highlight, keep their desktop
    // values.
    if (desktop.color(QPalette::Base).lightness() >= 128 && desktop.color(QPalette::Window).lightness() >= 128)
        return desktop;
    QPalette light = desktop;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        light.setColor(group, QPalette::Base, Qt::white);
        light.setColor(group, QPalette::Text, Qt::black);
        light.setColor(group, QPalette::Window, QColor(240, 240, 240));
        light.setColor(group, QPalette::Button, QColor(240, 240, 240));
        light.setColor(group, QPalette::WindowText, Qt::black);
        light.setColor(group, QPalette::ButtonText, Qt::black);
        light.setColor(group, QPalette::Light, Qt::white);
        light.setColor(group, QPalette::Dark, QColor(160, 160, 160));
    }
    return light;
}
