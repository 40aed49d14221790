// "Apri registrazione…": a recording opened again in a viewer window beside
// the live one, with the same points; what is not ours is skipped and said.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/alarms.h"
#include "core/csv.h"
#include "core/reading.h"
#include "core/recording_reader.h"
#include "serial/link_support.h"
#include "support/modal.h"
#include "window/Unit1.h"
#include "window/chart_actions.h"
#include "window/viewer.h"

namespace {
std::string Frame(double rh, double t) {
    char text[64];
    std::snprintf(text, sizeof text, "{F00RDD!001 %06.2f %%RH 000 T %+06.2f oC 000 ?\r", rh, t);
    return text;
}

class Viewer : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("OSTREL_LOG"); }
    void Receive(TForm1& form, const std::string& bytes) {
        form.cpdrvReceiveData(nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    TViewer* Open(TForm1& form, const std::string& path) {
        form.ChooseOpenFile = [path](const std::string&) { return path; };
        TViewer* viewer = form.OpenRecordingClick(nullptr);
        EXPECT_NE(viewer, nullptr);
        if (viewer != nullptr) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->Loaded(); }, 20000));
        }
        return viewer;
    }
    TempDir dir;
};
}  // namespace

TEST_F(Viewer, ARecordingOpensWithTheLiveChartsPointsAndTheLiveWindowGoesOn) {
    setenv("OSTREL_LOG", (dir / "log.csv").c_str(), 1);
    TForm1 form;
    form.show();
    for (int i = 0; i < 40; ++i) Receive(form, Frame(40 + i * 0.25, 20 + (i % 9) * 0.5));
    Receive(form, ">23.5\r");  // a value line: a temperature without its humidity
    ModalWatcher boxes;
    TViewer* viewer = Open(form, dir / "log.csv");
    ASSERT_NE(viewer, nullptr);
    for (const auto& [live, seen] : {std::pair{form.Series1, viewer->Chart1->Series()},
                                     std::pair{form.LineSeries1, viewer->Chart2->Series()}}) {
        ASSERT_EQ(seen->Count(), live->Count());
        for (int i = 0; i < live->Count(); ++i) {
            EXPECT_EQ(seen->YValue(i), live->YValue(i)) << i;
            EXPECT_EQ(seen->Data().Paired(i), live->Data().Paired(i)) << i;
            EXPECT_EQ(seen->Time(i) / 1000, live->Time(i) / 1000) << "the file keeps whole seconds";
        }
    }
    EXPECT_TRUE(viewer->windowTitle().startsWith(QStringLiteral("log.csv - dal "))) << viewer->windowTitle().toStdString();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(boxes.Boxes().empty()) << "a file of ours says nothing";
    // The readout works in the viewer as in the live window.
    EXPECT_NE(viewer->Chart1->OnPointText(0).find("Umidità: 40 %RH"), std::string::npos) << viewer->Chart1->OnPointText(0);

    // Exported from the viewer, the file holds what an export from the live
    // window holds, line for line.
    for (TChartActions* actions : {form.Actions, viewer->Actions}) {
        actions->ExportCsv(dir / (actions == form.Actions ? "live.csv" : "viewer.csv"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return actions->ExportDone(); }, 20000));
    }
    EXPECT_EQ(ReadFile(dir / "viewer.csv"), ReadFile(dir / "live.csv"));
    EXPECT_GT(ReadFile(dir / "viewer.csv").size(), 41u * 20);
    // Its menus offer the same export, images and report.
    QStringList items;
    for (QAction* a : viewer->Chart2->PopupMenu()->actions())
        if (!a->isSeparator()) items << a->text();
    for (const char* item : {"Esporta dati (CSV)…", "Salva immagine…", "Rapporto PDF…", "Stampa…", "Valori", "Allarmi…"})
        EXPECT_TRUE(items.contains(QString::fromUtf8(item))) << item << " missing from the viewer's menu";

    Receive(form, Frame(50, 25));
    EXPECT_EQ(form.Series1->Count(), viewer->Chart1->Series()->Count() + 1) << "the viewer is not the live chart";
    viewer->close();
}

