// The temperature and humidity charts of the real window, drawn offscreen.
#include <gtest/gtest.h>

#include "core/test_locale.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QCursor>
#include <QImage>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <ctime>
#include <set>
#include <string>

#include "core/time_label.h"
#include "support/modal.h"
#include "window/Unit1.h"

namespace {
class Charts : public ::testing::Test {
protected:
    void SetUp() override {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    }
    // The labels a point made now may carry: the clock may tick during the call.
    static bool IsCurrentTimeLabel(const std::string& label, std::time_t before, std::time_t after) {
        for (std::time_t t = before; t <= after; ++t)
            if (TimeOfDayLabel(t) == label) return true;
        return false;
    }
    static QImage Picture(TChart* chart) {
        chart->replot(QCustomPlot::rpImmediateRefresh);
        return chart->toPixmap(800, 200).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Pixels that are clearly red / clearly blue (the line's own colour).
    static int CountPixels(const QImage& image, QRgb colour) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                const int d = std::abs(qRed(p) - qRed(colour)) + std::abs(qGreen(p) - qGreen(colour)) +
                              std::abs(qBlue(p) - qBlue(colour));
                if (d < 90) ++count;
            }
        return count;
    }
    TForm1 form;
};
}  // namespace

TEST_F(Charts, StartWithTheirDesignSettings) {
    struct Expect {
        TChart* chart;
        double min, max;
        const char* title;
    };
    for (const Expect& e : {Expect{form.Chart1, -40, 60, "Temperature °C"},
                            Expect{form.Chart2, 0, 100, "Relative Umiditi %RH"}}) {
        EXPECT_FALSE(e.chart->LeftAxis().Automatic());
        EXPECT_EQ(e.chart->LeftAxis().Minimum(), e.min);
        EXPECT_EQ(e.chart->LeftAxis().Maximum(), e.max);
        EXPECT_EQ(e.chart->yAxis->label(), QString::fromUtf8(e.title));
        EXPECT_FALSE(e.chart->legend->visible());
        EXPECT_EQ(e.chart->Series()->Title, "DatiGrafico");
        EXPECT_EQ(e.chart->Series()->Count(), 0);
        EXPECT_TRUE(e.chart->interactions().testFlag(QCP::iRangeDrag));
        EXPECT_TRUE(e.chart->interactions().testFlag(QCP::iRangeZoom));
    }
    EXPECT_EQ(form.Series1, form.Chart1->Series());
    EXPECT_EQ(form.LineSeries1, form.Chart2->Series());
    // "#,##0.##": whole numbers without decimals, at most two decimals.
    Picture(form.Chart1);
    const QVector<QString> labels = form.Chart1->yAxis->tickVectorLabels();
    EXPECT_TRUE(labels.contains(QStringLiteral("-40")));
    EXPECT_TRUE(labels.contains(QStringLiteral("0")));
    EXPECT_TRUE(labels.contains(QStringLiteral("60")));
    form.Chart1->LeftAxis().SetMinMax(0.5, 1.75);
    Picture(form.Chart1);
    for (const QString& l : form.Chart1->yAxis->tickVectorLabels()) {
        const qsizetype point = l.indexOf(QLocale().decimalPoint());
        EXPECT_TRUE(point < 0 || l.size() - point - 1 <= 2) << l.toStdString();
    }
}

TEST_F(Charts, XCountsPointsFromZeroAfterEveryEmptyingWhateverTimePassed) {
    form.AddTemperaturePoint(1);
    form.AddTemperaturePoint(2);
    form.Series1->Clear();
    form.AddTemperaturePoint(10);
    QTest::qWait(1100);  // the clock moves on; X does not
    form.AddTemperaturePoint(11);
    form.AddTemperaturePoint(12);
    ASSERT_EQ(form.Series1->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(form.Series1->XValue(i), i);
        EXPECT_EQ(form.Series1->YValue(i), 10 + i);
    }
}

