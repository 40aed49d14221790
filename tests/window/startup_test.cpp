// Start-up, the exception display and the ways out of the program.
#include <gtest/gtest.h>

#include <QMenu>
#include <memory>

#include "components/richedit.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <QTest>
#include <QTimer>

#include "app/startup.h"
#include "support/modal.h"
#include "window/Unit1.h"

namespace {
// Runs the whole program with a one-entry argv named after the program, builds its window through
// `create`, and returns OstrelMain's exit status.
int RunProgram(const FormCreator& create = CreateMainForm) {
    int argc = 1;
    char name[] = "ostrel-demo";
    char* argv[] = {name, nullptr};
    return OstrelMain(argc, argv, create);
}
}  // namespace

TEST(StartUp, AFailureShowsItsMessageAndEndsWithStatusOne) {
    const struct {
        const char* what;
        std::function<void()> fail;
        QString shown;
    } cases[] = {
        {"an Exception", [] { throw Exception("window could not be built"); }, "window could not be built"},
        {"any other object", [] { throw 42; }, ""},
    };
    for (const auto& c : cases) {
        // A fresh watcher per case, so Boxes() holds only what this run showed.
        ModalWatcher boxes;
        EXPECT_EQ(RunProgram(c.fail), 1) << c.what;
        ASSERT_EQ(boxes.Boxes().size(), 1u) << c.what;
        EXPECT_EQ(boxes.Boxes()[0].caption, "Ostrel demo");
        EXPECT_EQ(boxes.Boxes()[0].text, c.shown);
        EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes.Boxes()[0].buttonCount, 1);
        EXPECT_EQ(Form1, nullptr);
    }
}

TEST(StartUp, TheExitButtonEndsTheProgramWithStatusZero) {
    // OstrelMain returns only when the program ends, so the click is scheduled beforehand; it
    // fires inside the program's event loop after the window has had 200 ms to appear.
    QTimer::singleShot(200, [] {
        ASSERT_NE(Form1, nullptr);
        EXPECT_TRUE(Form1->isVisible());
        QTest::mouseClick(Form1->btnExit, Qt::LeftButton);
    });
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(Form1, nullptr) << "the window is destroyed at the end";
}

TEST(StartUp, ClosingTheWindowEndsTheProgramWithStatusZero) {
    // The same end, reached through the window's close() instead of the exit button.
    QTimer::singleShot(200, [] { Form1->close(); });
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(Form1, nullptr);
}

TEST(ExceptionDisplay, AnExceptionInAHandlerIsShownAndTheLoopGoesOn) {
    // Set here because this test builds its own widgets instead of running the program, and the
    // caption is checked below.
    Application->SetTitle("Ostrel demo");
    QWidget parent;
    auto* button = new TSpeedButton(&parent);
    // Group 0 makes it a plain push button, so click() goes straight to OnClick.
    button->SetGroupIndex(0);
    button->OnClick = [](TObject*) { throw EConvertError("'x' is not a valid floating point value"); };

    TTimer timer(nullptr);
    int ticks = 0;
    timer.SetInterval(10);
    // Only the first tick throws; the later ticks show that the timer outlived its exception.
    timer.OnTimer = [&](TObject*) {
        ++ticks;
        if (ticks == 1) throw Exception("tick failed");
    };

    // Ticks keep coming while the first box is open.
    int ticksWhileOpen = -1;
    // The callback runs while a box's own loop is open; it waits 100 ms and, for the first box
    // only, counts the ticks that arrived meanwhile.
    ModalWatcher boxes([&](const ShownBox&) {
        const int before = ticks;
        QTest::qWait(100);
        if (ticksWhileOpen < 0) ticksWhileOpen = ticks - before;
    });
    // The button is clicked only after the timer's box was seen, which fixes the order of Boxes()
    // checked below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Boxes().size() == 1; }, 5000));
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Boxes().size() == 2; }, 5000));
    timer.SetEnabled(false);

    EXPECT_EQ(boxes.Boxes()[0].text, "tick failed");
    EXPECT_EQ(boxes.Boxes()[1].text, "'x' is not a valid floating point value");
    for (const ShownBox& b : boxes.Boxes()) {
        EXPECT_EQ(b.caption, "Ostrel demo");
        EXPECT_EQ(b.icon, QMessageBox::Critical);
    }
    EXPECT_GT(ticksWhileOpen, 0);
    EXPECT_GT(ticks, 2) << "the timer went on after the exception";
}

// The stock buttons and dialogs speak the window's language.
TEST(StartUp, QtsOwnTextsAreItalian) {
    // Adding details gives the box a details button, whose text shows which translation of Qt's
    // own strings is loaded.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok);
    box.setDetailedText(QStringLiteral("details"));
    QStringList texts;
    for (QAbstractButton* b : box.buttons()) texts << b->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Mostra dettagli..."))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Show Details..."))) << "no Italian translation loaded";

    // The terminal pane's right-click menu.
    TRichEdit pane(nullptr);
    // The caller owns the menu that createStandardContextMenu returns, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(pane.createStandardContextMenu());
    QStringList items;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) items << a->text().remove(QLatin1Char('&'));
    EXPECT_FALSE(items.filter(QStringLiteral("Select All")).size() + items.filter(QStringLiteral("Copy")).size())
        << items.join(QLatin1Char('|')).toStdString();
    EXPECT_GT(items.filter(QStringLiteral("Seleziona")).size(), 0) << items.join(QLatin1Char('|')).toStdString();
}
