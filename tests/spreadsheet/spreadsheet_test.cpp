// The two export formats opened by LibreOffice Calc as a user's spreadsheet
// would open them, Italian and English (USA): converted headless to a flat
// OpenDocument sheet, whose cells say whether Calc took a number, a date or
// text.
#include <gtest/gtest.h>

#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>
#include <string>
#include <vector>

#include "core/clock.h"
#include "serial/link_support.h"
#include "support/modal.h"
#include "window/Unit1.h"
#include "window/chart_actions.h"

namespace {
// Each test exports the window's points as a user would, in a chosen locale, runs Calc headless to
// convert the CSV to a flat OpenDocument sheet, and reads back each cell's type and value. Export
// sets the process-wide default locale, answers both dialogs itself and waits for the export to
// finish and a message box to show. Import then starts soffice with a CSV filter built from the
// separator and language, and ReadSheet walks the resulting XML. SetUp skips the suite when
// soffice is not found, and TearDown puts back the system locale that Export changed.
struct Cell {
    std::string type;   // "float", "date", "string"; "" for an empty cell
    std::string value;  // office:value or office:date-value
};
using Sheet = std::vector<std::vector<Cell>>;

// The cells of the first table of a flat ODS file.
Sheet ReadSheet(const std::string& fods) {
    Sheet rows;
    QXmlStreamReader xml(QByteArray::fromStdString(fods));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        // A row start opens a new row, and cells met before any row are dropped by the empty check
        // below.
        if (xml.qualifiedName() == QLatin1String("table:table-row")) rows.emplace_back();
        if (xml.qualifiedName() != QLatin1String("table:table-cell") || rows.empty()) continue;
        const auto a = xml.attributes();
        // With the attribute absent, toInt gives 0, so max makes it 1.
        const int repeated = std::max(1, a.value(QLatin1String("table:number-columns-repeated")).toInt());
        // Date cells carry office:date-value and other cells office:value; a string cell has
        // neither, so its value stays empty.
        const Cell cell{a.value(QLatin1String("office:value-type")).toString().toStdString(),
                        (a.hasAttribute(QLatin1String("office:date-value")) ? a.value(QLatin1String("office:date-value"))
                                                                             : a.value(QLatin1String("office:value")))
                            .toString()
                            .toStdString()};
        // The cap keeps a long repeated run of trailing empty cells down to 16 entries, which is
        // still enough for the checks on columns up to 15.
        for (int i = 0; i < std::min(repeated, 16); ++i) rows.back().push_back(cell);
    }
    return rows;
}

class Spreadsheet : public ::testing::Test {
protected:
    void SetUp() override {
        soffice_ = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice_.isEmpty())
            GTEST_SKIP() << "SKIPPED LOUDLY: soffice (libreoffice-calc-nogui) missing, the import cannot be checked";
    }
    // Export changes the default locale for the whole process, so it is reset here before the next
    // test.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Exports the window's points as the user would, in the locale `locale`.
    std::string Export(TForm1& form, const QLocale& locale, bool spreadsheet, const std::string& name) {
        QLocale::setDefault(locale);
        const std::string path = dir / name;
        // Returns a choice whose second field is the spreadsheet flag and whose other fields are
        // left empty.
        form.Actions->ChooseOutput = [spreadsheet](TChartActions::TAsk, const TChartActions::TSpans&,
                                                   const std::string&) {
            return std::optional<TChartActions::TChoice>(TChartActions::TChoice{{}, spreadsheet, {}});
        };
        form.Actions->ChooseSaveFile = [path](const std::string&, const std::string&, const std::string&, bool) {
            return path;
        };
        // The watcher is created before ExportClick so that the box the export raises is seen.
        ModalWatcher boxes;
        form.Actions->ExportClick();
        // Waits up to 20 s until the export reports done and at least one modal box has appeared.
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.Actions->ExportDone() && !boxes.Boxes().empty(); }, 20000));
        return path;
    }
    // Calc's import of `csv` with this separator and language, as a sheet.
    Sheet Import(const std::string& csv, char separator, int language) {
        QProcess soffice;
        soffice.setProcessChannelMode(QProcess::MergedChannels);
        const std::string out = dir / "sheets";
        // Uses a profile under the temp dir so the user's own Calc profile is left alone; the
        // separator goes in as its character code, so ';' gives 59.
        soffice.start(soffice_, {QStringLiteral("-env:UserInstallation=file://") + QString::fromStdString(dir / "profile"),
                                 QStringLiteral("--headless"),
                                 QStringLiteral("--infilter=CSV:%1,34,76,1,,%2").arg(int(separator)).arg(language),
                                 QStringLiteral("--convert-to"), QStringLiteral("fods"), QStringLiteral("--outdir"),
                                 QString::fromStdString(out), QString::fromStdString(csv)});
        EXPECT_TRUE(soffice.waitForFinished(180000)) << "soffice did not finish";
        // soffice names its output after the input, so "dir/foglio-it_IT.csv" is read back as
        // "sheets/foglio-it_IT.fods".
        const std::string name = csv.substr(csv.rfind('/') + 1);
        const std::string fods = ReadFile(out + "/" + name.substr(0, name.rfind('.')) + ".fods");
        // An empty file means the conversion failed, and soffice's merged output is printed to
        // show why.
        EXPECT_FALSE(fods.empty()) << "no sheet came of " << csv << ": " << soffice.readAll().toStdString();
        return ReadSheet(fods);
    }
    // A frame (both values) and a value line (the temperature alone).
    void Fill(TForm1& form) {
        // The frame carries humidity 45.60 and temperature -21.75, which gives sheet row 1.
        const std::string frame = "{F00RDD!001 045.60 %RH 000 T -21.75 oC 000 ?\r";
        form.cpdrvReceiveData(nullptr, frame.data(), static_cast<std::uint32_t>(frame.size()));
        // The length 6 covers ">23.5" and the carriage return, and this line gives sheet row 2.
        form.cpdrvReceiveData(nullptr, ">23.5\r", 6);
    }
    TempDir dir;
    QString soffice_;
};
}  // namespace