TEST_F(Viewer, BadLinesAreSkippedAndSaidWithTheFirstOnesNumber) {
    const std::string path = dir / "mixed.csv";
    std::ofstream(path) << "data_ora,temperatura_C\r\n"  // not our header: no fault in itself
                           "2026-12-11T14:03:07+01:00,21.5,45\r\n"
                           "2026-12-11T14:03:08+01:00;21,5;45\r\n"
                           "2026-12-11T14:03:09+01:00,22,46\r\n"
                           "garbage\r\n";
    TForm1 form;
    ModalWatcher boxes;
    TViewer* viewer = Open(form, path);
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 5000));
    const QString text = boxes.Boxes()[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("3 righe"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("la prima è la riga 1"))) << text.toStdString();
    EXPECT_EQ(viewer->Chart1->Series()->Count(), 2) << "the good lines load";
    // What the viewer says stands over the viewer, not over the live window.
    EXPECT_EQ(boxes.Boxes()[0].owner, viewer);
    viewer->Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) {
        return dir / "viewer.png";
    };
    viewer->Actions->SaveImageClick(viewer->Chart1);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[1].owner, viewer);
    viewer->close();
}

// A file is drawn on time: an outage keeps its width, the pointer anywhere
// in it says so, the labels fall on round times, and the live window's axis
// stays one step a point.
TEST_F(Viewer, AnOutageKeepsItsWidthOnTheTimeAxis) {
    const std::string path = dir / "outage.csv";
    {
        std::ofstream out(path);
        // 10:00:00 to 10:10:00 every 10 s, nothing for half an hour, then 10:40:00 to 10:50:00.
        for (int s = 0; s <= 3000; s += 10) {
            if (s > 600 && s < 2400) continue;
            char line[64];
            std::snprintf(line, sizeof line, "2026-12-11T10:%02d:%02d+01:00,21.5,45\r\n", s / 60, s % 60);
            out << line;
        }
    }
    TForm1 form;
    TViewer* viewer = Open(form, path);
    ASSERT_NE(viewer, nullptr);
    viewer->resize(900, 600);
    viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    EXPECT_FALSE(form.Chart1->TimeAxis()) << "the live window keeps its axis";
    TChart* chart = viewer->Chart1;
    ASSERT_TRUE(chart->TimeAxis());
    chart->replot();
    const TPointAxis axis(chart->xAxis, *chart->Series());
    const int before = 60, after = 61;  // 10:10:00 and 10:40:00
    ASSERT_EQ(chart->Series()->Time(after) - chart->Series()->Time(before), 1800000);
    const double step = axis.PixelOf(1) - axis.PixelOf(0);
    const double gap = axis.PixelOf(after) - axis.PixelOf(before);
    EXPECT_NEAR(gap / step, 180, 0.5) << "half an hour is 180 steps of 10 s wide";
    EXPECT_GT(gap, chart->axisRect()->width() / 2.0) << "the outage takes most of the plot";
    // Anywhere in the outage, clear of its mark, the pointer finds it; on a point, the point.
    const double inside = axis.PixelOf(before) + gap / 4;
    EXPECT_EQ(chart->GapNear(inside), after);
    EXPECT_EQ(chart->GapNear(axis.PixelOf(30)), -1);
    EXPECT_EQ(std::lround(axis.IndexAt(axis.PixelOf(30))), 30);
    // The line is drawn where the axis puts its points, whatever the width
    // (times of 1.8e9 s leave a pixel map no precision to lose): it starts
    // again at the first point after the outage.
    for (const int width : {700, 903, 1111, 1400}) {
        viewer->resize(width, 600);
        QApplication::processEvents();
        chart->replot();
        const QImage picture = chart->grab().toImage();
        const TPointAxis at(chart->xAxis, *chart->Series());
        const int y0 = chart->axisRect()->top() + 2, y1 = chart->axisRect()->bottom() - 2;
        int first = -1;
        for (int x = static_cast<int>(at.PixelOf(before)) + 3; x < picture.width() && first < 0; ++x)
            for (int y = y0; y < y1; ++y) {
                const QColor c = picture.pixelColor(x * picture.width() / chart->width(), y * picture.height() / chart->height());
                if (c.red() > 180 && c.green() < 120 && c.blue() < 120) {
                    first = x;
                    break;
                }
            }
        EXPECT_NEAR(first, at.PixelOf(after), 2) << "at " << width << " px wide";
    }
    viewer->resize(900, 600);
    QApplication::processEvents();
    // The labels are round times where they stand.
    QVector<double> ticks;
    QVector<QString> labels;
    chart->xAxis->ticker()->generate(chart->xAxis->range(), QLocale(), QLatin1Char('g'), 6, ticks, nullptr, &labels);
    ASSERT_GE(ticks.size(), 3);
    for (int k = 0; k < ticks.size(); ++k) {
        const auto ms = static_cast<std::int64_t>(std::llround(ticks[k] * 1000));
        EXPECT_EQ(ms % 300000, 0) << labels[k].toStdString() << ": on a round five minutes at least";
    }
    viewer->close();
}

