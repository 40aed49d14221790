// "Rapporto PDF…" and "Stampa…": one A4 page with the title, the span, both
// charts and the figures of the chosen points, read back with poppler's tools.
#include <gtest/gtest.h>

#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QPrinterInfo>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/alarms.h"
#include "core/civil_time.h"
#include "core/time_label.h"
#include "serial/link_support.h"
#include "support/modal.h"
#include "window/Unit1.h"
#include "window/chart_actions.h"

namespace {
using TChoice = TChartActions::TChoice;
using TAsk = TChartActions::TAsk;

// What a tool prints; empty when it fails.
std::string Output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput().toStdString();
}

bool Matches(const std::string& text, const char* pattern) {
    return QRegularExpression(QString::fromUtf8(pattern)).match(QString::fromStdString(text)).hasMatch();
}

#define REQUIRE_POPPLER()                                                                              \
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty() ||                       \
        QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())                           \
    GTEST_SKIP() << "SKIPPED LOUDLY: pdftotext/pdfinfo (poppler-utils) missing, the PDF cannot be read back"

class Report : public ::testing::Test {
protected:
    // 100 points a second apart, a minute's gap before point 20; the
    // temperature is the point's index, the humidity 50 + index / 10.
    void Fill(TForm1& form) {
        for (TLineSeries* s : {form.Series1, form.LineSeries1}) s->SetGapThreshold(5000);
        for (int i = 0; i < 100; ++i) {
            form.Series1->Add(i, Time(i), clRed, true);
            form.LineSeries1->Add(50 + i / 10.0, Time(i), clBlue, true);
        }
    }
    static ArrivalMs Time(int i) { return t0 + 1000LL * i + (i >= 20 ? 60000 : 0); }
    // Points 10 to 29, the gap among them.
    void ChooseSpan(TForm1& form, const std::string& title) {
        form.Actions->ChooseOutput = [title, this](TAsk, const TChartActions::TSpans&, const std::string& proposed) {
            proposedTitle = proposed;
            return std::optional<TChoice>(TChoice{{Time(10), Time(29)}, false, title});
        };
    }
    static constexpr ArrivalMs t0 = 1765000000000;
    std::string proposedTitle;
    TempDir dir;
};
}  // namespace

TEST_F(Report, APdfReportIsOneA4PageWithTheSpansFigures) {
    REQUIRE_POPPLER();
    TForm1 form;
    form.show();
    Fill(form);
    ChooseSpan(form, "Cella frigorifera 3");
    const std::string path = dir / "rapporto.pdf";
    std::string filter;
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string& f, bool) {
        filter = f;
        return path;
    };
    ModalWatcher boxes;
    form.Actions->ReportClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 20000));
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QString::fromStdString(path))) << boxes.Boxes()[0].text.toStdString();
    EXPECT_NE(filter.find("*.pdf"), std::string::npos);
    EXPECT_EQ(proposedTitle, "Ostrel demo - COM1") << "the port chosen, not connected: no device";

    const std::string info = Output(QStringLiteral("pdfinfo"), {QString::fromStdString(path)});
    EXPECT_TRUE(Matches(info, "\nPages: +1\n")) << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
    const std::string text = Output(QStringLiteral("pdftotext"), {QString::fromStdString(path), QStringLiteral("-")});
    const std::vector<std::string> expected = {
        "Cella frigorifera 3", "Misure dal " + DateTimeText(Time(10)) + " al " + DateTimeText(Time(29)),
        "Temperatura", "Umidità relativa", "Interruzioni",
        "10 °C", DateTimeText(Time(10)), "29 °C", "19.5 °C",  // the span's min, its time, max, mean
        "51 %RH", "52.9 %RH", "Rapporto creato il",
        // The span's MKT: 10..29 °C a second apart, the minute's gap weighing
        // nothing (21.1716 by the formula summed apart).
        "Temperatura cinetica media (MKT, ΔH 83.144 kJ/mol): 21.17 °C",
        "Strumento: porta COM1, una richiesta ogni 1 s; Ostrel demo ", "Limiti: nessuno", "Giorno per giorno",
        "Verificato da", "Firma", "pagina 1 di 1"};
    for (const std::string& line : expected) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
    }
    // The axes named in Italian in the report; the window's charts keep their titles.
    EXPECT_NE(text.find("Temperatura (°C)"), std::string::npos) << text;
    EXPECT_NE(text.find("Umidità relativa (%RH)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Temperature"), std::string::npos) << text;
    EXPECT_TRUE(form.Chart1->yAxis->label().startsWith(QStringLiteral("Temperature"))) << form.Chart1->yAxis->label().toStdString();
    // Points of the span outside: the whole run's minimum is not there.
    EXPECT_EQ(text.find("\n0 °C\n"), std::string::npos) << text;
    // The counts: twenty points and the one gap, for each quantity.
    EXPECT_NE(text.find("20\n"), std::string::npos) << text;
    EXPECT_NE(text.find("1\n"), std::string::npos) << text;
}

