// Recording every charted measurement to a file, and the charts' context
// menu: opening a file, the actions shared with the viewer, recording.
#include "components/file_dialogs.h"
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QUrl>

#include <cstdlib>

#include "core/audit.h"
#include "core/clock.h"
#include "core/seal.h"
#include "core/settings.h"
#include "core/readout.h"
#include "core/alarms.h"
#include "window/Unit1.h"
#include "window/chart_actions.h"
#include "window/viewer.h"

namespace {
constexpr const char* kRecordingCaption = "Registrazione su file";
constexpr const char* kCsvFilter = "CSV (*.csv)";
}  // namespace

// Builds the shared chart actions, the open and record actions and the recording mark; the Refuse,
// ReportTitle and ReportInstrument callbacks it sets read the port and link state each time they
// run, not once here.
void TForm1::BuildChartMenus() {
    Actions = new TChartActions(this, Chart1, Chart2);
    actValues = Actions->Values();
    // Replacing it would take the recorded lines away from under the recording.
    Actions->Refuse = [this](const std::string& path) {
        // An empty string lets the save go ahead; any other text is the reason to refuse it, which
        // here is only a path the recorder is writing into.
        return Recorder->IsRecordingInto(path)
                   ? "Il file\n" + path + "\nè quello della registrazione in corso.\nScegliere un altro nome."
                   : std::string();
    };
    // The port, and while connected its device and what it is: which
    // instrument the report is of.
    Actions->ReportTitle = [this] {
        std::string title = "Ostrel demo - " + cboxSer->Text();
        const PortEntry& port = cpdrv->Port();
        // The device and its description are added only while a connection is wanted and the
        // device is known; otherwise the title names the port alone.
        if (Link->Wanted() && !port.device.empty())
            title += " (" + port.device + (port.description.empty() ? std::string() : ", " + port.description) + ")";
        return title;
    };
    // The instrument, the program and who made the report; the limits in force.
    Actions->ReportInstrument = [this] {
        std::string text = "Strumento: porta " + cboxSer->Text();
        const PortEntry& port = cpdrv->Port();
        if (Link->Wanted() && !port.device.empty())
            text += " (" + port.device + (port.description.empty() ? std::string() : ", " + port.description) + ")";
        const int period = Timer1->Interval();
        // The interval is in milliseconds: 2000 gives "2", while 1500 goes through ValueText as
        // 1.5.
        text += ", una richiesta ogni " + (period % 1000 == 0 ? std::to_string(period / 1000) : ValueText(period / 1000.0)) +
                " s; Ostrel demo " OSTREL_VERSION ", utente " + AuditUser();
        return text;
    };
    Actions->ReportLimits = [this] { return "Limiti: " + AlarmLimitsInWords(Pipeline.Alarms().Limits()); };
    ChooseOpenFile = [this](const std::string& title) {
        return ChooseFileToOpen(this, QString::fromStdString(title), QString::fromStdString(TChartActions::StartFolder()),
                                QStringLiteral("CSV (*.csv);;Tutti i file (*)"))
            .toStdString();
    };
    // A recording or an export opened again, in a window of its own.
    QAction* open = new QAction(QStringLiteral("Apri registrazione…"), this);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // Dispatch runs the handler rather than calling it straight from the shortcut or menu signal.
    connect(open, &QAction::triggered, this, [this] { Dispatch([this] { OpenRecordingClick(nullptr); }); });
    addAction(open);
    actRecord = new QAction(QStringLiteral("Registra su file…"), this);
    actRecord->setCheckable(true);
    actRecord->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Being checkable, the action flips its own check on a click; RecordClick then sets the check
    // from the recorder, so a cancelled dialog or a failed start leaves it unchecked.
    connect(actRecord, &QAction::triggered, this, [this] { Dispatch([this] { RecordClick(actRecord); }); });
    addAction(actRecord);
    // Both charts' menus share the same QAction objects, so the record check reads the same in
    // each; everything goes in before the "show all" action, which stays last.
    for (TChart* chart : {Chart1, Chart2}) {
        QMenu* menu = chart->PopupMenu();
        QAction* last = chart->ShowAllAction();
        menu->insertAction(last, open);
        Actions->InsertInto(chart, last);
        menu->insertSeparator(last);
        menu->insertAction(last, actRecord);
        menu->insertSeparator(last);
    }
    Recorder->OnTrouble = [this](TObject* s, const std::string& message) { RecorderTrouble(s, message); };
    // The mark is a child of Chart1 and hidden until a recording runs; ShowRecordingMark shows,
    // fills and hides it.
    recMark_ = new QToolButton(Chart1);
    recMark_->setObjectName(QStringLiteral("recordingMark"));
    recMark_->setStyleSheet(QStringLiteral("QToolButton { color: #c00000; background: rgba(255, 255, 255, 220);"
                                           " border: 1px solid #c00000; border-radius: 3px; padding: 0px 4px; }"
                                           " QToolButton::menu-indicator { image: none; width: 0px; }"));
    // With InstantPopup a click opens the menu at once, without a separate arrow.
    recMark_->setPopupMode(QToolButton::InstantPopup);
    auto* markMenu = new QMenu(recMark_);
    markMenu->addAction(QStringLiteral("Ferma la registrazione"), this,
                        [this] { Dispatch([this] { if (Recorder->Recording()) RecordClick(actRecord); }); });
    markMenu->addAction(QStringLiteral("Apri la cartella"), this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(Recorder->Path())).absolutePath()));
    });
    recMark_->setMenu(markMenu);
    recMark_->hide();
    // In the plot's top left corner, where the oldest points are.
    connect(Chart1, &QCustomPlot::afterLayout, recMark_, [this] {
        recMark_->move(Chart1->axisRect()->rect().topLeft() + QPoint(4, 4));
    });
}

