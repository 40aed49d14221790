#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest/QTest>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "support/event_count.h"
#include "support/heap_in_use.h"
#include "support/modal.h"
#include "window/Unit1.h"

namespace {
const std::string kFrame = "{A01XYZ 123 045.60 abc 007 Q +21.75 PQ -45 Z\r";

void Receive(TForm1& form, const std::string& bytes) {
    form.cpdrvReceiveData(form.cpdrv, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Everything given to the pane is in its text: nothing waits for a picture.
bool AllIn(const TRichEdit& pane) { return pane.document()->characterCount() - 1 == pane.GetTextLen(); }

// Colour of the character at `pos` as the pane draws it.
TColor ColorAt(const TRichEdit& pane, int pos) {
    QTextCursor c(pane.document());
    c.setPosition(pos + 1);
    const QColor q = c.charFormat().foreground().color();
    return static_cast<TColor>(q.red() | q.green() << 8 | q.blue() << 16);
}

// `lines` lines of text, each `width` characters plus its line break, the last
// one without a break: (width + 1) * lines - 1 characters in all.
std::string Lines(int lines, int width) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        if (i) s += '\r';
        s += std::string(static_cast<std::size_t>(width - 1), static_cast<char>('a' + i % 26)) + '|';
    }
    return s;
}

void FillPane(TRichEdit& pane, const std::string& text) {
    pane.Clear();
    pane.SetSelText(text);
}

// Point-adding calls land in the charts once those exist; until then the
// checks that count chart points have nothing to count and are skipped.
}  // namespace

TEST(ReceiveHandler, ShowsTheChunkAtTheEndInTheReceivedColour) {
    TForm1 form;
    form.memTerm->LinesAdd("{F00RDD[\r", TRichEdit::TAwaits::Reply);  // an echo line, as the polling writes it
    const int echoEnd = form.memTerm->GetTextLen();
    form.memTerm->SetSelStart(2);  // the user's caret and selection do not matter
    form.memTerm->SetSelLength(3);
    Receive(form, std::string("AB\x0D\x0A" "1\x07\xB0\x7F", 8));
    EXPECT_EQ(form.memTerm->Text(), "{F00RDD[\rAB\r[0A]1[07][B0]\x7F");
    EXPECT_TRUE(form.StampPending);
    for (int pos = echoEnd; pos < form.memTerm->GetTextLen(); ++pos)
        EXPECT_EQ(ColorAt(*form.memTerm, pos), clBlue) << pos;
    EXPECT_EQ(form.memTerm->SelStart(), form.memTerm->GetTextLen());

    // Breaks off: the CR is an escape, no break, the pending stamp stays.
    form.btnInvio->SetDown(false);
    form.btnData->SetDown(true);
    Receive(form, std::string("\x0D" "D", 2));
    EXPECT_EQ(form.memTerm->Text(), "{F00RDD[\rAB\r[0A]1[07][B0]\x7F[0D]D");
    EXPECT_TRUE(form.StampPending);
}