TEST_F(Charts, HumidityThenTemperatureEachLabelledWithTheCurrentTime) {
    const std::time_t before = std::time(nullptr);
    form.AddHumidityPoint(55);
    form.AddTemperaturePoint(21);
    // time() reads a coarse clock that may lag the one the points read by a tick.
    const std::time_t after = std::time(nullptr) + 1;
    ASSERT_EQ(form.LineSeries1->Count(), 1);
    ASSERT_EQ(form.Series1->Count(), 1);
    EXPECT_TRUE(IsCurrentTimeLabel(form.LineSeries1->Label(0), before, after)) << form.LineSeries1->Label(0);
    EXPECT_TRUE(IsCurrentTimeLabel(form.Series1->Label(0), before, after)) << form.Series1->Label(0);
    EXPECT_EQ(form.LineSeries1->YValue(0), 55);
    EXPECT_EQ(form.Series1->YValue(0), 21);
}

TEST_F(Charts, TemperatureIsDrawnRedAndHumidityBlue) {
    for (int i = 0; i < 20; ++i) {
        form.AddTemperaturePoint(i % 2 ? 10.f : 30.f);
        form.AddHumidityPoint(i % 2 ? 30.f : 70.f);
    }
    EXPECT_EQ(form.Series1->ValueColor(0), 0x0000FFu);
    EXPECT_EQ(form.LineSeries1->ValueColor(0), 0xFF0000u);
    const QImage temperature = Picture(form.Chart1);
    const QImage humidity = Picture(form.Chart2);
    EXPECT_GT(CountPixels(temperature, qRgb(255, 0, 0)), 200);
    EXPECT_EQ(CountPixels(temperature, qRgb(0, 0, 255)), 0);
    EXPECT_GT(CountPixels(humidity, qRgb(0, 0, 255)), 200);
    EXPECT_EQ(CountPixels(humidity, qRgb(255, 0, 0)), 0);
}

// What the window shows is the chart's kept picture; it must be the chart as
// drawn afresh, also after the chart was resized and drawn again with other points.
TEST_F(Charts, OnScreenAChartIsWhatItDrawsAfresh) {
    TChart* chart = form.Chart1;
    // Labels as text, as a picture has them, not from the screen's label cache.
    chart->setPlottingHint(QCP::phCacheLabels, false);
    const auto same = [chart](const char* when) {
        chart->replot(QCustomPlot::rpImmediateRefresh);
        const QImage shown = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage drawn = chart->toPixmap(chart->width(), chart->height()).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), drawn.size()) << when;
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) differing += shown.pixel(x, y) != drawn.pixel(x, y);
        EXPECT_EQ(differing, 0) << when;
    };
    for (int i = 0; i < 30; ++i) form.AddTemperaturePoint(i % 3 ? 15.f : 35.f);
    same("first points");
    chart->resize(chart->width() - 120, chart->height() + 40);
    for (int i = 0; i < 5; ++i) form.AddTemperaturePoint(-30.f);
    same("resized, more points");
}

// A picture that takes the value axis and its grid from the last one is
// exactly the picture drawn whole, whatever the points, the pointer, the
// view and the size.
TEST_F(Charts, APictureThatReusesTheValueAxisIsTheWholePictureExactly) {
    for (TChart* chart : {form.Chart1, form.Chart2}) {
        SCOPED_TRACE(chart == form.Chart1 ? "temperature" : "humidity");
        const auto compare = [chart](const char* when) {
            // Drawn whole once the look settles (a new range may move the
            // plot's edge, for its labels), then from the kept parts.
            chart->replot(QCustomPlot::rpImmediateRefresh);
            for (int i = 0; i < 4 && !chart->KeptPartsUsed(); ++i) chart->replot(QCustomPlot::rpImmediateRefresh);
            ASSERT_TRUE(chart->KeptPartsUsed()) << when << ": the kept parts were not used";
            const QImage reused = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
            chart->ForgetKeptParts();
            chart->replot(QCustomPlot::rpImmediateRefresh);
            ASSERT_FALSE(chart->KeptPartsUsed()) << when;
            const QImage whole = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(reused.size(), whole.size()) << when;
            int differing = 0;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x) differing += reused.pixel(x, y) != whole.pixel(x, y);
            EXPECT_EQ(differing, 0) << when;
        };
        const auto add = [&](float v) {
            if (chart == form.Chart1) form.AddTemperaturePoint(v);
            else form.AddHumidityPoint(v);
        };
        // Values on the grid lines, at the edges and beyond them.
        for (float v : {0.f, 20.f, -40.f, 60.f, 100.f, 85.f, -45.f, 40.f}) add(v);
        compare("a few points");
        for (int i = 0; i < 3000; ++i) add(static_cast<float>(20 + 30 * std::sin(i / 40.0)));
        compare("more points than pixel columns");
        chart->SetLimit(true, 50, true);
        compare("a limit crossed");
        QTest::mouseMove(chart, QPoint(chart->width() / 2, chart->height() / 2));
        compare("the pointer's mark");
        chart->yAxis->setRange(-10, 30);
        compare("the value axis zoomed");
        chart->resize(chart->width() - 150, chart->height() + 30);
        compare("resized");
    }
}

