// Reading a long run on the charts: the readout under the pointer, gap marks,
// the way back to the live view, and repaints that keep up with the data.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStyleHints>
#include <QTest>
#include <QToolTip>
#include <string>

#include "core/readout.h"
#include "core/time_label.h"
#include "support/event_count.h"
#include "support/modal.h"
#include "window/Unit1.h"

namespace {
const std::string kFrame = "{F00RDD!001 045.60 %RH 000 T +21.75 oC 000 ?\r";

class ChartReading : public ::testing::Test {
protected:
    void SetUp() override {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    }
    void Receive(const std::string& bytes) { form.cpdrvReceiveData(nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size())); }
    // Rests the pointer on point i of a chart, as a user's mouse does.
    std::string HoverPoint(TChart* chart, int i) {
        chart->replot(QCustomPlot::rpImmediateRefresh);
        const QPoint at(static_cast<int>(chart->xAxis->coordToPixel(i)),
                        static_cast<int>(chart->yAxis->coordToPixel(chart->Series()->YValue(i))));
        QTest::mouseMove(chart, at);
        if (!QTest::qWaitFor([&] { return QToolTip::isVisible(); }, 2000)) return "(no tooltip)";
        return QToolTip::text().toStdString();
    }
    TForm1 form;
};
}  // namespace

TEST_F(ChartReading, TheReadoutOfAFramePointGivesBothValuesAndTheDewPoint) {
    Receive(kFrame);
    Receive(">23.5\r");
    ASSERT_EQ(form.Series1->Count(), 2);  // the frame's temperature, then the value line's
    ASSERT_EQ(form.LineSeries1->Count(), 1);

    const auto expected = [&](TLineSeries* series, int i, std::optional<float> t, std::optional<float> h) {
        return ReadoutText({series->Time(i), t, h, series == form.Series1});
    };
    EXPECT_EQ(HoverPoint(form.Chart1, 0), expected(form.Series1, 0, 21.75f, 45.6f));
    EXPECT_EQ(form.Chart1->HoverIndex(), 0);
    EXPECT_TRUE(QToolTip::text().contains(QString::fromUtf8("Punto di rugiada")));
    // The value line's point has no humidity of its own.
    EXPECT_EQ(HoverPoint(form.Chart1, 1), expected(form.Series1, 1, 23.5f, std::nullopt));
    EXPECT_EQ(form.Chart1->HoverIndex(), 1);
    EXPECT_EQ(HoverPoint(form.Chart2, 0), expected(form.LineSeries1, 0, 21.75f, 45.6f));
    // Leaving the chart takes the mark away.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form.Chart1, &leave);
    EXPECT_EQ(form.Chart1->HoverIndex(), -1);
}

// A view dragged beyond the newest point holds no point: the pointer there
// reads none, and marks none off the plot.
TEST_F(ChartReading, AViewBeyondThePointsReadsNone) {
    for (int i = 0; i < 100; ++i) form.Series1->Add(20, 1765471503000 + i * 1000LL, clRed);
    TChart* chart = form.Chart1;
    chart->xAxis->setRange(150, 200);
    chart->replot(QCustomPlot::rpImmediateRefresh);
    QTest::mouseMove(chart, chart->axisRect()->center());
    EXPECT_EQ(chart->HoverIndex(), -1);
    EXPECT_FALSE(QToolTip::isVisible()) << QToolTip::text().toStdString();
    // Back over the points, the pointer reads the one under it.
    chart->xAxis->setRange(0, 99);
    chart->replot(QCustomPlot::rpImmediateRefresh);
    QTest::mouseMove(chart, QPoint(static_cast<int>(chart->xAxis->coordToPixel(40)), chart->axisRect()->center().y()));
    EXPECT_EQ(chart->HoverIndex(), 40);
}

