// Recording and export from the window: OSTREL_LOG, the charts' menu, the
// export of what the charts hold (written whole or not at all, and said so),
// and the error box that does not stop the link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/alarm_acks.h"
#include "core/alarms.h"
#include "core/audit.h"
#include "core/clock.h"
#include "core/seal.h"
#include "core/settings.h"
#include "io/recorder.h"
#include "core/files.h"
#include "core/recording_reader.h"
#include "serial/link_support.h"
#include "support/file_size_limit.h"
#include "support/modal.h"
#include "window/Unit1.h"
#include "window/chart_actions.h"

namespace {
// A complete frame: the recorded line takes 21.75 as temperature and 45.6 as humidity from it, and
// splits the rest into the frame's own columns.
const std::string kFrame = "{F00RDD!001 045.60 %RH 000 T +21.75 oC 000 ?\r";
// Same frame shape with dashes for humidity: the recorded line leaves the humidity column empty,
// as in ",22.5,,{...".
const std::string kNoHumidity = "{F00RDD!001 ---.-- %RH 000 T +22.50 oC 000 ?\r";

// Splits on '\n' only, so a '\r' before each newline stays on the line; that is why the expected
// lines end in "\r". Empty text gives no lines, and a last line without a newline is still kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The header and the measurements, without the notes (the trail, the seals).
std::vector<std::string> Measurements(const std::string& text) {
    std::vector<std::string> lines;
    // rfind with position 0 is a prefix test: every line that starts with a quoted "# " note is
    // dropped, so only the header and the data lines remain.
    for (const std::string& line : Lines(text))
        if (line.rfind("\"# ", 0) != 0) lines.push_back(line);
    return lines;
}

using TChoice = TChartActions::TChoice;
using TAsk = TChartActions::TAsk;

// Exports take every point, for programs, without the dialog that asks.
void ExportAll(TForm1& form) {
    // Every export question is answered with a default TChoice. The span test shows that an empty
    // TimeSpan means everything held.
    form.Actions->ChooseOutput = [](TAsk, const TChartActions::TSpans&, const std::string&) {
        return std::optional<TChoice>(TChoice{});
    };
}

// A line without its first field (the time, which differs run to run).
std::string AfterTime(const std::string& line) { return line.substr(line.find(',')); }

// Fixture shared by every test: each gets a fresh TempDir, and TearDown unsets OSTREL_LOG so a
// window built in a later test does not start recording into a folder that no longer exists.
class WindowRecording : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("OSTREL_LOG"); }
    // Calls the serial driver's receive handler directly, with a null sender, as if the bytes had
    // come over the link.
    void Receive(TForm1& form, const std::string& bytes) {
        form.cpdrvReceiveData(nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    // What a run of frames and value lines leaves in the file.
    void Feed(TForm1& form) {
        // Three charted measurements and one short frame, so the tests below expect three data
        // lines after the header.
        Receive(form, kFrame);
        Receive(form, ">23.5\r");
        Receive(form, kNoHumidity);
        Receive(form, "{short\r");  // nothing charted, nothing recorded
    }
    // Combined with operator/ to give string paths inside this test's own folder.
    TempDir dir;
};
}  // namespace

TEST_F(WindowRecording, WithOstrelLogEveryChartedMeasurementIsALine) {
    // The last argument 1 overwrites any value left over, so the window built next records into
    // this file.
    setenv("OSTREL_LOG", (dir / "log.csv").c_str(), 1);
    TForm1 form;
    // Setting OSTREL_LOG alone turns recording on as the window is built.
    EXPECT_TRUE(form.actRecord->isChecked());
    Feed(form);
    const std::vector<std::string> lines = Measurements(ReadFile(dir / "log.csv"));
    // 4 is the header plus the three charted measurements; the short frame adds nothing.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("data_ora,", 0), 0u);
    EXPECT_EQ(AfterTime(lines[1]), ",21.75,45.6,{,F,00,RDD,1,%RH,0,T,oC,0,?\r");
    // A bare value line has only a temperature, so every frame column stays empty.
    EXPECT_EQ(AfterTime(lines[2]), ",23.5,,,,,,,,,,,,\r");
    EXPECT_EQ(AfterTime(lines[3]), ",22.5,,{,F,00,RDD,1,%RH,0,T,oC,0,?\r");
}