// However the last chunk, an echo or the user left the caret, the selection
// and the colour, the next chunk goes in whole at the end, replaces nothing,
// takes the received colour, and leaves the caret after it.
TEST(ReceiveHandler, EachChunkGoesAtTheEndWhateverTheCaretWasLeftAs) {
    struct Case {
        const char* name;
        std::function<void(TForm1&)> leave;
        std::string before;  // the pane's text before the chunk "CD"
    };
    const auto selectTo = [](TRichEdit& pane, int anchor, int position) {
        QTextCursor c(pane.document());
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        pane.setTextCursor(c);
    };
    const std::vector<Case> cases = {
        {"the caret where the last chunk left it", [](TForm1&) {}, "AB"},
        {"a selection from the middle to the end", [&](TForm1& f) { selectTo(*f.memTerm, 1, 2); }, "AB"},
        {"a selection from the end back to the middle", [&](TForm1& f) { selectTo(*f.memTerm, 2, 1); }, "AB"},
        {"the whole text selected", [&](TForm1& f) { selectTo(*f.memTerm, 0, 2); }, "AB"},
        {"the caret at the start", [](TForm1& f) { f.memTerm->SetSelStart(0); }, "AB"},
        {"an echo in the sent colour after the chunk",
         [](TForm1& f) {
             f.memTerm->SetSelColor(f.TxColor);
             f.memTerm->LinesAdd("{F00RDD[\r", TRichEdit::TAwaits::Reply);
         },
         "AB\r{F00RDD[\r"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TForm1 form;
        form.btnInvio->SetDown(false);
        Receive(form, "AB");
        k.leave(form);
        const int start = form.memTerm->GetTextLen();
        Receive(form, "CD");
        EXPECT_EQ(form.memTerm->Text(), k.before + "CD");
        for (int pos = start; pos < form.memTerm->GetTextLen(); ++pos)
            EXPECT_EQ(ColorAt(*form.memTerm, pos), form.RxColor) << pos;
        EXPECT_FALSE(form.memTerm->textCursor().hasSelection());
        EXPECT_EQ(form.memTerm->SelStart(), form.memTerm->GetTextLen());
    }
}

TEST(ReceiveHandler, TriggerTextOfTheWindowIsUsed) {
    TForm1 form;
    form.edtCARATTERETRIGGER->SetText("0x3E");
    Receive(form, "a>b");
    EXPECT_EQ(form.memTerm->Text(), "a>\rb");
    form.memTerm->Clear();
    form.edtCARATTERETRIGGER->SetText("0xZZ");
    Receive(form, std::string("\x03\x0D", 2));
    EXPECT_EQ(form.memTerm->Text(), "\r[0D]");
}

TEST(ReceiveHandler, PendingStampOpensTheNextChunkEvenWithoutBytes) {
    TForm1 form;
    form.btnOra->SetDown(true);
    form.StampPending = true;
    const std::string before = TimeText(LocalNow());
    form.cpdrvReceiveData(form.cpdrv, nullptr, 0);
    const std::string after = TimeText(LocalNow());
    const std::string text = form.memTerm->Text();
    EXPECT_TRUE(text == before + " " || text == after + " ") << text;
    EXPECT_FALSE(form.StampPending);
}

TEST(ReceiveHandler, FramesFillTheMeasurementRecord) {
    TForm1 form;
    Receive(form, kFrame.substr(0, 10));
    Receive(form, kFrame.substr(10, 30));
    EXPECT_EQ(form.Measurement.Number8, 0) << "no parse before the CR";
    Receive(form, kFrame.substr(40) + "\n");
    EXPECT_EQ(form.Measurement.Byte0, '{');
    EXPECT_EQ(form.Measurement.Number8, 123);
    EXPECT_EQ(form.Measurement.Humidity, 45.6f);
    EXPECT_EQ(form.Measurement.Temperature, 21.75f);
    EXPECT_EQ(form.Measurement.Number39, -45);
    EXPECT_EQ(form.Measurement.Byte43, 'Z');
    EXPECT_EQ(form.memTerm->Text(), kFrame + "[0A]");

    // A short frame leaves the record as it was.
    Receive(form, "{B02\r");
    EXPECT_EQ(form.Measurement.Byte1, 'A');
}

TEST(ReceiveHandler, FramesAndValueLinesReachTheCharts) {
    TForm1 form;
    std::string second = kFrame;
    second.replace(12, 6, "050.00");
    Receive(form, kFrame + second);
    ASSERT_EQ(form.LineSeries1->Count(), 2);
    ASSERT_EQ(form.Series1->Count(), 2);
    EXPECT_EQ(form.LineSeries1->YValue(0), static_cast<double>(45.6f));
    EXPECT_EQ(form.LineSeries1->YValue(1), 50.0);
    EXPECT_EQ(form.Series1->YValue(1), 21.75);
    // A lone CR and a value line's CR chart no frame; the value line itself is charted.
    Receive(form, "\r");
    Receive(form, ">23.5\r");
    EXPECT_EQ(form.LineSeries1->Count(), 2);
    ASSERT_EQ(form.Series1->Count(), 3);
    EXPECT_EQ(form.Series1->YValue(2), 23.5);
    // Humidity unreadable: only the temperature of that frame is charted.
    std::string bad = kFrame;
    bad.replace(12, 6, "------");
    Receive(form, bad);
    EXPECT_EQ(form.LineSeries1->Count(), 2);
    EXPECT_EQ(form.Series1->Count(), 4);
}

TEST(ReceiveHandler, PaneOverItsCapLosesWholeLinesDownToTheSlackBelowIt) {
    TForm1 form;
    TRichEdit& pane = *form.memTerm;
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // pane text after receiving "Z"
    };
    // Lines of 100 characters with their breaks.
    const std::string atCap = Lines(320, 99) + "x";  // exactly 32000
    const std::string overCap = atCap + "y";         // 32001
    const std::string manyOver = Lines(400, 99);     // 39999
    const std::string oneHuge(40000, 'h');           // a single line over the cap
    // Over the cap, down to 32000 - 4096 = 27904 characters or fewer: 41 of
    // the 100-character lines go from 32001, 121 from 39999.
    const Case cases[] = {
        {"exactly at the cap", atCap, atCap + "Z"},
        {"one over", overCap, overCap.substr(41 * 100) + "Z"},
        {"many lines over", manyOver, manyOver.substr(121 * 100) + "Z"},
        {"one huge line", oneHuge, "Z"},
    };
    ASSERT_EQ(atCap.size(), 32000u);
    for (const Case& c : cases) {
        FillPane(pane, c.before);
        ASSERT_EQ(pane.GetTextLen(), static_cast<int>(c.before.size())) << c.name;
        Receive(form, "Z");
        EXPECT_EQ(pane.Text(), c.after) << c.name;
        EXPECT_LE(pane.GetTextLen(), 32001) << c.name;
    }
}