TEST_F(ChartReading, AnOutageShowsAsAGapMarkThatTellsHowLongItLasted) {
    TLineSeries* series = form.Series1;
    series->SetGapThreshold(3000);
    const ArrivalMs t0 = 1765471503000;  // 11/12/2025 17:45:03 UTC
    for (int s : {0, 1, 2, 16, 17, 18}) series->Add(20 + s % 3, t0 + s * 1000LL, clRed);
    TChart* chart = form.Chart1;
    chart->replot(QCustomPlot::rpImmediateRefresh);
    const double x = chart->xAxis->coordToPixel(2.5);
    EXPECT_EQ(chart->GapNear(x), 3);
    EXPECT_EQ(chart->GapNear(chart->xAxis->coordToPixel(1.5)), -1);

    // Drawn: grey dashes down the column between the two points.
    const QImage image = chart->toPixmap().toImage();
    int grey = 0;
    for (int y = chart->axisRect()->top(); y < chart->axisRect()->bottom(); ++y) {
        const QRgb p = image.pixel(static_cast<int>(std::round(x)), y);
        grey += qRed(p) == 96 && qGreen(p) == 96 && qBlue(p) == 96;
    }
    EXPECT_GT(grey, chart->axisRect()->height() / 4);

    QTest::mouseMove(chart, QPoint(static_cast<int>(std::round(x)), chart->axisRect()->center().y()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text().toStdString(), "Nessun dato per 14 s\ndal " + DateTimeText(t0 + 2000) + "\nal " +
                                                  DateTimeText(t0 + 16000));
}

TEST_F(ChartReading, ADoubleClickOrVistaCompletaShowsAllPointsAndFollowsAgain) {
    TChart* chart = form.Chart1;
    for (int i = 0; i < 300; ++i) form.AddTemperaturePoint(20);
    for (const auto& back : std::initializer_list<std::function<void()>>{
             [&] { QTest::mouseDClick(chart, Qt::LeftButton, {}, chart->axisRect()->center()); },
             [&] { chart->ShowAllAction()->trigger(); }}) {
        chart->xAxis->setRange(50, 100);  // the user looks at older points
        form.AddTemperaturePoint(20);
        ASSERT_EQ(chart->Follow(), TChart::TFollow::None);
        back();
        EXPECT_EQ(chart->Follow(), TChart::TFollow::All);
        EXPECT_EQ(chart->xAxis->range().lower, 0);
        EXPECT_EQ(chart->xAxis->range().upper, chart->Series()->Count() - 1);
        form.AddTemperaturePoint(20);
        EXPECT_EQ(chart->xAxis->range().upper, chart->Series()->Count() - 1);
    }
    EXPECT_EQ(chart->PopupMenu()->actions().last()->text(), "Vista completa");
}

TEST_F(ChartReading, ABurstOfPointsIsRepaintedOnceItIsAllThere) {
    TChart* chart = form.Chart1;
    int replots = 0, shownCount = 0;
    QObject::connect(chart, &QCustomPlot::afterReplot, [&] {
        ++replots;
        shownCount = chart->Series()->Count();
    });
    QTest::qWait(300);  // the first paints of the window are over
    replots = 0;
    for (int i = 0; i < 500; ++i) form.AddTemperaturePoint(static_cast<float>(i % 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownCount == 500; }, 5000)) << "never repainted with every point";
    EXPECT_LE(replots, 2);
    // The terminal pane likewise shows what it was given, once.
    for (int i = 0; i < 200; ++i) form.memTerm->SetSelText("line\r");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return form.memTerm->document()->characterCount() - 1 == form.memTerm->GetTextLen(); }, 5000));
}

// A request's echo in green and the answer in blue are shown in one picture of
// the pane: the change of colour (which moves the caret's look) is not shown
// in a picture of its own before the text.
TEST_F(ChartReading, AnEchoAndItsAnswerArePaintedOnce) {
    // The pane holds the focus: its caret's blink is a paint of its own that
    // comes whatever the data does.
    QStyleHints* hints = QGuiApplication::styleHints();
    const int flash = hints->cursorFlashTime();
    hints->setCursorFlashTime(0);
    QTest::qWait(300);  // the first paints of the window are over
    EventCount paints(form.memTerm->viewport(), QEvent::Paint);
    for (int round = 0; round < 3; ++round) {
        paints.count = 0;
        // The request's echo, as the polling timer writes it, then the answer.
        form.memTerm->SetSelColor(form.TxColor);
        form.memTerm->LinesAdd("{F00RDD[", TRichEdit::TAwaits::Reply);
        Receive(kFrame);
        ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count > 0; }, 5000)) << "never shown";
        QTest::qWait(300);
        EXPECT_EQ(paints.count, 1) << "round " << round;
    }
    hints->setCursorFlashTime(flash);
}

// The answer is read a gather (50 ms) after the request's echo, which may be
// before the last half of the interval the echo started: the echo waits for
// it, and the two are shown, pane and charts, in the wake-up that reads the
// answer instead of in one of their own later.
TEST_F(ChartReading, AnAnswerIsShownWithItsEchoInTheTurnThatReadsIt) {
    TChart* chart = form.Chart1;
    int replots = 0;
    QObject::connect(chart, &QCustomPlot::afterReplot, [&] { ++replots; });
    const auto allIn = [&] { return form.memTerm->document()->characterCount() - 1 == form.memTerm->GetTextLen(); };
    // Turns of the event loop that wait for nothing: the picture's zero timer
    // and what it posts, well within an interval.
    const auto turns = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    QTest::qWait(300);  // the first paints of the window are over
    replots = 0;
    form.memTerm->SetSelColor(form.TxColor);
    form.memTerm->LinesAdd("{F00RDD[", TRichEdit::TAwaits::Reply);
    Receive(kFrame);
    turns();
    EXPECT_TRUE(allIn()) << "the echo and its answer still wait";
    EXPECT_EQ(replots, 1);
    EXPECT_EQ(chart->Series()->Count(), 1);

    // Text with no echo before it waits for the interval, as at the full line rate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return allIn(); }, 2000));
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    Receive(kFrame);
    turns();
    const bool shown = allIn();
    if (clock.elapsed() < PaintThrottle::kIntervalMs / 2) {
        EXPECT_FALSE(shown) << "shown before its interval was up";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return allIn(); }, 2000)) << "never shown";

    // A line added that is no request's echo awaits nothing: what follows it
    // waits for the interval too.
    QTest::qWait(300);
    clock.restart();
    form.memTerm->LinesAdd("una nota");
    Receive(kFrame);
    turns();
    const bool early = allIn();
    if (clock.elapsed() < PaintThrottle::kIntervalMs / 2) {
        EXPECT_FALSE(early) << "a plain line was taken for an echo";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return allIn(); }, 2000)) << "never shown";
}