TEST_F(WindowRecording, TheChartMenuRecordsTheSameLinesAndStopsAgain) {
    TForm1 form;
    // With no OSTREL_LOG, a new window does not record.
    EXPECT_FALSE(form.actRecord->isChecked());
    std::string proposed;
    // Stands in for the save dialog. It keeps the proposed name, checks that recording asks for
    // appending, and picks menu.csv.
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string& p, const std::string&, bool append) {
        proposed = p;
        EXPECT_TRUE(append);
        return dir / "menu.csv";
    };
    // A right-click on a chart: its menu, in Italian, with recording in it.
    QStringList items;
    // The right-click runs the menu's own event loop, so this zero-delay timer fires while the
    // menu is open. It collects the visible non-separator texts and closes the menu, which lets
    // sendEvent return.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                if (!a->isSeparator() && a->isVisible()) items << a->text();
            menu->close();
        }
    });
    form.show();
    // A mouse context-menu event at point (100, 50) of Chart2, with its global position mapped
    // from the same point.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(100, 50), form.Chart2->mapToGlobal(QPoint(100, 50)));
    QApplication::sendEvent(form.Chart2, &rightClick);
    EXPECT_EQ(items, QStringList({QString::fromUtf8("Apri registrazione…"), QString::fromUtf8("Esporta dati (CSV)…"),
                                  QString::fromUtf8("Salva immagine…"),
                                  QStringLiteral("Copia immagine"), QString::fromUtf8("Rapporto PDF…"),
                                  QString::fromUtf8("Stampa…"), QStringLiteral("Valori"), QString::fromUtf8("Allarmi…"),
                                  QString::fromUtf8("Registra su file…"), QStringLiteral("Vista completa")}));

    // Triggering the action asks for a file through the stub above, then starts recording into it.
    form.actRecord->trigger();
    EXPECT_TRUE(form.actRecord->isChecked());
    // The proposed file name contains "ostrel-".
    EXPECT_NE(proposed.find("ostrel-"), std::string::npos) << proposed;
    Feed(form);
    form.actRecord->trigger();
    EXPECT_FALSE(form.actRecord->isChecked());
    // This frame comes after the stop, so menu.csv must not grow; the comparison below would catch
    // an extra line.
    Receive(form, kFrame);  // after the stop: not recorded

    // A second window records the same feed by environment. Both files must match line for line
    // once the time field is cut off.
    setenv("OSTREL_LOG", (dir / "env.csv").c_str(), 1);
    TForm1 byEnvironment;
    Feed(byEnvironment);
    const std::vector<std::string> fromMenu = Measurements(ReadFile(dir / "menu.csv"));
    const std::vector<std::string> fromEnvironment = Measurements(ReadFile(dir / "env.csv"));
    // Equal counts first, so the loop below compares lines that belong together.
    ASSERT_EQ(fromMenu.size(), fromEnvironment.size());
    for (std::size_t i = 0; i < fromMenu.size(); ++i) EXPECT_EQ(AfterTime(fromMenu[i]), AfterTime(fromEnvironment[i]));
}

// The mark shows on the chart while recording runs and has a menu to stop it.
TEST_F(WindowRecording, AMarkOnTheChartSaysARecordingRunsAndItsMenuStopsIt) {
    const std::string path = dir / "misure-della-cella.csv";
    setenv("OSTREL_LOG", path.c_str(), 1);
    TForm1 form;
    form.show();
    QToolButton* mark = form.RecordingMark();
    ASSERT_NE(mark, nullptr);
    // qWaitFor processes events for up to 5 s; the mark becomes visible only once the shown window
    // has been laid out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mark->isVisible(); }, 5000)) << "no mark while recording";
    EXPECT_TRUE(mark->text().startsWith(QString::fromUtf8("\u25CF REC"))) << mark->text().toStdString();
    EXPECT_TRUE(mark->text().contains(QStringLiteral("misure-della-cella.csv"))) << mark->text().toStdString();
    EXPECT_TRUE(mark->toolTip().contains(QString::fromStdString(path))) << mark->toolTip().toStdString();
    // The mark's geometry has to fall within Chart1's rectangle.
    EXPECT_TRUE(form.Chart1->rect().contains(mark->geometry())) << "the mark lies inside the chart";

    ASSERT_NE(mark->menu(), nullptr);
    // The first action of the mark's menu stops recording.
    mark->menu()->actions().at(0)->trigger();  // "Ferma la registrazione"
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.actRecord->isChecked(); }, 5000));
    EXPECT_FALSE(mark->isVisible()) << "the mark stays after the stop";
    Receive(form, kFrame);
    // 1 is the header alone: Measurements drops the notes, and the frame came after the stop.
    EXPECT_EQ(Measurements(ReadFile(path)).size(), 1u) << "recorded after the stop";

    // Started again from the menu: the mark comes back with the new file.
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) {
        return dir / "again.csv";
    };
    // Restarting goes through the replaced ChooseSaveFile, so the mark must now name again.csv.
    form.actRecord->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return mark->isVisible(); }, 5000));
    EXPECT_TRUE(mark->text().contains(QStringLiteral("again.csv"))) << mark->text().toStdString();
}