void TForm1::RecordFromEnvironment() {
    // Recording from the start when the user asked for it in the environment.
    if (const char* path = std::getenv("OSTREL_LOG"); path != nullptr && *path != '\0') {
        StartRecording(path);
        // The check follows the recorder rather than assuming the start succeeded.
        actRecord->setChecked(Recorder->Recording());
        ShowRecordingMark();
    }
}

void TForm1::ShowRecordingMark() {
    if (!Recorder->Recording()) {
        recMark_->hide();
        return;
    }
    const QString path = QString::fromStdString(Recorder->Path());
    // Eliding in the middle to 220 pixels keeps both the start of the name and its extension
    // visible.
    const QString name = recMark_->fontMetrics().elidedText(QFileInfo(path).fileName(), Qt::ElideMiddle, 220);
    recMark_->setText(QStringLiteral("\u25CF REC  ") + name);
    // The tooltip gives either the public key that seals the file or the reason it is not sealed.
    recMark_->setToolTip(QStringLiteral("Registrazione in corso su\n") + path +
                         (sealKey_ ? QStringLiteral("\nSigillata con la chiave ") + QString::fromStdString(sealKey_->Public())
                                   : QStringLiteral("\nNon sigillata: ") + QString::fromStdString(sealWhyNot_)));
    recMark_->setAccessibleName(QStringLiteral("Registrazione in corso su ") + path);
    recMark_->adjustSize();
    // Placed now as well, since adjustSize changed its size and no layout may follow before it
    // shows.
    recMark_->move(Chart1->axisRect()->rect().topLeft() + QPoint(4, 4));
    recMark_->show();
    // Raised so the plot drawn over the same area does not hide it.
    recMark_->raise();
}

void TForm1::RecorderTrouble(TObject*, const std::string& trouble) {
    // The trouble may have ended the recording, so the check and the mark are read again from the
    // recorder.
    actRecord->setChecked(Recorder->Recording());
    ShowRecordingMark();
    const std::string message =
        trouble + (Recorder->State() == TRecorder::TState::Excluded
                       ? "\nQuesta finestra non vi scrive."
                       : "\nLe misure restano nei grafici; la registrazione riprende da sola appena il file "
                         "è di nuovo scrivibile.");
    // Shown from the event loop, never inside the handler that was writing:
    // a modal box there would let the next chunks in underneath it.
    Application->MessageBoxLater(this, message, kRecordingCaption, TMsgIcon::Stop);
}