TEST(ReceiveHandler, ChunkLongerThanTheWorkingCopyIsShownWhole) {
    TForm1 form;
    std::string big(25000, 'q');
    big[9999] = '\x01';
    big[10000] = '\x02';
    big[24999] = 'E';
    Receive(form, big);
    const std::string text = form.memTerm->Text();
    EXPECT_EQ(text.size(), 25000u + 6u);
    EXPECT_EQ(text.substr(9995, 12), "qqqq[01][02]");
    EXPECT_EQ(text.back(), 'E');
}

// Chunks that follow on at the end go into the pane's text in one edit for
// the picture that shows them, a line split over chunks included; what the
// user types while they wait comes after them, as it would have.
TEST(ReceiveHandler, ChunksShownInOnePictureGoInAsOneEdit) {
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    TRichEdit& pane = *form.memTerm;
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllIn(pane); }, 5000));
    int edits = 0;
    QObject::connect(pane.document(), &QTextDocument::contentsChange, [&] { ++edits; });
    const int start = pane.GetTextLen();
    const std::vector<std::string> chunks = {"{F00RDD!001 045.", "60 %RH 000 T +21.75 oC 000 ?\r", ">23.", "5\r"};
    std::string all;
    for (const std::string& chunk : chunks) {
        Receive(form, chunk);
        all += chunk;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllIn(pane); }, 5000)) << "never shown";
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(pane.Text(), all);
    for (int pos = start; pos < pane.GetTextLen(); ++pos) EXPECT_EQ(ColorAt(pane, pos), form.RxColor) << pos;
    EXPECT_EQ(pane.SelStart(), pane.GetTextLen());

    Receive(form, "AB");
    QTest::keyClicks(&pane, "x");
    EXPECT_EQ(pane.Text(), all + "ABx");
}

// A pane full of received lines holds about what a plain edit holding the
// same text does: the shaped glyphs it keeps for painting are a screenful's,
// not every line's (kept for all, they about double what the text costs).
TEST(ReceiveHandler, AFullPaneKeepsShapedGlyphsForAScreenfulOnly) {
    const int kLines = 1000, kPerChunk = 50;
    const std::string text = Lines(kLines, 30) + "\r";  // near the cap
    const std::size_t chunk = static_cast<std::size_t>(kPerChunk) * 31;

    QPlainTextEdit plain;
    plain.setLineWrapMode(QPlainTextEdit::NoWrap);
    plain.setUndoRedoEnabled(false);
    plain.resize(400, 300);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain, 10000));
    long before = HeapInUse();
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        QTextCursor c(plain.document());
        c.movePosition(QTextCursor::End);
        c.insertText(QString::fromLatin1(text.substr(at, chunk)).replace('\r', QChar::ParagraphSeparator));
        plain.setTextCursor(c);
        plain.viewport()->repaint();
    }
    const long plainCost = HeapInUse() - before;
    if (plainCost <= 0) GTEST_SKIP() << "NOT CHECKED: the heap's figures do not move here (a sanitizer's allocator?)";

    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    TRichEdit& pane = *form.memTerm;
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllIn(pane); }, 5000));
    before = HeapInUse();
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        Receive(form, text.substr(at, chunk));
        ASSERT_TRUE(QTest::qWaitFor([&] { return AllIn(pane); }, 5000)) << "never shown";
        pane.viewport()->repaint();
    }
    const long paneCost = HeapInUse() - before;
    ASSERT_EQ(pane.LineCount(), kLines + 1);
    std::printf("[ figures  ] %d lines: the pane holds %ld bytes, a plain edit %ld\n", kLines, paneCost, plainCost);
    EXPECT_LE(paneCost, plainCost * 5 / 4);

    // Lines that let their glyphs go are still drawn when scrolled back to.
    pane.verticalScrollBar()->setValue(0);
    ASSERT_EQ(pane.cursorForPosition(QPoint(1, 1)).blockNumber(), 0);
    const QImage top = pane.viewport()->grab().toImage();
    const QRgb page = pane.palette().color(QPalette::Base).rgb();
    int inked = 0;
    for (int y = 0; y < top.height(); ++y)
        for (int x = 0; x < top.width(); ++x) inked += top.pixel(x, y) != page;
    EXPECT_GT(inked, 100) << "the first lines are blank";
}