// Exports both charts' points in full and reads the file back.
TEST_F(WindowRecording, ExportWritesEveryPointOfBothChartsAndReadsBack) {
    TForm1 form;
    Feed(form);
    // 3000 points whose values cycle 0 to 49, enough that the export runs beyond a single step.
    for (int i = 0; i < 3000; ++i) form.AddTemperaturePoint(static_cast<float>(i % 50));
    // Exports to the given path without any dialog; completion is polled through ExportDone.
    form.Actions->ExportCsv(dir / "export.csv");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Actions->ExportDone(); }, 20000));
    const std::vector<std::string> lines = Lines(ReadFile(dir / "export.csv"));
    // Plain Lines, not Measurements, because an export carries no note lines: 1 + 3 + 3000 = 3004.
    ASSERT_EQ(lines.size(), 1u + 3u + 3000u);  // header, the three charted measurements, the points
    EXPECT_EQ(AfterTime(lines[1]).substr(0, 12), ",21.75,45.6,");
    EXPECT_EQ(AfterTime(lines[2]).substr(0, 7), ",23.5,,");
    EXPECT_EQ(AfterTime(lines[3]).substr(0, 7), ",22.5,,");
    // find(',', 1) finds the second comma of ",7,...", so the substring is the value with its
    // commas. For i = 57 it must read ",7,".
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(AfterTime(lines[4 + i]).substr(0, AfterTime(lines[4 + i]).find(',', 1) + 1),
                  "," + std::to_string(i % 50) + ",")
            << i;
}

// The "later" folder does not exist, so the file cannot be created.
TEST_F(WindowRecording, AFileThatCannotBeWrittenIsSaidOnceAndTheLinkGoesOn) {
    const std::string path = dir / "later/log.csv";
    setenv("OSTREL_LOG", path.c_str(), 1);
    // Collects the message boxes shown while it lives, each with a caption and a text.
    ModalWatcher boxes;
    TForm1 form;
    // The recorder is looked up as a QObject child of the window, so the test can read its retry
    // count.
    const TRecorder* recorder = form.findChild<TRecorder*>();
    ASSERT_NE(recorder, nullptr);
    for (int i = 0; i < 3; ++i) {
        Receive(form, kFrame);
        // The count is read before each wait, so every frame must cause at least one new failed
        // attempt within 5 s.
        const std::size_t tried = recorder->Retries();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->Retries() > tried; }, 5000)) << "no retry";
    }
    // Three failures give one box only; a box per retry would fail here.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Registrazione su file");
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QString::fromStdString(path)));
    // Charting does not depend on the file: all three points are on the chart, and recording stays
    // on.
    EXPECT_EQ(form.Series1->Count(), 3);
    EXPECT_TRUE(form.actRecord->isChecked());

    // With the folder created, a retry can succeed. 4 is the header plus the three measurements
    // that waited, so none was lost.
    std::filesystem::create_directory(dir / "later");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Measurements(ReadFile(path)).size() == 4; }, 5000)) << "recording did not resume";
    // Recovering shows no second box.
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// Recording stopped while the file still cannot take what waits: a box says
// how many measurements never reached it.
TEST_F(WindowRecording, StoppingWhileLinesWaitSaysHowManyWereNeverWritten) {
    // Same unwritable path as above, but recording is stopped while the three measurements still
    // wait.
    const std::string path = dir / "later/log.csv";
    setenv("OSTREL_LOG", path.c_str(), 1);
    ModalWatcher boxes;
    TForm1 form;
    for (int i = 0; i < 3; ++i) Receive(form, kFrame);
    // The first box reports the failure itself; only then is the stop issued.
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Boxes().size() == 1; }, 5000)) << "the trouble's own box";
    // RecordClick toggles recording, here from on to off.
    form.RecordClick(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Boxes().size() == 2; }, 5000)) << "no word on the lost lines";
    // The stop box starts with the count of measurements that waited, 3, and names the path.
    EXPECT_TRUE(boxes.Boxes()[1].text.startsWith(QStringLiteral("3 misure non sono mai state scritte")))
        << boxes.Boxes()[1].text.toStdString();
    EXPECT_TRUE(boxes.Boxes()[1].text.contains(QString::fromStdString(path)));
    EXPECT_FALSE(form.actRecord->isChecked());
}

namespace {
// Files in a folder whose name starts with a dot: what an export left behind.
std::vector<std::string> Hidden(const std::string& folder) {
    // Hidden files left in the folder stand for the leftovers of an unfinished export; after each
    // case there must be none.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
}
}  // namespace