// Printing takes the same page: here the printer writes a PDF file.
TEST_F(Report, PrintingPaintsTheSamePage) {
    REQUIRE_POPPLER();
    TForm1 form;
    Fill(form);
    ChooseSpan(form, "Stampa di prova");
    const std::string path = dir / "stampa.pdf";
    int asked = 0;
    form.Actions->ChoosePrinter = [&](QPrinter& printer) {
        ++asked;
        EXPECT_EQ(printer.pageLayout().pageSize().id(), QPageSize::A4);
        EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(path));
        return true;
    };
    ModalWatcher boxes;
    form.Actions->PrintClick();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(boxes.Boxes().empty());
    const std::string info = Output(QStringLiteral("pdfinfo"), {QString::fromStdString(path)});
    EXPECT_TRUE(Matches(info, "\nPages: +1\n")) << info;
    const std::string text = Output(QStringLiteral("pdftotext"), {QString::fromStdString(path), QStringLiteral("-")});
    EXPECT_NE(text.find("Stampa di prova"), std::string::npos) << text;
    EXPECT_NE(text.find("29 °C"), std::string::npos) << text;
    // The time axis is labelled though the window was never shown: its first
    // label is a time of day over the date.
    EXPECT_TRUE(Matches(text, "[0-9]{2}:[0-9]{2}:[0-9]{2}\n[0-9]{2}/[0-9]{2}\n")) << text;

    // Cancelled at the printer's dialog: nothing printed, nothing said.
    std::filesystem::remove(path);
    form.Actions->ChoosePrinter = [&](QPrinter&) { return false; };
    form.Actions->PrintClick();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A title longer than the line, one word or many, wraps inside the page.
TEST_F(Report, ALongTitleWrapsInsideThePage) {
    REQUIRE_POPPLER();
    for (const std::string& title : {std::string(120, 'W'), "Cella " + std::string(40, 'X') + " lato " + std::string(80, 'Y')}) {
        TForm1 form;
        form.show();
        Fill(form);
        ChooseSpan(form, title);
        const std::string path = dir / "lungo.pdf";
        form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) {
            return path;
        };
        ModalWatcher boxes;
        form.Actions->ReportClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 20000));
        // Every word's box (pdftotext -bbox: xMax="...") ends within the page's width.
        const std::string boxesHtml = Output(QStringLiteral("pdftotext"),
                                             {QStringLiteral("-bbox"), QString::fromStdString(path), QStringLiteral("-")});
        const QRegularExpression page(QStringLiteral("<page width=\"([0-9.]+)\""));
        const auto pageMatch = page.match(QString::fromStdString(boxesHtml));
        ASSERT_TRUE(pageMatch.hasMatch()) << boxesHtml.substr(0, 400);
        const double width = pageMatch.captured(1).toDouble();
        std::size_t letters = 0;
        auto words = QRegularExpression(QStringLiteral("xMax=\"([0-9.]+)\"[^>]*>([^<]*)</word>"))
                         .globalMatch(QString::fromStdString(boxesHtml));
        while (words.hasNext()) {
            const auto w = words.next();
            EXPECT_LE(w.captured(1).toDouble(), width) << w.captured(2).toStdString();
            if (w.captured(2).startsWith(QLatin1Char('W')) || w.captured(2).startsWith(QLatin1Char('Y')))
                letters += static_cast<std::size_t>(w.captured(2).size());
        }
        EXPECT_GE(letters, 80u) << "the title is on the page";
    }
}

// A month and more of points: the count's seven digits fit their cell, in
// the page and in its text, which reads them as one word beside the next.
TEST_F(Report, EveryCellFitsItsLongestValue) {
    REQUIRE_POPPLER();
    TForm1 form;
    form.show();
    constexpr int kPoints = 2'000'000;
    for (TLineSeries* s : {form.Series1, form.LineSeries1}) s->SetGapThreshold(5000);
    for (int i = 0; i < kPoints; ++i) {
        form.Series1->Add(20 + (i % 100) / 10.0, t0 + 1000LL * i, clRed, true);
        form.LineSeries1->Add(50 + (i % 100) / 10.0, t0 + 1000LL * i, clBlue, true);
    }
    form.Actions->ChooseOutput = [](TAsk, const TChartActions::TSpans&, const std::string&) {
        return std::optional<TChoice>(TChoice{{t0, t0 + 1000LL * (kPoints - 1)}, false, "Magazzino"});
    };
    const std::string path = dir / "mese.pdf";
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) { return path; };
    ModalWatcher boxes;
    form.Actions->ReportClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 60000));
    const std::string boxesHtml =
        Output(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QString::fromStdString(path), QStringLiteral("-")});
    auto words = QRegularExpression(QStringLiteral(">([^<]*)</word>")).globalMatch(QString::fromStdString(boxesHtml));
    int counts = 0;
    while (words.hasNext()) {
        const QString w = words.next().captured(1);
        EXPECT_NE(w, QStringLiteral("20000000")) << "the count ran into the next cell";
        EXPECT_NE(w, QStringLiteral("200000")) << "the count was cut";
        if (w == QStringLiteral("2000000")) ++counts;
    }
    EXPECT_EQ(counts, 2) << "each quantity's count, whole\n" << boxesHtml.substr(0, 2000);
}