// The viewer opens beside its owner (or clear of its top), wholly on the owner's screen, wherever the
// owner stands.
TEST_F(Viewer, OpensInsideTheOwnersScreen) {
    const std::string path = dir / "one.csv";
    std::ofstream(path) << "2026-12-11T14:03:07+01:00,21.5,45\r\n";
    TForm1 form;
    form.show();
    const QRect area = form.screen()->availableGeometry();
    for (const QPoint corner : {area.topLeft(), area.bottomRight() - QPoint(form.width() / 3, form.height() / 3)}) {
        form.move(corner);
        TViewer* viewer = Open(form, path);
        ASSERT_NE(viewer, nullptr);
        viewer->show();
        EXPECT_TRUE(area.contains(viewer->frameGeometry()))
            << "at " << viewer->frameGeometry().x() << "," << viewer->frameGeometry().y() << " "
            << viewer->frameGeometry().width() << "x" << viewer->frameGeometry().height() << " on "
            << area.width() << "x" << area.height();
        // Beside the live window, or cascaded below its top: never straight over it.
        const QRect live = form.frameGeometry(), opened = viewer->frameGeometry();
        EXPECT_TRUE(!opened.intersects(live) || opened.top() >= live.top() + 32)
            << "the viewer hides the live window's top: " << opened.x() << "," << opened.y() << " over " << live.x()
            << "," << live.y();
        viewer->close();
    }
}

// A recording with alarm event lines, written as the window writes them:
// the viewer draws each limit crossed and marks the points from each alarm
// to its end, or to the file's end for one still open.
TEST_F(Viewer, TheFilesAlarmsAreShownAsLimitsAndMarkedStretches) {
    const std::string path = dir / "alarms.csv";
    std::string error;
    AlarmWatch watch;
    // The temperature's alarm delayed by a second: each is raised at its
    // second value beyond, and its line says the excursion began a second before.
    watch.SetLimits(*ParseAlarmLimits("T>30@1s,RH<20", error));
    const double temperatures[] = {25, 31, 32, 29, 25, 31, 33};
    const double humidities[] = {45, 45, 15, 15, 45, 45, 45};
    std::string file = CsvHeader();
    const std::int64_t start = 1765461787000;  // whole seconds, as the file keeps them
    for (int i = 0; i < 7; ++i) {
        Reading r;
        r.when = start + i * 1000;
        r.temperature = static_cast<float>(temperatures[i]);
        r.humidity = static_cast<float>(humidities[i]);
        file += CsvLine(r);
        for (const auto& e : {watch.Temperature(temperatures[i], r.when), watch.Humidity(humidities[i], r.when)})
            if (e) file += AlarmEventLine(*e);
    }
    file += "\"# allarme 2025-12-11T14:03:20+00:00: Nessuna risposta da 31 s (limite 30 s)\"\r\n";
    std::ofstream(path) << file;
    TForm1 form;
    ModalWatcher boxes;
    TViewer* viewer = Open(form, path);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->Chart1->Limit(true), 30.0);
    EXPECT_FALSE(viewer->Chart1->Limit(false)) << "no low temperature limit was crossed";
    EXPECT_EQ(viewer->Chart2->Limit(false), 20.0);
    const auto stretches = [](const TChart* chart) {
        std::vector<std::pair<int, int>> spans;
        for (const auto& s : chart->MarkedStretches()) spans.emplace_back(s.first, s.last);
        return spans;
    };
    EXPECT_EQ(stretches(viewer->Chart1), (std::vector<std::pair<int, int>>{{1, 2}, {5, 6}}))
        << "31 and 32 until 29 came back inside; 31 and 33 until the file's end, each from its first value beyond";
    EXPECT_EQ(stretches(viewer->Chart2), (std::vector<std::pair<int, int>>{{2, 3}}));
    EXPECT_TRUE(boxes.Boxes().empty()) << "the event lines are no faults";
    viewer->close();
}