TEST_F(Charts, ValueLineAddsATemperaturePointOnlyWhenItStartsTheText) {
    struct Case {
        const char* text;
        bool charted;
        float value;
    };
    const Case cases[] = {
        {">23.5", true, 23.5f},
        {"> 23.5", true, 23.5f},
        {">23.5\r\n", true, 23.5f},
        {" >23.5", false, 0},
        {">abc", false, 0},
        {">", false, 0},
        {"", false, 0},
        {"24/10/2013  - 14:05:09 >23.5", false, 0},  // a stamped text
    };
    for (const Case& c : cases) {
        form.Series1->Clear();
        form.ParseValueLine(c.text);
        ASSERT_EQ(form.Series1->Count(), c.charted ? 1 : 0) << c.text;
        if (c.charted) {
            EXPECT_EQ(form.Series1->YValue(0), c.value) << c.text;
        }
        EXPECT_EQ(form.LineSeries1->Count(), 0);
    }
}

TEST_F(Charts, ValueLineSplitOverTwoChunksGivesItsFirstPart) {
    form.ParseValueLine(">2");
    form.ParseValueLine("3.5");
    ASSERT_EQ(form.Series1->Count(), 1);
    EXPECT_EQ(form.Series1->YValue(0), 2);
}

TEST_F(Charts, ValueLineIsReadWithAFullStopInAnyLocale) {
    // The toolkit adopts the user's locale; the value line does not follow it.
    REQUIRE_FRENCH_LOCALE(guard);
    form.ParseValueLine(">23.5");
    ASSERT_EQ(form.Series1->Count(), 1);
    EXPECT_EQ(form.Series1->YValue(0), 23.5);
}

TEST_F(Charts, ValuesOutsideTheRangeAreAppendedAndTheRangeStays) {
    form.AddTemperaturePoint(80);
    form.AddHumidityPoint(-5);
    ASSERT_EQ(form.Series1->Count(), 1);
    EXPECT_EQ(form.Series1->YValue(0), 80);
    EXPECT_EQ(form.Chart1->LeftAxis().Minimum(), -40);
    EXPECT_EQ(form.Chart1->LeftAxis().Maximum(), 60);
    ASSERT_EQ(form.LineSeries1->Count(), 1);
    EXPECT_EQ(form.Chart2->LeftAxis().Minimum(), 0);
    EXPECT_EQ(form.Chart2->LeftAxis().Maximum(), 100);
}

TEST_F(Charts, AFloatReachesTheChartAsTheDoubleOfTheSameValue) {
    form.AddHumidityPoint(45.6f);
    form.AddTemperaturePoint(45.6f);
    EXPECT_EQ(form.LineSeries1->YValue(0), static_cast<double>(45.6f));
    EXPECT_EQ(form.Series1->YValue(0), static_cast<double>(45.6f));
    EXPECT_NE(form.LineSeries1->YValue(0), 45.6);
}