// Through the menu's own path: the file is there whole, or not at all, and a
// box says which.
TEST_F(WindowRecording, AnExportSaysWhatCameOfItAndLeavesNoPartialFile) {
    // One export through the menu's path, three times: cancelled, failing partway, and written.
    TForm1 form;
    // 400000 points one second apart (value, arrival time in ms, colour), so the export takes long
    // enough to be cancelled and large enough to hit the size limit.
    for (int i = 0; i < 400000; ++i) form.Series1->Add(i % 50, 1765000000000 + 1000LL * i, clRed);
    const std::string target = dir / "export.csv";
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) { return target; };
    ExportAll(form);
    // One case per outcome: whether to cancel, the file size limit, the word expected in the box,
    // and whether the target file must exist.
    const struct {
        const char* what;
        bool cancel;
        rlim_t sizeLimit;  // 0: none
        const char* said;
        bool written;
    } cases[] = {
        {"cancelled", true, 0, "annullata", false},
        {"failing midway", false, 64 << 10, "non riuscita", false},
        {"written", false, 0, "Esportate 400000 righe", true},
    };
    for (const auto& c : cases) {
        // A fresh watcher per case, so Boxes()[0] is this case's box.
        ModalWatcher boxes;
        {
            // The limit lives only in this block, so it is lifted before the checks and the next
            // case. 64 << 10 is 65536 bytes, far below the size of 400000 rows, so writing fails
            // partway.
            std::unique_ptr<FileSizeLimit> limit(c.sizeLimit ? new FileSizeLimit(c.sizeLimit) : nullptr);
            form.Actions->ExportClick();
            // Cancelled right after it started, while the background export is still running.
            if (c.cancel) form.Actions->CancelExport();
            // Waits for both the end of the export and its box, for up to 60 s.
            ASSERT_TRUE(QTest::qWaitFor([&] { return form.Actions->ExportDone() && !boxes.Boxes().empty(); }, 60000)) << c.what;
        }
        EXPECT_TRUE(boxes.Boxes()[0].text.contains(QString::fromUtf8(c.said))) << c.what << ": "
                                                                             << boxes.Boxes()[0].text.toStdString();
        // Only the last case may leave the target, so the two earlier cases show that nothing
        // partial was left under that name.
        EXPECT_EQ(std::filesystem::exists(target), c.written) << c.what;
        // dir / "" is the folder path with a trailing separator.
        EXPECT_EQ(Hidden(dir / ""), std::vector<std::string>{}) << c.what;
    }
    // 400001 is the header plus every point, written by the last case.
    EXPECT_EQ(Lines(ReadFile(target)).size(), 400001u);
}

// Replacing the file being recorded would wipe the recorded lines.
TEST_F(WindowRecording, AnExportOntoTheRecordingFileIsRefused) {
    // A window that records into log.csv by environment.
    setenv("OSTREL_LOG", (dir / "log.csv").c_str(), 1);
    TForm1 form;
    Feed(form);
    const std::string recorded = ReadFile(dir / "log.csv");
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) {
        return dir / "log.csv";
    };
    ExportAll(form);
    ModalWatcher boxes;
    form.Actions->ExportClick();
    // The refusal comes as a box, and the export already counts as done, without waiting on any
    // work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 5000));
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QStringLiteral("registrazione in corso")));
    EXPECT_TRUE(form.Actions->ExportDone());
    Receive(form, kFrame);
    // The recorded bytes are untouched, and the frame received afterwards adds exactly one line,
    // so recording goes on after the refusal.
    EXPECT_EQ(ReadFile(dir / "log.csv").substr(0, recorded.size()), recorded);
    EXPECT_EQ(Lines(ReadFile(dir / "log.csv")).size(), Lines(recorded).size() + 1);
}

// A pipe as the target would block the export's writes for as long as nobody
// reads (and end the program with SIGPIPE once a reader goes): it is refused
// at once, and left as it was.
TEST_F(WindowRecording, AnExportOntoAPipeIsRefusedAtOnce) {
    // A pipe as the export target.
    const std::string fifo = dir / "pipe.csv";
    // mkfifo returns 0 when it has made the pipe, readable and writable by the owner only.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TForm1 form;
    Feed(form);
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) { return fifo; };
    ExportAll(form);
    ModalWatcher boxes;
    form.Actions->ExportClick();
    // Opening a pipe for writing with no reader would block; the 5 s limit turns such a hang into
    // a failure rather than a stuck test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Actions->ExportDone() && !boxes.Boxes().empty(); }, 5000)) << "the export hangs";
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QStringLiteral("non è un file normale"))) << boxes.Boxes()[0].text.toStdString();
    // The pipe is still a pipe after the refusal.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(Hidden(dir / ""), std::vector<std::string>{});
}