// The alarms marked on the charts and the gaps within the span are listed with
// their lengths and farthest values; each limit's time beyond it is summed.
// The value axes fit the span's values, not the zoom the user left, unless
// the view itself was chosen.
TEST_F(Report, AlarmsAndGapsAreListedAndTheValueAxesFitTheSpan) {
    REQUIRE_POPPLER();
    TForm1 form;
    form.show();
    Fill(form);
    form.Chart1->MarkStretch(12, 14, true, 11.5);   // back inside at 15: 3 s, 14 at most
    form.Chart1->MarkStretch(26, 40, true, 25);     // still on at the span's end (29)
    form.Chart2->MarkStretch(0, 11, false, 51.5);   // cut at the span's start (10), back at 12
    form.Chart2->MarkStretch(18, 20, true, 60);     // across the gap: 2 s measured, 1 min 01 s not
    form.Chart1->LeftAxis().SetMinMax(-45, 85);     // the user's zoom
    const auto report = [&](bool asViewed) {
        form.Actions->ChooseOutput = [&](TAsk, const TChartActions::TSpans&, const std::string&) {
            return std::optional<TChoice>(TChoice{{Time(10), Time(29)}, false, "Eventi", asViewed});
        };
        const std::string path = dir / (asViewed ? "vista.pdf" : "tutto.pdf");
        form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) {
            return path;
        };
        ModalWatcher boxes;
        form.Actions->ReportClick();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 20000));
        return Output(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QString::fromStdString(path), QStringLiteral("-")});
    };
    const std::string text = report(false);
    const std::vector<std::string> expected = {
        "Allarmi e interruzioni nel periodo",
        "Oltre il limite T>11.5: 3 s in 1 allarme",
        "Oltre il limite RH<51.5: 2 s in 1 allarme",
        "Oltre il limite T>25: 3 s in 1 allarme",  // 26..29 so far
        "Oltre il limite RH>60: 2 s in 1 allarme, più 1 min 01 s senza misure durante gli allarmi",
        "1 min 03 s", "1 min 01 s senza misure",
        "Allarme T>11.5", "Allarme T>25", "Allarme RH<51.5", "Interruzione", "in corso",
        "1 min 01 s",  // the gap: 19 to 20, a minute and a second
        "14 °C", "51 %RH"};
    for (const std::string& line : expected) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
    }
    // In time order: the humidity's alarm (from 10) before T>11.5 (from 12), the gap before T>25.
    EXPECT_LT(text.find("Allarme RH<51.5"), text.find("Allarme T>11.5")) << text;
    EXPECT_LT(text.find("Interruzione"), text.find("Allarme T>25")) << text;
    // The temperatures 10..29 on an axis of their own: no tick near the zoom's ends.
    EXPECT_FALSE(Matches(text, "(^|\\s)(-40|80)(\\s|$)")) << text;
    const std::string viewed = report(true);
    EXPECT_TRUE(Matches(viewed, "(^|\\s)(-40|80)(\\s|$)")) << viewed;
    EXPECT_EQ(form.Chart1->LeftAxis().Minimum(), -45) << "the window's zoom stays";
}