void TForm1::RecordClick(TObject*) {
    if (Recorder->Recording()) {
        // The path is kept before stopping so the loss message can name the file.
        const std::string path = Recorder->Path();
        // The stop note is appended before Stop so that it still lands in the file.
        StopRecording("Ferma la registrazione");
        // Stop returns how many measurements never reached the file; zero means nothing was lost
        // and no box appears.
        const std::size_t lost = Recorder->Stop();
        actRecord->setChecked(false);
        ShowRecordingMark();
        if (lost > 0)
            Application->MessageBox(std::to_string(lost) + " misure non sono mai state scritte nel file di registrazione\n" +
                                        path + "\nRestano nei grafici e si possono esportare.",
                                    kRecordingCaption, TMsgIcon::Stop);
        return;
    }
    // A path set in OSTREL_LOG is offered again; otherwise a name built from today's date with a
    // .csv extension.
    const char* fromEnvironment = std::getenv("OSTREL_LOG");
    const std::string proposed = fromEnvironment != nullptr && *fromEnvironment != '\0'
                                     ? std::string(fromEnvironment)
                                     : Actions->ProposedName("yyyy-MM-dd", ".csv");
    const std::string path = Actions->AskSavePath("Registra su file", proposed, kCsvFilter, true);
    // An empty path means the dialog was cancelled, and no recording starts.
    if (!path.empty()) StartRecording(path);
    actRecord->setChecked(Recorder->Recording());
    ShowRecordingMark();
}

void TForm1::StartRecording(const std::string& path) {
    // The seal key is looked for only on the first recording of this window; later ones reuse the
    // key or the reason found then.
    if (!sealKeyTried_) {
        sealKeyTried_ = true;
        const std::string keyPath = SealKeyPath([](const char* name) { return std::getenv(name); }, "");
        // The reason is set first so that it stands when no key path is found; LoadOrCreate gets
        // it to overwrite.
        sealWhyNot_ = "nessuna cartella per la chiave del sigillo: impostare OSTREL_SEAL_KEY";
        if (!keyPath.empty()) sealKey_ = TSealKey::LoadOrCreate(keyPath, sealWhyNot_);
    }
    Recorder->SetSeal(sealKey_, sealWhyNot_);
    // A function rather than a text: the note's time, device and limits are taken when the
    // recorder calls it.
    Recorder->SetOpeningNote([this] {
        // While the link is closed the device is left empty rather than naming the last one seen.
        const std::string device = Link->State() == TLink::TState::Closed ? "" : cpdrv->Port().device;
        return RecordingStartedNote(NowMs(), {AuditUser(), std::string("Ostrel demo ") + OSTREL_VERSION,
                                              cboxSer->Text(), device, Timer1->Interval(),
                                              AlarmLimitsText(Pipeline.Alarms().Limits())});
    });
    Recorder->Start(path);
    // Cleared so the new recording gets its own stop note.
    stopNoted_ = false;
}

void TForm1::StopRecording(const std::string& how) {
    // At most one stop note per recording, and none when nothing is recording.
    if (!Recorder->Recording() || stopNoted_) return;
    Recorder->Append(RecordingStoppedNote(NowMs(), AuditUser(), how), true);
    stopNoted_ = true;
}

TViewer* TForm1::OpenRecordingClick(TObject*) {
    const std::string path = ChooseOpenFile("Apri registrazione");
    // An empty path is a cancelled dialog: no viewer opens and callers get nullptr.
    if (path.empty()) return nullptr;
    TChartActions::KeepFolder(path);
    // The viewer is parented to this window and shown on its own; the pointer goes back to the
    // caller.
    auto* viewer = new TViewer(path, this);
    viewer->show();
    return viewer;
}