// The charts' menu from the keyboard: each item has its shortcut, listed in
// the manual, and Shift+F10 opens the menu itself.
TEST_F(WindowRecording, TheChartsMenuWorksFromTheKeyboard) {
    // Each chart menu item has a shortcut, and Shift+F10 opens the menu.
    TForm1 form;
    form.show();
    form.activateWindow();
    // Shortcuts only reach an active window, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    std::vector<std::string> asked;
    // Records each dialog title. The empty path it returns counts as cancelling, so no file is
    // written.
    form.Actions->ChooseSaveFile = [&](const std::string& title, const std::string&, const std::string&, bool) {
        asked.push_back(title);
        return std::string();  // cancelled
    };
    ExportAll(form);
    const struct {
        QKeyCombination keys;
        const char* title;
    } cases[] = {
        {Qt::CTRL | Qt::Key_E, "Esporta dati (CSV)"},
        {Qt::CTRL | Qt::Key_R, "Registra su file"},
        {Qt::CTRL | Qt::Key_S, "Salva immagine"},
    };
    for (const auto& c : cases) {
        asked.clear();
        // keyClick takes the key and its modifiers separately, so the combination is split.
        QTest::keyClick(&form, c.keys.key(), c.keys.keyboardModifiers());
        // Each shortcut must ask exactly once, with its own title.
        EXPECT_EQ(asked, std::vector<std::string>{c.title}) << c.title;
    }
    QTest::keyClick(&form, Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(form.actValues->isChecked()) << "Ctrl+I did not show the values";
    int alarmsAsked = 0;
    // Counts the calls and returns no limits, which cancels the change.
    form.AskAlarmLimits = [&](const AlarmLimits&) {
        ++alarmsAsked;
        return std::optional<AlarmLimits>();
    };
    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(alarmsAsked, 1) << "Ctrl+L did not open \"Allarmi…\"";
    // Both menu keys open a chart's menu, even from the terminal pane, whose
    // own menu would offer to edit what was received.
    for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Menu), Qt::SHIFT | Qt::Key_F10}) {
        // The menu before is gone and the window active again.
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 2000));
        // Each round starts with no popup and the window active again, or the key could go to the
        // menu from the round before.
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        // Focus goes to the terminal pane, whose own context menu must not be the one that opens.
        form.memTerm->setFocus();
        QTest::keyClick(form.memTerm, keys.key(), keys.keyboardModifiers());
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 2000))
            << "no menu opened for " << QKeySequence(keys).toString().toStdString();
        auto* opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        opened->close();
        // The popup has to be one of the two charts' menus.
        EXPECT_TRUE(opened == form.Chart1->PopupMenu() || opened == form.Chart2->PopupMenu());
    }
}

// "Salva immagine…" through the real dialog: left on "Documento PDF" with a
// name typed without extension, it writes a PDF under that name plus ".pdf"
// and says where; the next dialog starts in that folder.
TEST_F(WindowRecording, AnImageTakesTheChosenFormatsExtensionAndTheNextDialogStartsInItsFolder) {
    // The image is saved through the real file dialog, with a name typed without any extension.
    TForm1 form;
    form.show();
    Receive(form, kFrame);
    ModalWatcher boxes;
    const std::string typed = dir / "grafico";
    QString firstFolder, secondFolder;
    // SaveImageClick runs the dialog modally, so this timer fires inside its loop. It notes the
    // starting folder, picks the PDF filter, types the name and accepts.
    QTimer::singleShot(0, &form, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no file dialog";
        firstFolder = dialog->directory().absolutePath();
        dialog->selectNameFilter(QStringLiteral("Documento PDF (*.pdf)"));
        dialog->selectFile(QString::fromStdString(typed));
        static_cast<QDialog*>(dialog)->accept();  // as "Salva" does
    });
    form.Actions->SaveImageClick(form.Chart1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 5000));
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QString::fromStdString(typed + ".pdf")))
        << boxes.Boxes()[0].text.toStdString();
    // The file under the name plus ".pdf" must start with "%PDF".
    EXPECT_EQ(ReadFile(typed + ".pdf").rfind("%PDF", 0), 0u) << "not a PDF under the name with its extension";
    // access with F_OK returns -1 when no file exists under the bare name.
    EXPECT_EQ(access(typed.c_str(), F_OK), -1) << "a file without extension was written too";
    // The first dialog did not start in the typed folder, so the equality checked after the export
    // shows that the folder was remembered.
    EXPECT_NE(firstFolder.toStdString(), FolderOf(typed));

    ExportAll(form);
    QTimer::singleShot(0, &form, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no file dialog";
        secondFolder = dialog->directory().absolutePath();
        dialog->reject();
    });
    // ChooseSaveFile is not replaced here, so the real dialog opens and is rejected once its
    // folder has been noted.
    form.Actions->ExportClick();
    EXPECT_EQ(secondFolder.toStdString(), FolderOf(typed)) << "the export did not start where the image went";
}