TEST_F(Charts, ARangeTheUserMovedIsRestoredByTheNextPoint) {
    struct Case {
        TChart* chart;
        void (TForm1::*add)(float);
        double min, max;
    };
    for (const Case& c : {Case{form.Chart1, &TForm1::AddTemperaturePoint, -40, 60},
                          Case{form.Chart2, &TForm1::AddHumidityPoint, 0, 100}}) {
        for (const QCPRange& moved : {QCPRange(150, 250), QCPRange(-300, -200), QCPRange(10, 20)}) {
            c.chart->yAxis->setRange(moved);  // as a drag or a zoom leaves it
            const int before = c.chart->Series()->Count();
            (form.*c.add)(42);
            EXPECT_EQ(c.chart->Series()->Count(), before + 1) << moved.lower;
            EXPECT_EQ(c.chart->LeftAxis().Minimum(), c.min);
            EXPECT_EQ(c.chart->LeftAxis().Maximum(), c.max);
        }
    }
}

TEST_F(Charts, WheelZoomsAndTheBottomAxisFollowsUntilTheUserLooksBack) {
    TChart* chart = form.Chart1;
    for (int i = 0; i < 600; ++i) form.AddTemperaturePoint(20);
    EXPECT_EQ(chart->Follow(), TChart::TFollow::All);
    EXPECT_EQ(chart->xAxis->range().lower, 0);
    EXPECT_EQ(chart->xAxis->range().upper, 599);

    // A real wheel turn over the plot zooms in, towards the pointer at the right edge.
    const QPointF at(chart->axisRect()->right() - 1, chart->axisRect()->center().y());
    QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
    const QCPRange zoomed = chart->xAxis->range();
    ASSERT_LT(zoomed.size(), 599);
    EXPECT_NE(chart->LeftAxis().Maximum() - chart->LeftAxis().Minimum(), 100);  // both directions
    EXPECT_EQ(chart->Follow(), TChart::TFollow::Newest);

    // Newest in view: the view slides with new points at its width.
    form.AddTemperaturePoint(20);
    EXPECT_NEAR(chart->xAxis->range().size(), zoomed.size(), 1e-6);
    EXPECT_EQ(chart->xAxis->range().upper, chart->Series()->Count() - 1);  // newest at the edge
    EXPECT_EQ(chart->LeftAxis().Maximum() - chart->LeftAxis().Minimum(), 100);

    // Looking at older points: the view stays where the user put it.
    chart->xAxis->setRange(100, 200);
    form.AddTemperaturePoint(20);
    EXPECT_EQ(chart->Follow(), TChart::TFollow::None);
    EXPECT_EQ(chart->xAxis->range().lower, 100);
    EXPECT_EQ(chart->xAxis->range().upper, 200);

    // Zoomed out over all points: all of them again, and after an emptying too.
    chart->xAxis->setRange(-50, 700);
    form.AddTemperaturePoint(20);
    EXPECT_EQ(chart->xAxis->range().upper, chart->Series()->Count() - 1);
    chart->xAxis->setRange(100, 200);
    form.Series1->Clear();
    form.AddTemperaturePoint(20);
    form.AddTemperaturePoint(20);
    EXPECT_EQ(chart->Follow(), TChart::TFollow::All);
    EXPECT_EQ(chart->xAxis->range().lower, 0);
    EXPECT_EQ(chart->xAxis->range().upper, 1);
}