// The title typed last is offered again (a print after a report), and the
// report's file is named after it.
TEST_F(Report, TheTitleTypedLastIsOfferedAgainAndNamesTheFile) {
    TForm1 form;
    Fill(form);
    std::vector<std::string> offered;
    form.Actions->ChooseOutput = [&](TAsk, const TChartActions::TSpans&, const std::string& proposed) {
        offered.push_back(proposed);
        return std::optional<TChoice>(TChoice{{Time(10), Time(29)}, false, "Cella 3 / lato nord"});
    };
    std::string proposedPath;
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string& proposed, const std::string&, bool) {
        proposedPath = proposed;
        return std::string();  // cancelled
    };
    QString printFile;
    form.Actions->ChoosePrinter = [&](QPrinter& printer) {
        printFile = printer.outputFileName();
        return false;
    };
    form.Actions->ReportClick();
    form.Actions->PrintClick();
    ASSERT_EQ(offered.size(), 2u);
    // With no printer, the print dialog can only print to a file: named the same way.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        EXPECT_NE(printFile.indexOf(QStringLiteral("/Cella 3 _ lato nord ")), -1) << printFile.toStdString();
        EXPECT_TRUE(printFile.endsWith(QStringLiteral(".pdf"))) << printFile.toStdString();
    } else {
        EXPECT_TRUE(printFile.isEmpty()) << "a printer's dialog turned to PDF: " << printFile.toStdString();
    }
    EXPECT_EQ(offered[0], "Ostrel demo - COM1");
    EXPECT_EQ(offered[1], "Cella 3 / lato nord");
    EXPECT_NE(proposedPath.find("/Cella 3 _ lato nord "), std::string::npos) << proposedPath;
    // Dated by the span's first point (06/12/2025), not by today.
    EXPECT_NE(proposedPath.find(" 2025-12-06-"), std::string::npos) << proposedPath;
    EXPECT_EQ(proposedPath.substr(proposedPath.size() - 4), ".pdf") << proposedPath;
}

// A quality report across midnight: a row for each local day with its own
// figures and MKT (ΔH from OSTREL_MKT_DH), the limits in words with their
// hysteresis and delay, and pages numbered "pagina N di M", each after the
// first titled as a continuation.
TEST_F(Report, AcrossMidnightEachDayHasItsFiguresAndThePagesAreNumbered) {
    REQUIRE_POPPLER();
    const char* tz = std::getenv("TZ");
    const std::string savedTz = tz != nullptr ? tz : "";
    setenv("TZ", "Europe/Rome", 1);
    tzset();
    setenv("OSTREL_MKT_DH", "100", 1);
    TForm1 form;
    form.show();
    form.AskAlarmLimits = [](const AlarmLimits&) {
        std::string error;
        return ParseAlarmLimits("T>21~0.3@60s", error);
    };
    form.AlarmsClick(nullptr);
    // A value a minute from 22:00 to 02:00: 20 °C before midnight, 22 °C after.
    const ArrivalMs start = *ParseIsoTime("2026-12-15T22:00:00+01:00"), midnight = *ParseIsoTime("2026-12-16T00:00:00+01:00");
    for (TLineSeries* s : {form.Series1, form.LineSeries1}) s->SetGapThreshold(120000);
    int points = 0;
    for (ArrivalMs at = start; at <= start + 4 * 3600000LL; at += 60000, ++points) {
        form.Series1->Add(at < midnight ? 20 : 22, at, clRed, true);
        form.LineSeries1->Add(at < midnight ? 40 : 50, at, clBlue, true);
    }
    // Eighty short alarms after midnight: more rows than the first page holds.
    for (int i = 0; i < 80; ++i) form.Chart1->MarkStretch(121 + 3 * i, 121 + 3 * i, true, 21);
    const auto report = [&](const char* name) {
        form.Actions->ChooseOutput = [&](TAsk, const TChartActions::TSpans&, const std::string&) {
            return std::optional<TChoice>(TChoice{{start, start + 4 * 3600000LL}, false, "Magazzino"});
        };
        const std::string path = dir / name;
        form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) { return path; };
        ModalWatcher boxes;
        form.Actions->ReportClick();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 20000));
        return Output(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QString::fromStdString(path), QStringLiteral("-")});
    };
    const std::string text = report("notte.pdf");
    if (savedTz.empty()) unsetenv("TZ");
    else setenv("TZ", savedTz.c_str(), 1);
    tzset();
    EXPECT_TRUE(Matches(text, "15/12/2026 +20 / 20 °C +20 °C +20 °C +40 / 40 %RH +40 %RH +—")) << text;
    EXPECT_TRUE(Matches(text, "16/12/2026 +22 / 22 °C +22 °C +22 °C +50 / 50 %RH +50 %RH +T>21: ")) << text;
    for (const std::string& line :
         {std::string("ΔH 100 kJ/mol"), std::string("Limiti: T>21 (isteresi 0.3 °C, ritardo 60 s)"),
          std::string("Magazzino (continua)"), std::string("pagina 1 di 2"), std::string("pagina 2 di 2")})
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
    EXPECT_LT(text.find("pagina 1 di 2"), text.find("Magazzino (continua)"));

    setenv("OSTREL_MKT_DH", "tanto", 1);
    const std::string refused = report("refused.pdf");
    unsetenv("OSTREL_MKT_DH");
    EXPECT_NE(refused.find("ΔH 83.144 kJ/mol; OSTREL_MKT_DH \"tanto\" non valido, da 10 a 1000"), std::string::npos)
        << refused;
}