// "Esporta dati": everything held, what is in view, or what lies between two
// times; the question offers the spans of what is held and what is in view.
TEST_F(WindowRecording, AnExportTakesTheSpanChosen) {
    // Export of everything held, of the view, or of a time range.
    TForm1 form;
    const ArrivalMs t0 = 1765000000000;
    // Point i arrives at t0 + 1000·i ms, so indexes and times map one to one.
    for (int i = 0; i < 100; ++i) form.Series1->Add(i % 50, t0 + 1000LL * i, clRed);
    // A range of 10 to 19 on the index axis is offered as the view: t0 + 10000 to t0 + 19000, 10
    // points.
    form.Chart1->xAxis->setRange(10, 19);  // the user zoomed in
    const std::string target = dir / "span.csv";
    int asked = 0;
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) {
        ++asked;
        return target;
    };
    TimeSpan offeredAll, offeredView;
    const struct {
        const char* what;
        std::function<std::optional<TimeSpan>(const TimeSpan& all, const TimeSpan& view)> choose;
        std::size_t rows;  // 0: nothing written, the file is not even asked for
        ArrivalMs firstTime;
    } cases[] = {
        {"tutto", [](const TimeSpan&, const TimeSpan&) { return std::optional<TimeSpan>(TimeSpan{}); }, 100, t0},
        {"la vista", [](const TimeSpan&, const TimeSpan& view) { return std::optional<TimeSpan>(view); }, 10,
         t0 + 10000},
        {"da-a", [&](const TimeSpan&, const TimeSpan&) { return std::optional<TimeSpan>(TimeSpan{t0 + 50000, t0 + 54999}); },
         5, t0 + 50000},
        {"annullato", [](const TimeSpan&, const TimeSpan&) { return std::optional<TimeSpan>(); }, 0, 0},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(target);
        asked = 0;
        // Keeps the spans offered, and answers with the case's choice or with nullopt, which
        // cancels.
        form.Actions->ChooseOutput = [&](TAsk, const TChartActions::TSpans& spans, const std::string&) {
            offeredAll = spans.all;
            offeredView = spans.view;
            const auto span = c.choose(spans.all, spans.view);
            return span ? std::optional<TChoice>(TChoice{*span, false, {}}) : std::nullopt;
        };
        ModalWatcher boxes;
        form.Actions->ExportClick();
        // Everything held runs from index 0 to 99, so from t0 to t0 + 99000.
        EXPECT_EQ(offeredAll.from, t0) << c.what;
        EXPECT_EQ(offeredAll.to, t0 + 99000) << c.what;
        EXPECT_EQ(offeredView.from, t0 + 10000) << c.what;
        EXPECT_EQ(offeredView.to, t0 + 19000) << c.what;
        if (c.rows == 0) {
            // Cancelling at the span question ends the export before any file is asked for.
            EXPECT_EQ(asked, 0) << "cancelling the span asked for a file anyway";
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.Actions->ExportDone() && !boxes.Boxes().empty(); }, 20000)) << c.what;
        const std::vector<std::string> lines = Lines(ReadFile(target));
        ASSERT_EQ(lines.size(), c.rows + 1) << c.what;
        // The first data line's time field has to be the case's first time.
        EXPECT_EQ(ParseIsoTime(lines[1].substr(0, lines[1].find(','))), c.firstTime) << c.what;
    }
}

// The question itself: "La vista" picked in the dialog exports the view.
TEST_F(WindowRecording, TheSpanDialogOffersTheViewWithItsTimes) {
    // The real span question: "La vista" is picked by its radio button.
    TForm1 form;
    form.show();
    const ArrivalMs t0 = 1765000000000;
    for (int i = 0; i < 100; ++i) form.Series1->Add(i % 50, t0 + 1000LL * i, clRed);
    // Indexes 20 to 24: five points in view.
    form.Chart1->xAxis->setRange(20, 24);
    const std::string target = dir / "view.csv";
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) { return target; };
    QString viewText;
    // Runs inside the question's modal loop. It clicks the radio button whose text starts with "La
    // vista", keeps that text, and presses OK.
    QTimer::singleShot(0, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no question";
        for (QRadioButton* choice : dialog->findChildren<QRadioButton*>())
            if (choice->text().startsWith(QStringLiteral("La vista"))) {
                viewText = choice->text();
                choice->click();
            }
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ModalWatcher boxes;
    form.Actions->ExportClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Actions->ExportDone() && !boxes.Boxes().empty(); }, 20000));
    // The choice's text must show the view's start as local time in "%X" form.
    EXPECT_TRUE(viewText.contains(QString::fromStdString(FormatLocal("%X", t0 + 20000))))
        << "the choice does not say when the view starts: " << viewText.toStdString();
    EXPECT_EQ(Lines(ReadFile(target)).size(), 6u) << "header and the five points in view";
}

// A stretch picked on the chart with Shift+drag is what the dialog exports
// when the user only presses OK.
TEST_F(WindowRecording, AStretchPickedOnTheChartIsExportedAsIs) {
    // A stretch picked with Shift+drag on the chart.
    TForm1 form;
    form.resize(800, 600);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    const ArrivalMs t0 = 1765000000000;
    for (int i = 0; i < 100; ++i) form.Series1->Add(i % 50, t0 + 1000LL * i, clRed);
    form.Chart1->replot();
    // Maps an index to a pixel on the x axis, at the vertical middle of the plot area.
    const auto at = [&](double index) {
        return QPoint(static_cast<int>(std::lround(form.Chart1->xAxis->coordToPixel(index))),
                      form.Chart1->axisRect()->center().y());
    };
    QTest::mousePress(form.Chart1, Qt::LeftButton, Qt::ShiftModifier, at(30));
    QTest::mouseMove(form.Chart1, at(39));
    QTest::mouseRelease(form.Chart1, Qt::LeftButton, Qt::ShiftModifier, at(39));
    // Pressing at index 30 and releasing at 39 with Shift held selects the indexes 30 to 39.
    ASSERT_EQ(form.Chart1->Selection(), std::optional(std::pair(30, 39)));
    const std::string target = dir / "picked.csv";
    form.Actions->ChooseSaveFile = [&](const std::string&, const std::string&, const std::string&, bool) { return target; };
    QTimer::singleShot(0, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no question";
        // OK is pressed with nothing changed, so the picked stretch has to be the default choice.
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ModalWatcher boxes;
    form.Actions->ExportClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Actions->ExportDone() && !boxes.Boxes().empty(); }, 20000));
    const std::vector<std::string> lines = Lines(ReadFile(target));
    // 11 is the header plus the ten points from index 30 to 39.
    ASSERT_EQ(lines.size(), 11u) << "header and the ten points picked";
    EXPECT_EQ(ParseIsoTime(lines[1].substr(0, lines[1].find(','))), t0 + 30000);
    EXPECT_EQ(ParseIsoTime(lines[10].substr(0, lines[10].find(','))), t0 + 39000);
}