TEST_F(Charts, BottomAxisShowsPointLabelsAtWholeStepsWithoutOverlapAtAnySize) {
    TLineSeries* series = form.Series1;
    TChart* chart = form.Chart1;
    // Two points a second, so that a long series spans several days.
    const std::time_t start = 1700000000;
    const auto dayOf = [](ArrivalMs ms) {
        const std::time_t t = ms / 1000;
        std::tm local{};
        localtime_r(&t, &local);
        return local.tm_year * 400 + local.tm_yday;
    };
    for (int width : {745, 1600}) {  // the narrowest window, and a wide screen
        form.resize(width, 603);
        QApplication::processEvents();
        for (long n : {3L, 40L, 900L, 20000L, 300000L}) {
            series->Clear();
            for (long i = 0; i < n; ++i) series->Add(20, start * 1000LL + i * 500, clRed);
            for (QCPRange view : {QCPRange(0, n - 1.0), QCPRange(n * 0.3, n * 0.3 + 20), QCPRange(-5, n * 0.7)}) {
                chart->xAxis->setRange(view);
                chart->replot(QCustomPlot::rpImmediateRefresh);
                const QVector<double> ticks = chart->xAxis->tickVector();
                const QVector<QString> labels = chart->xAxis->tickVectorLabels();
                ASSERT_FALSE(ticks.isEmpty()) << width << " " << n << " " << view.lower;
                const QFontMetricsF metrics(chart->xAxis->tickLabelFont());
                const QRect area = chart->axisRect()->rect();
                for (qsizetype k = 0; k < ticks.size(); ++k) {
                    ASSERT_EQ(ticks[k], std::round(ticks[k]));
                    ASSERT_GE(ticks[k], 0);
                    ASSERT_LT(ticks[k], n);
                    // The time of day; under it the date on the first label and
                    // where a new day begins.
                    const QStringList lines = labels[k].split(QLatin1Char('\n'));
                    EXPECT_EQ(lines[0].toStdString(), series->Label(static_cast<int>(ticks[k])));
                    const bool newDay = k == 0 || dayOf(series->Time(static_cast<int>(ticks[k]))) !=
                                                      dayOf(series->Time(static_cast<int>(ticks[k - 1])));
                    EXPECT_EQ(lines.size(), newDay ? 2 : 1) << labels[k].toStdString();
                    // Each label lies wholly above the axis: it never reaches
                    // under the "-40" of the left axis nor past the right edge.
                    const double x = chart->xAxis->coordToPixel(ticks[k]);
                    const double half = metrics.horizontalAdvance(lines[0]) / 2;
                    EXPECT_GE(x - half, area.left()) << width << " " << n;
                    EXPECT_LE(x + half, area.right() + 1) << width << " " << n;
                    if (k == 0) continue;
                    // Centred labels: neighbours apart by at least one label's width.
                    EXPECT_GE(x - chart->xAxis->coordToPixel(ticks[k - 1]), metrics.horizontalAdvance(lines[0])) << n;
                }
            }
        }
    }
}

TEST_F(Charts, EverySpikeOfAWeekOfPointsIsDrawn) {
    // A week at one point a second, flat at 20 with one-point spikes to 55
    // and -35: each spike is far narrower than a pixel, and must still show.
    TLineSeries* series = form.Series1;
    const long n = 604800;
    const long up[] = {12345, 300001, 604000}, down[] = {77777, 450000};
    for (long i = 0; i < n; ++i) series->Add(20, 0, clRed);
    series->Clear();
    std::set<long> spikes(std::begin(up), std::end(up));
    spikes.insert(std::begin(down), std::end(down));
    for (long i = 0; i < n; ++i) {
        const bool isUp = std::find(std::begin(up), std::end(up), i) != std::end(up);
        const bool isDown = std::find(std::begin(down), std::end(down), i) != std::end(down);
        series->Add(isUp ? 55 : isDown ? -35 : 20, 0, clRed);
    }
    TChart* chart = form.Chart1;
    chart->resize(800, 200);
    const QImage image = Picture(chart);
    // Within a pixel of (x, y): the line is antialiased.
    const auto redAt = [&](double x, double y) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const QRgb p = image.pixel(static_cast<int>(x) + dx, static_cast<int>(std::lround(y)) + dy);
                if (qRed(p) > 200 && qGreen(p) < 120 && qBlue(p) < 120) return true;
            }
        return false;
    };
    for (long i : spikes) {
        const double x = chart->xAxis->coordToPixel(double(i));
        const double tip = chart->yAxis->coordToPixel(series->YValue(static_cast<int>(i)));
        const double halfway = chart->yAxis->coordToPixel((series->YValue(static_cast<int>(i)) + 20) / 2);
        EXPECT_TRUE(redAt(x, tip)) << "spike at " << i;
        EXPECT_TRUE(redAt(x, halfway)) << "spike at " << i;
    }
    // Nothing is drawn where no point lies: the line stays at 20 elsewhere.
    const double quiet = chart->yAxis->coordToPixel(40);
    int redColumns = 0;
    for (int x = chart->axisRect()->left() + 2; x < chart->axisRect()->right() - 2; ++x)
        redColumns += redAt(x, quiet) ? 1 : 0;
    EXPECT_LE(redColumns, 3 * 4);  // the three upward spikes, a pixel or so each
}