TEST_F(Spreadsheet, TheSpreadsheetFormGivesNumbersAndDatesInItalianAndEnglish) {
    TForm1 form;
    Fill(form);
    // Time of the first point in the form Calc writes a date-value, to the second.
    const std::string when = FormatLocal("%Y-%m-%dT%H:%M:%S", form.Series1->Time(0));
    const struct {
        const char* what;
        QLocale locale;
        char separator;
        int language;  // Calc's language code
    } cases[] = {
        {"it_IT", QLocale(QLocale::Italian, QLocale::Italy), ';', 1040},
        {"en_US", QLocale(QLocale::English, QLocale::UnitedStates), ',', 1033},
    };
    for (const auto& c : cases) {
        const Sheet sheet = Import(Export(form, c.locale, true, std::string("foglio-") + c.what + ".csv"), c.separator,
                                   c.language);
        // Row 0 is the header and rows 1 and 2 hold the two points.
        ASSERT_GE(sheet.size(), 3u) << c.what;
        ASSERT_GE(sheet[1].size(), 3u) << c.what;
        EXPECT_EQ(sheet[0][0].type, "string") << c.what << ": the header";
        EXPECT_EQ(sheet[1][0].type, "date") << c.what;
        EXPECT_EQ(sheet[1][0].value, when) << c.what;
        EXPECT_EQ(sheet[1][1].type, "float") << c.what;
        EXPECT_EQ(sheet[1][1].value, "-21.75") << c.what;
        EXPECT_EQ(sheet[1][2].type, "float") << c.what;
        // Calc stores the number itself, so 45.60 reads back as 45.6.
        EXPECT_EQ(sheet[1][2].value, "45.6") << c.what;
        EXPECT_EQ(sheet[2][1].value, "23.5") << c.what << ": the value line";
        EXPECT_EQ(sheet[2][2].type, "") << c.what << ": no humidity";
        // Only the columns that hold data.
        for (const auto& row : sheet)
            for (std::size_t i = 3; i < row.size(); ++i) EXPECT_EQ(row[i].type, "") << c.what << ": column " << i;
    }
}

// The form for programs keeps a full stop: numbers to an English Calc.
TEST_F(Spreadsheet, TheProgramsFormGivesNumbersToAnEnglishCalc) {
    TForm1 form;
    Fill(form);
    // The export is Italian but Calc is English with a comma separator, so a float here shows the
    // full stop was kept.
    const Sheet sheet =
        Import(Export(form, QLocale(QLocale::Italian, QLocale::Italy), false, "programmi.csv"), ',', 1033);
    ASSERT_GE(sheet.size(), 2u);
    ASSERT_GE(sheet[1].size(), 3u);
    EXPECT_EQ(sheet[1][1].type, "float");
    EXPECT_EQ(sheet[1][1].value, "-21.75");
    EXPECT_EQ(sheet[1][2].type, "float");
}