// More alarm lines than the viewer keeps: the newest are drawn, and the box
// says how many of the oldest are not.
TEST_F(Viewer, AlarmLinesBeyondThoseKeptAreCountedInTheBox) {
    const std::string path = dir / "many-alarms.csv";
    {
        std::ofstream out(path);
        out << CsvHeader();
        Reading r;
        r.when = 1765461787000;
        r.temperature = 31.0f;
        r.humidity = 45.0f;
        out << CsvLine(r);
        AlarmEvent e;
        e.side = AlarmSide::Above;
        e.value = 31;
        e.limit = 30;
        for (std::size_t i = 0; i < RecordingReader::kAlarmNotes + 20000; ++i) {
            e.side = i % 2 == 0 ? AlarmSide::Above : AlarmSide::Inside;
            e.was = i % 2 == 0 ? AlarmSide::Inside : AlarmSide::Above;
            e.when = r.when + static_cast<std::int64_t>(i);
            out << AlarmEventLine(e);
        }
    }
    TForm1 form;
    ModalWatcher boxes;
    TViewer* viewer = Open(form, path);
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 10000));
    const QString text = boxes.Boxes()[0].text;
    EXPECT_TRUE(text.contains(QStringLiteral("le 20000 più vecchie non sono mostrate"))) << text.toStdString();
    EXPECT_EQ(viewer->Chart1->Limit(true), 30.0);
    viewer->close();
}

TEST_F(Viewer, AFileThatCannotBeReadIsSaidAndTheViewerCloses) {
    for (const std::string& path : {dir / "missing.csv", dir / ""}) {
        TForm1 form;
        ModalWatcher boxes;
        QPointer<TViewer> viewer = Open(form, path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 5000)) << path;
        EXPECT_TRUE(boxes.Boxes()[0].text.startsWith(QStringLiteral("Impossibile leggere il file")))
            << boxes.Boxes()[0].text.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.isNull(); }, 5000)) << "the empty viewer stayed";
    }
}

TEST_F(Viewer, ALongFileIsReadBesideTheWindow) {
    const std::string path = dir / "long.csv";
    {
        std::ofstream out(path);
        out << "data_ora,temperatura_C,umidita_RH\r\n";
        char line[64];
        for (int i = 0; i < 300000; ++i) {
            std::snprintf(line, sizeof line, "2026-12-%02dT%02d:%02d:%02d+01:00,%.2f,%.2f\r\n", 1 + i / 86400,
                          i / 3600 % 24, i / 60 % 60, i % 60, 20 + (i % 100) / 10.0, 40 + (i % 50) / 5.0);
            out << line;
        }
    }
    TForm1 form;
    form.ChooseOpenFile = [path](const std::string&) { return path; };
    TViewer* viewer = form.OpenRecordingClick(nullptr);
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE(viewer->Loaded()) << "the window waited for the file";
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->Loaded(); }, 60000));
    EXPECT_EQ(viewer->Chart2->Series()->Count(), 300000);
    viewer->close();
}