// "Valori": the corner of each chart gives the newest value and the figures
// of the points in view, and follows a zoom.
TEST_F(Charts, ValuesShowThePresentValueAndTheViewsFigures) {
    for (int i = 0; i < 10; ++i) form.AddTemperaturePoint(static_cast<float>(i));
    EXPECT_TRUE(form.Chart1->ValuesText().isEmpty()) << "shown before it was asked for";
    form.actValues->setChecked(true);
    const QString all = form.Chart1->ValuesText();
    EXPECT_TRUE(all.startsWith(QStringLiteral("Ultimo: 9 °C"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Min: 0 °C"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Media: 4.5 °C (10 punti)"))) << all.toStdString();
    form.Chart1->xAxis->setRange(2, 4);  // points 2, 3 and 4
    const QString zoomed = form.Chart1->ValuesText();
    EXPECT_TRUE(zoomed.contains(QStringLiteral("Max: 4 °C"))) << zoomed.toStdString();
    EXPECT_TRUE(zoomed.contains(QStringLiteral("Media: 3 °C (3 punti)"))) << zoomed.toStdString();
    // A stretch picked on the chart: its figures, said as the selection's.
    form.Chart1->Select(5, 8);
    const QString picked = form.Chart1->ValuesText();
    EXPECT_TRUE(picked.startsWith(QStringLiteral("Selezione dalle "))) << picked.toStdString();
    EXPECT_TRUE(picked.contains(QStringLiteral("Ultimo: 8 °C"))) << picked.toStdString();
    EXPECT_TRUE(picked.contains(QStringLiteral("Media: 6.5 °C (4 punti)"))) << picked.toStdString();
    form.Chart1->ClearSelection();
    EXPECT_EQ(form.Chart1->ValuesText(), zoomed);
    form.actValues->setChecked(false);
    EXPECT_TRUE(form.Chart1->ValuesText().isEmpty());
}

// The values' box stands where it hides no point in view: a line high up
// sends it down, a line low down keeps it up, a line on the right sends it left.
TEST_F(Charts, TheValuesBoxCoversNoPointInView) {
    form.resize(800, 600);
    form.show();
    form.actValues->setChecked(true);
    struct Case {
        const char* name;
        std::function<float(int)> value;  // of point i of 120
        bool right, top;                  // where the box belongs
    };
    const std::vector<Case> cases{
        {"a line at 21 °C, near the top-right box", [](int) { return 21.f; }, true, false},
        {"a line at 55 °C", [](int) { return 55.f; }, true, false},
        {"a line at -35 °C", [](int) { return -35.f; }, true, true},
        {"high and low on the right, low on the left",
         [](int i) { return i < 60 ? -20.f : (i % 2 == 0 ? 55.f : -35.f); }, false, true},
    };
    for (const Case& c : cases) {
        form.Series1->Clear();
        for (int i = 0; i < 120; ++i) form.AddTemperaturePoint(c.value(i));
        form.Chart1->ShowAll();
        form.Chart1->replot();
        const QRect box = form.Chart1->ValuesBox();
        ASSERT_FALSE(box.isEmpty()) << c.name;
        const QRect area = form.Chart1->axisRect()->rect();
        EXPECT_EQ(box.center().x() > area.center().x(), c.right) << c.name;
        EXPECT_EQ(box.center().y() < area.center().y(), c.top) << c.name;
        for (int i = 0; i < 120; ++i) {
            const QPointF at(form.Chart1->xAxis->coordToPixel(i),
                             form.Chart1->yAxis->coordToPixel(form.Series1->YValue(i)));
            EXPECT_FALSE(box.contains(at.toPoint())) << c.name << ": point " << i << " is under the box";
        }
    }
}