// "Valori" never stands over the recording's mark: with the points leaving
// only the top-left corner free, the box goes elsewhere while recording.
TEST_F(WindowRecording, TheValuesBoxLeavesTheRecordingMarkVisible) {
    // The values box must not cover the REC mark.
    setenv("OSTREL_LOG", (dir / "rec.csv").c_str(), 1);
    TForm1 form;
    form.resize(800, 600);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 10000));
    // OSTREL_LOG makes the window record from the start, so the mark is already showing.
    ASSERT_TRUE(form.RecordingMark()->isVisible());
    form.actValues->setChecked(true);
    // High and low on the right, low on the left: the top left is the free corner.
    for (int i = 0; i < 120; ++i) form.AddTemperaturePoint(i < 60 ? -20.f : (i % 2 == 0 ? 55.f : -35.f));
    // The replot lays out the chart, including where the values box goes.
    form.Chart1->replot();
    const QRect box = form.Chart1->ValuesBox();
    ASSERT_FALSE(box.isEmpty());
    // Placed next to these points, the box must not overlap the mark.
    EXPECT_FALSE(box.intersects(form.RecordingMark()->geometry()))
        << "the values' box hides the REC mark at " << box.x() << "," << box.y();
}

// The file says who started it with what, which limits changed from what to
// what, the alarm raised and who confirmed it by keyboard with which note, and
// how it ended ("Uscita"); the window's closing does not say it twice, the
// seal comes last, and the whole verifies with the user's key.
TEST_F(WindowRecording, TheFileSaysWhoStartedItWhichLimitsChangedWhoConfirmedAndHowItEnded) {
    // Checks the audit notes written into the recording file, then the file's seal.
    setenv("OSTREL_LOG", (dir / "log.csv").c_str(), 1);
    {
        // The window lives only inside this block, so its destruction runs before the file is
        // read, and the line count checks that closing adds no second stop note.
        TForm1 form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 10000));
        // The limits dialog is replaced by parsing "T>21".
        form.AskAlarmLimits = [](const AlarmLimits&) {
            std::string error;
            return ParseAlarmLimits("T>21", error);
        };
        // Applying the limits writes the "limiti cambiati" note.
        form.AlarmsClick(nullptr);
        EXPECT_FALSE(form.actConfirmAlarms->isVisible()) << "nothing to confirm yet";
        Receive(form, kFrame);
        // 21.75 is above 21, so the alarm is raised and the title says it waits for confirmation.
        EXPECT_EQ(form.windowTitle().toStdString(), "ALLARME T>21 (21.75 °C) da confermare - Brenvic  \" Ostrel \"");
        ASSERT_TRUE(form.actConfirmAlarms->isVisible());
        // The real dialog, by keyboard: OK waits for a note, Enter confirms.
        bool okBeforeNote = true;
        // Runs inside the confirmation dialog opened by F2. It checks that OK is disabled, tries a
        // blank note, then types a real one with quotes and a comma.
        QTimer::singleShot(0, &form, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr) << "no dialog";
            auto* note = dialog->findChild<QLineEdit*>(QStringLiteral("confirm-note"));
            ASSERT_NE(note, nullptr);
            // Before any note is typed, OK is disabled.
            okBeforeNote = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
            QTest::keyClicks(note, QStringLiteral("   "));
            // A note of blanks only: Return does not confirm, so the dialog stays for the note
            // typed next.
            QTest::keyClick(note, Qt::Key_Return);  // blank: refused, the dialog stays
            QTest::keyClicks(note, QStringLiteral("porta chiusa dal portiere, \"cella\" 3"));
            QTest::keyClick(note, Qt::Key_Return);
        });
        // From the pane, where the caret usually is: no key of its own editing takes it.
        form.memTerm->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.memTerm->hasFocus(); }, 5000));
        // F2 is sent to whatever widget holds focus, here the terminal pane, and must still open
        // the confirmation.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        EXPECT_FALSE(okBeforeNote) << "confirmed without a note";
        EXPECT_EQ(form.windowTitle().toStdString(), "ALLARME T>21 (21.75 °C) - Brenvic  \" Ostrel \"");
        EXPECT_FALSE(form.actConfirmAlarms->isVisible());
        // Exiting writes the stop note ending in "(Uscita)".
        form.btnExitClick(nullptr);
    }
    const std::vector<std::string> lines = Lines(ReadFile(dir / "log.csv"));
    // 8 lines: header, start, limits, measurement, alarm, confirmation, stop, seal.
    ASSERT_EQ(lines.size(), 8u) << ReadFile(dir / "log.csv");
    EXPECT_EQ(lines[1].rfind("\"# registrazione iniziata ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(": utente " + AuditUser() + ", Ostrel demo 1."), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(", porta COM1, una richiesta ogni 1 s, limiti nessuno\""), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("\"# limiti cambiati ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" da nessuno a T>21, utente " + AuditUser() + "\""), std::string::npos) << lines[2];
    EXPECT_EQ(AfterTime(lines[3]), ",21.75,45.6,{,F,00,RDD,1,%RH,0,T,oC,0,?\r");
    EXPECT_EQ(lines[4].rfind("\"# allarme ", 0), 0u) << lines[4];
    // Reads back who confirmed, through what, the note and the alarms as an optional; quotes and
    // the comma in the note must come through unchanged.
    const auto confirmed = ParseAlarmConfirmedLine(lines[5]);
    ASSERT_TRUE(confirmed) << lines[5];
    EXPECT_EQ(confirmed->by, AuditUser());
    EXPECT_EQ(confirmed->via, "finestra");
    EXPECT_EQ(confirmed->comment, "porta chiusa dal portiere, \"cella\" 3");
    ASSERT_EQ(confirmed->alarms.size(), 1u);
    EXPECT_EQ(confirmed->alarms[0].what, "T>21");
    EXPECT_EQ(lines[6].rfind("\"# registrazione fermata ", 0), 0u) << lines[6];
    EXPECT_NE(lines[6].find(": utente " + AuditUser() + " (Uscita)\""), std::string::npos) << lines[6];
    EXPECT_EQ(lines[7].rfind("\"# sigillo ", 0), 0u) << lines[7];

    std::string error;
    // The public key sits at the seal key path plus ".pub", found through the environment with
    // getenv.
    const auto key = TSealKey::FromFile(SealKeyPath([](const char* n) { return std::getenv(n); }, "") + ".pub", error);
    ASSERT_TRUE(key) << error;
    TSealVerifier verifier(key);
    // The whole file must verify as intact under that key, with one seal.
    ASSERT_TRUE(VerifyRecordingFile(dir / "log.csv", verifier, error)) << error;
    EXPECT_EQ(verifier.Verdict(), TSealVerifier::TVerdict::Intact);
    EXPECT_EQ(verifier.Seals(), 1u);
}