// A recording's seals as the viewer reads it: "integra" in the title and the
// report; an edit makes it "alterata", with a box and the report saying from
// which line; a file that never had seals (an export) says so in its title
// only.
TEST_F(Viewer, TheTitleTheBoxAndTheReportSayWhatTheSealsSay) {
    setenv("OSTREL_LOG", (dir / "log.csv").c_str(), 1);
    {
        TForm1 recording;
        for (int i = 0; i < 20; ++i) Receive(recording, Frame(40 + i * 0.25, 20 + (i % 9) * 0.5));
        recording.Actions->ExportCsv(dir / "export.csv");
        ASSERT_TRUE(QTest::qWaitFor([&] { return recording.Actions->ExportDone(); }, 20000));
    }
    unsetenv("OSTREL_LOG");
    std::string text = ReadFile(dir / "log.csv");
    text.replace(text.find(",21.5,"), 6, ",21.6,");
    std::ofstream(dir / "edited.csv", std::ios::binary) << text;

    TForm1 form;
    const struct {
        const char* file;
        const char* title;
        const char* integrity;
        bool box;
    } cases[] = {
        {"log.csv", " - integra", "Registrazione integra: 24 righe, sigillata fino alla riga 24", false},
        {"edited.csv", " - alterata", "Registrazione alterata dalla riga 1 (", true},
        {"export.csv", " - non sigillata", "Registrazione non sigillata dalla riga 1", false},
    };
    for (const auto& c : cases) {
        ModalWatcher boxes;
        TViewer* viewer = Open(form, dir / c.file);
        ASSERT_NE(viewer, nullptr);
        EXPECT_TRUE(viewer->windowTitle().endsWith(QString::fromUtf8(c.title))) << viewer->windowTitle().toStdString();
        EXPECT_EQ(viewer->Integrity().rfind(c.integrity, 0), 0u) << viewer->Integrity();
        EXPECT_EQ(viewer->Actions->ReportIntegrity(), viewer->Integrity());
        QTest::qWait(50);  // a box comes from the event loop
        EXPECT_EQ(!boxes.Boxes().empty(), c.box) << c.file;
        if (c.box) {
            EXPECT_TRUE(boxes.Boxes()[0].text.contains(QString::fromStdString(viewer->Integrity())))
                << boxes.Boxes()[0].text.toStdString();
        }
        viewer->close();
    }
}

// Limits given now to a file that has none: its crossings are marked as the
// live window would have raised them (with the delay's true start), and the
// report counts them and says the limits came afterwards, not from the file.
TEST_F(Viewer, LimitsGivenNowMarkTheFilesCrossingsAndTheReportSaysSo) {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "SKIPPED LOUDLY: pdftotext (poppler-utils) missing, the PDF cannot be read back";
    const std::string path = dir / "plain.csv";
    {
        std::ofstream out(path);
        const double t[] = {25, 31, 32, 33, 29, 25, 31, 25};
        for (int i = 0; i < 8; ++i) out << "2026-12-11T14:03:0" << i << "+01:00," << t[i] << ",45\r\n";
    }
    TForm1 form;
    TViewer* viewer = Open(form, path);
    ASSERT_NE(viewer, nullptr);
    viewer->AskAlarmLimits = [](const AlarmLimits&) {
        std::string error;
        return ParseAlarmLimits("T>30@1s", error);
    };
    viewer->AlarmsClick();
    // 31 at 1 s, still beyond at 2 s: raised then, from 1 s; back at 29 (4 s).
    // The lone 31 at 6 s lasts no second: no alarm.
    const auto& marked = viewer->Chart1->MarkedStretches();
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0].first, 1);
    EXPECT_EQ(marked[0].last, 3);
    EXPECT_EQ(viewer->Chart1->Limit(true), 30.0);
    viewer->Actions->ChooseOutput = [](TChartActions::TAsk, const TChartActions::TSpans& spans, const std::string&) {
        return std::optional<TChartActions::TChoice>(TChartActions::TChoice{spans.all, false, "Dopo"});
    };
    viewer->Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) {
        return dir / "dopo.pdf";
    };
    ModalWatcher boxes;
    viewer->Actions->ReportClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 20000));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QString::fromStdString(dir / "dopo.pdf"), QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const std::string pdf = text.readAllStandardOutput().toStdString();
    for (const char* line : {"Limiti applicati ora, non dalla registrazione: T>30 (isteresi 0.5 °C, ritardo 1 s)",
                             "Oltre il limite T>30: 3 s in 1 allarme"})
        EXPECT_NE(pdf.find(line), std::string::npos) << "missing: " << line << "\n" << pdf;
    viewer->close();
}