// With the same points, the two charts' plots start at the same x and their
// time labels fall at the same places, however wide one chart's value labels
// are; the labels sit on round seconds between jittered arrivals.
TEST_F(Charts, TheTwoChartsTimeLabelsLineUpOnRoundTimes) {
    const ArrivalMs start = 1700000000000 + 300;
    for (int i = 0; i < 300; ++i) {
        const ArrivalMs when = start + 1000LL * i + (i * 7919 % 7) * 100;
        form.Series1->Add(20, when, clRed, true);
        form.LineSeries1->Add(50, when, clBlue, true);
    }
    form.Chart1->LeftAxis().SetMinMax(-1000.25, 1000.25);  // "-1,000.25": much wider than "100"
    for (TChart* chart : {form.Chart1, form.Chart2}) chart->replot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Chart1->axisRect()->left() == form.Chart2->axisRect()->left(); },
                                5000))
        << form.Chart1->axisRect()->left() << " vs " << form.Chart2->axisRect()->left();
    form.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    form.Chart2->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_EQ(form.Chart1->axisRect()->width(), form.Chart2->axisRect()->width());
    const QVector<double> ticks = form.Chart1->xAxis->tickVector();
    ASSERT_GE(ticks.size(), 3);
    EXPECT_EQ(ticks, form.Chart2->xAxis->tickVector());
    EXPECT_EQ(form.Chart1->xAxis->tickVectorLabels(), form.Chart2->xAxis->tickVectorLabels());
    // Between points where the round second fell: not on the points' jittered times.
    int between = 0;
    for (double t : ticks) between += t != std::round(t) ? 1 : 0;
    EXPECT_GT(between, 0);
}

namespace {
// 100 temperature points a second apart; humidity from the tenth second on,
// so that the same time has another index on each chart.
constexpr ArrivalMs kPicked0 = 1765000000000;
void AddShiftedPairs(TForm1& form) {
    for (int i = 0; i < 100; ++i) {
        form.Series1->Add(20 + i % 7, kPicked0 + 1000LL * i, clRed, i >= 10);
        if (i >= 10) form.LineSeries1->Add(50, kPicked0 + 1000LL * i, clBlue, true);
    }
    for (TChart* chart : {form.Chart1, form.Chart2}) {
        chart->ShowAll();
        chart->replot();
    }
}
QPoint AtPoint(TChart* chart, double index) {
    return QPoint(static_cast<int>(std::lround(chart->xAxis->coordToPixel(index))), chart->axisRect()->center().y());
}
using Picked = std::optional<std::pair<int, int>>;
}  // namespace

// Shift+drag picks the points between press and release, on both charts by
// their times; a plain drag still moves the view and keeps what was picked;
// a plain click drops it.
TEST_F(Charts, AShiftDragPicksAStretchOnBothChartsAndAPlainClickDropsIt) {
    AddShiftedPairs(form);
    const struct {
        const char* name;
        double from, to;
        Picked temperature, humidity;
    } cases[] = {
        {"left to right", 20, 40, std::pair(20, 40), std::pair(10, 30)},
        {"right to left", 70, 30, std::pair(30, 70), std::pair(20, 60)},
        {"out beyond the plot's right edge", 90, 160, std::pair(90, 99), std::pair(80, 89)},
        {"before humidity began", 2, 6, std::pair(2, 6), std::nullopt},
    };
    for (const auto& c : cases) {
        TChart* chart = form.Chart1;
        QTest::mousePress(chart, Qt::LeftButton, Qt::ShiftModifier, AtPoint(chart, c.from));
        QTest::mouseMove(chart, AtPoint(chart, (c.from + c.to) / 2));
        QTest::mouseMove(chart, AtPoint(chart, c.to));
        QTest::mouseRelease(chart, Qt::LeftButton, Qt::ShiftModifier, AtPoint(chart, c.to));
        EXPECT_EQ(form.Chart1->Selection(), c.temperature) << c.name;
        EXPECT_EQ(form.Chart2->Selection(), c.humidity) << c.name;
        EXPECT_EQ(form.Chart1->xAxis->range().lower, 0) << c.name << ": picking moved the view";
    }
    // A plain drag moves the view; the stretch stays picked.
    QTest::mousePress(form.Chart1, Qt::LeftButton, {}, AtPoint(form.Chart1, 50));
    QTest::mouseMove(form.Chart1, AtPoint(form.Chart1, 30));
    QTest::mouseRelease(form.Chart1, Qt::LeftButton, {}, AtPoint(form.Chart1, 30));
    EXPECT_GT(form.Chart1->xAxis->range().lower, 5) << "a plain drag no longer moves the view";
    EXPECT_EQ(form.Chart1->Selection(), Picked(std::pair(2, 6)));
    // A plain click, on either chart, drops it from both.
    QTest::mouseClick(form.Chart2, Qt::LeftButton, {}, form.Chart2->axisRect()->center());
    EXPECT_EQ(form.Chart1->Selection(), std::nullopt);
    EXPECT_EQ(form.Chart2->Selection(), std::nullopt);
}