// Once the pane is full, a request's echo and its answer go in as one edit
// when they are shown, in their own colours, and the picture paints the page
// and the scroll bars: not the pane's frame again (its style's drawing cost a
// tenth of the program's work at one request a second), nor the strips under
// the bars with the panels and the window beneath them.
TEST(ReceiveHandler, AnEchoAndItsAnswerGoInAsOneEditAndRepaintOnlyThePage) {
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    TRichEdit& pane = *form.memTerm;
    QStyleHints* hints = QGuiApplication::styleHints();
    const int flash = hints->cursorFlashTime();
    hints->setCursorFlashTime(0);  // the caret's blink paints on its own
    Receive(form, Lines(200, 30) + "\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllIn(pane); }, 5000));
    ASSERT_GT(pane.verticalScrollBar()->maximum(), 0) << "the pane is not full";
    QTest::qWait(300);  // its paints are over

    EventCount page(pane.viewport(), QEvent::Paint);
    // Laying the bars out again raises their strips, one above the other.
    EventCount restacked(pane.verticalScrollBar()->parentWidget(), QEvent::ZOrderChange);
    // What the pane paints of its own, beneath its page and scroll bars.
    struct PaintedArea : QObject {
        QRegion area;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) area += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } own, window;
    pane.installEventFilter(&own);
    form.installEventFilter(&window);
    int edits = 0;
    QObject::connect(pane.document(), &QTextDocument::contentsChange, [&] { ++edits; });
    const int start = pane.GetTextLen();
    pane.SetSelColor(form.TxColor);
    pane.LinesAdd("{F00RDD[\r", TRichEdit::TAwaits::Reply);
    Receive(form, kFrame);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllIn(pane) && page.count > 0; }, 5000)) << "never shown";
    QTest::qWait(200);
    hints->setCursorFlashTime(flash);

    EXPECT_EQ(edits, 1);
    EXPECT_EQ(page.count, 1);
    // The scroll bars move; the frame around them stays as it was.
    EXPECT_FALSE(own.area.contains(QPoint(0, 0))) << "the frame was painted again";
    EXPECT_EQ(restacked.count, 0) << "the bars were laid out again";
    EXPECT_TRUE(own.area.isEmpty()) << "the pane painted " << own.area.boundingRect().width() << "x"
                                    << own.area.boundingRect().height() << " beneath its bars";
    EXPECT_TRUE(window.area.isEmpty()) << "the window painted " << window.area.boundingRect().width() << "x"
                                       << window.area.boundingRect().height() << " beneath the pane";
    EXPECT_EQ(pane.Text().substr(static_cast<std::size_t>(start)), "{F00RDD[\r" + kFrame);
    for (int pos = start; pos < start + 8; ++pos) EXPECT_EQ(ColorAt(pane, pos), form.TxColor) << pos;
    for (int pos = start + 9; pos < pane.GetTextLen(); ++pos) EXPECT_EQ(ColorAt(pane, pos), form.RxColor) << pos;
    EXPECT_EQ(pane.SelStart(), pane.GetTextLen());
}

TEST(ReceiveHandler, PaneTakesTheFocus) {
    TForm1 form;
    form.show();
    form.activateWindow();
    if (!QTest::qWaitFor([&] { return form.isActiveWindow(); }, 5000)) GTEST_SKIP() << "window cannot be activated";
    form.cboxSer->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.cboxSer->hasFocus(); }, 5000));
    Receive(form, "x");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.memTerm->hasFocus(); }, 5000));
}

// The pane takes the focus with every chunk; Tab then goes on to the next
// control and is never typed into the received data.
TEST(ReceiveHandler, TabInThePaneMovesTheFocusAndTypesNothing) {
    TForm1 form;
    form.show();
    form.activateWindow();
    Receive(form, "AB\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.memTerm->hasFocus(); }, 2000));
    const std::string before = form.memTerm->Text();
    QTest::keyClick(form.memTerm, Qt::Key_Tab);
    EXPECT_EQ(form.memTerm->Text(), before);
    EXPECT_FALSE(form.memTerm->hasFocus());
}
