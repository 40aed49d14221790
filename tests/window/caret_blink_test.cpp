// Carets blink after the user's last press for a while, then stay lit.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QStyleHints>
#include <QTest>
#include <memory>

#include "components/caret_blink.h"
#include "components/richedit.h"
#include "support/modal.h"

namespace {
int FlashTime() { return QGuiApplication::styleHints()->cursorFlashTime(); }

class CaretBlink : public ::testing::Test, public QObject {
protected:
    void SetUp() override {
        edit->setPlainText("caret");
        edit->moveCursor(QTextCursor::End);
        window.resize(240, 120);
        window.show();
        window.activateWindow();
        edit->setFocus();
        edit->viewport()->installEventFilter(this);
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus() && window.isActiveWindow(); }, 5000))
            << "the window took no focus: no caret to watch";
    }
    void TearDown() override { QGuiApplication::styleHints()->setCursorFlashTime(desktop_); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints_;
        return false;
    }
    int PaintsOver(int ms) {
        paints_ = 0;
        QTest::qWait(ms);
        return paints_;
    }
    // Whether the caret is drawn now: dark pixels where it stands.
    bool CaretDrawn() {
        const QImage image = edit->viewport()->grab().toImage();
        const QRect at = edit->cursorRect().intersected(image.rect());
        for (int y = at.top(); y <= at.bottom(); ++y)
            for (int x = at.left(); x <= at.right(); ++x)
                if (qGray(image.pixel(x, y)) < 100) return true;
        return false;
    }

    QWidget window;
    QPlainTextEdit* edit = new QPlainTextEdit(&window);

private:
    int desktop_ = FlashTime();
    int paints_ = 0;
};
}  // namespace

TEST_F(CaretBlink, BlinksAfterAPressThenStaysLitUntilTheNextPress) {
    QGuiApplication::styleHints()->setCursorFlashTime(200);  // the desktop's, quick for the test
    {
        CaretBlinkTimeout blink(nullptr, 3000);
        EXPECT_GE(PaintsOver(500), 2) << "the caret did not blink to begin with";

        ASSERT_TRUE(QTest::qWaitFor([&] { return !blink.Blinking(); }, 5000));
        QTest::qWait(100);
        // Blinking at 200 ms would paint four times; one paint of something
        // else on a busy machine is not blinking.
        EXPECT_LE(PaintsOver(800), 1) << "still repainting at rest";
        EXPECT_TRUE(CaretDrawn()) << "at rest the caret must stay lit, not dark";

        // Any press in the application, here a key that moves nothing.
        QTest::keyClick(edit, Qt::Key_End);
        EXPECT_TRUE(blink.Blinking());
        EXPECT_EQ(FlashTime(), 200);
        EXPECT_GE(PaintsOver(500), 2) << "no blinking after a press";

        // A click on the window away from the text restarts the interval too.
        QTest::qWait(2000);
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(window.width() - 2, window.height() - 2));
        QTest::qWait(1500);
        EXPECT_TRUE(blink.Blinking()) << "the click did not restart the interval";
    }
    EXPECT_EQ(FlashTime(), 200) << "the desktop's blinking was not given back";
}

TEST_F(CaretBlink, ADesktopWhereCaretsDoNotBlinkIsLeftAsItIs) {
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    CaretBlinkTimeout blink(nullptr, 100);
    QTest::keyClick(edit, Qt::Key_End);
    QTest::qWait(300);
    QTest::keyClick(edit, Qt::Key_End);
    QTest::qWait(300);
    EXPECT_EQ(FlashTime(), 0);
    EXPECT_LE(PaintsOver(500), 1);
}

// The flash time belongs to the application: every pane shares one timeout,
// and only the last pane to go gives the desktop's blinking back.
TEST_F(CaretBlink, PanesShareOneTimeoutAndTheLastGivesTheBlinkingBack) {
    QGuiApplication::styleHints()->setCursorFlashTime(200);
    auto first = std::make_unique<TRichEdit>(nullptr);
    auto second = std::make_unique<TRichEdit>(nullptr);
    QGuiApplication::styleHints()->setCursorFlashTime(0);  // as at rest
    first.reset();
    EXPECT_EQ(FlashTime(), 0) << "one pane going must not start the other's caret blinking";
    second.reset();
    EXPECT_EQ(FlashTime(), 200) << "the desktop's blinking was not given back";
}