// Shift+arrows with the pointer over a chart pick from the point under it, a
// point at a time (a tenth of the view with Ctrl), even while the terminal
// pane holds the focus; Esc drops the stretch. With the pointer elsewhere the
// keys are the pane's.
TEST_F(Charts, ShiftArrowsOverAChartPickPointByPointWhateverHoldsTheFocus) {
    AddShiftedPairs(form);
    form.activateWindow();
    form.memTerm->setFocus();
    const QPoint over70 = AtPoint(form.Chart1, 70);
    QCursor::setPos(form.Chart1->mapToGlobal(over70));
    ASSERT_TRUE(form.Chart1->rect().contains(form.Chart1->mapFromGlobal(QCursor::pos())))
        << "the pointer cannot be placed on this platform";
    QTest::mouseMove(form.Chart1, over70);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Chart1->HoverIndex() == 70; }, 5000)) << form.Chart1->HoverIndex();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Picked expected;
    } steps[] = {
        {Qt::Key_Left, Qt::ShiftModifier, std::pair(69, 70)},
        {Qt::Key_Left, Qt::ShiftModifier, std::pair(68, 70)},
        {Qt::Key_Right, Qt::ShiftModifier, std::pair(69, 70)},
        {Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier, std::pair(59, 70)},
        {Qt::Key_Right, Qt::ShiftModifier, std::pair(60, 70)},
        {Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier, std::pair(70, 70)},
        {Qt::Key_Right, Qt::ShiftModifier, std::pair(70, 71)},
        {Qt::Key_Escape, Qt::NoModifier, std::nullopt},
    };
    for (const auto& s : steps) {
        QTest::keyClick(form.memTerm, s.key, s.modifiers);
        EXPECT_EQ(form.Chart1->Selection(), s.expected) << "after key " << s.key << " " << s.modifiers;
    }
    QTest::keyClick(form.memTerm, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(form.Chart2->Selection(), Picked(std::pair(59, 60))) << "not picked on the humidity chart too";

    // The moving end stays in view: stepping past the view's left edge slides it.
    form.Chart1->xAxis->setRange(60, 99);
    for (int i = 0; i < 45; ++i) QTest::keyClick(form.memTerm, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(form.Chart1->Selection(), Picked(std::pair(24, 70)));
    EXPECT_LE(form.Chart1->xAxis->range().lower, 24);

    QCursor::setPos(form.memTerm->mapToGlobal(form.memTerm->rect().center()));
    QTest::keyClick(form.memTerm, Qt::Key_Escape);
    EXPECT_EQ(form.Chart1->Selection(), Picked(std::pair(24, 70))) << "Esc away from the charts dropped the stretch";
    QTest::keyClick(form.memTerm, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(form.Chart1->Selection(), Picked(std::pair(24, 70))) << "the pane's keys were taken by a chart";
}