// Confirmed over MQTT while the window's dialog stood open: the window's
// confirmation finds nothing waiting, says so, and the file has one
// confirmation, the first.
TEST_F(WindowRecording, AConfirmationThatCameFirstElsewhereIsNotTakenTwice) {
    // An alarm confirmed elsewhere while the window's question is open is recorded once.
    setenv("OSTREL_LOG", (dir / "twice.csv").c_str(), 1);
    {
        TForm1 form;
        form.AskAlarmLimits = [](const AlarmLimits&) {
            std::string error;
            return ParseAlarmLimits("T>21", error);
        };
        form.AlarmsClick(nullptr);
        Receive(form, kFrame);
        // After the frame above 21, the pipeline has an alarm waiting.
        ASSERT_TRUE(form.Pipeline.Acks().AnyWaiting());
        // While the window asks, the stub confirms the alarm through the pipeline as "anna" over
        // MQTT, then answers with its own note, which finds nothing left waiting.
        form.AskAlarmConfirmation = [&](const std::vector<WaitingAlarm>& waiting, const std::string&) {
            EXPECT_EQ(waiting.size(), 1u);
            std::string why;
            EXPECT_TRUE(form.Pipeline.ConfirmAlarms(NowMs(), "anna", "MQTT", "vista dal QA", why)) << why;
            return std::optional<std::string>("anche io");
        };
        ModalWatcher boxes;
        // The box must say someone else already confirmed it.
        form.ConfirmAlarmsClick(nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 5000));
        EXPECT_TRUE(boxes.Boxes()[0].text.contains(QStringLiteral("già fatto qualcun altro"))) << boxes.Boxes()[0].text.toStdString();
        form.btnExitClick(nullptr);
    }
    // Counts the confirmation lines in the file: one, by "anna".
    std::size_t confirmations = 0;
    for (const std::string& line : Lines(ReadFile(dir / "twice.csv")))
        if (const auto c = ParseAlarmConfirmedLine(line)) {
            ++confirmations;
            EXPECT_EQ(c->by, "anna");
        }
    EXPECT_EQ(confirmations, 1u) << ReadFile(dir / "twice.csv");
}
