// Recording every charted measurement to a file, exporting what the charts
// hold, and saving or copying a chart's picture: the charts' context menu.
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QShortcut>
#include <QDateTime>
#include <QDir>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QFileInfo>
#include <QStandardPaths>
#include <QProgressDialog>
#include <QTimer>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/time_label.h"
#include "core/csv.h"
#include "core/error_text.h"
#include "core/export.h"
#include "core/files.h"
#include "window/Unit1.h"
#include "window/export_job.h"
#include "window/viewer.h"

namespace {
constexpr const char* kRecordingCaption = "Registrazione su file";
constexpr const char* kCsvFilter = "CSV (*.csv)";
constexpr const char* kExportCaption = "Esporta dati";

// Where the save dialogs start before the user chose a folder in this run:
// the documents folder (~/Documenti, as the desktop names it), else home.
QString FirstFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}
QDateTime LocalTime(ArrivalMs ms) { return QDateTime::fromMSecsSinceEpoch(ms); }

QString SpanText(const TimeSpan& span) {
    return QString::fromStdString(std::string(" (dal ") + DateTimeText(span.from) + " al " +
                                  DateTimeText(span.to) + ")");
}

// "Esporta dati": all the points held, those in view, or those between two times.
std::optional<TimeSpan> SpanDialog(QWidget* parent, const TimeSpan& all, const TimeSpan& view) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QString::fromUtf8(kExportCaption));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Quali misure esportare?")));
    auto* everything = new QRadioButton(QStringLiteral("Tutto") + SpanText(all));
    auto* inView = new QRadioButton(QStringLiteral("La vista") + SpanText(view));
    auto* between = new QRadioButton(QStringLiteral("Da… a…"));
    everything->setChecked(true);
    auto* from = new QDateTimeEdit(LocalTime(all.from));
    auto* to = new QDateTimeEdit(LocalTime(all.to));
    for (QDateTimeEdit* edit : {from, to}) {
        edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
        QObject::connect(between, &QRadioButton::toggled, edit, &QWidget::setEnabled);
    }
    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(QStringLiteral("da")));
    range->addWidget(from, 1);
    range->addWidget(new QLabel(QStringLiteral("a")));
    range->addWidget(to, 1);
    for (QWidget* w : {static_cast<QWidget*>(everything), static_cast<QWidget*>(inView), static_cast<QWidget*>(between)})
        layout->addWidget(w);
    layout->addLayout(range);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    if (inView->isChecked()) return view;
    if (between->isChecked()) {
        // Whole seconds as shown: the last second is taken whole.
        const ArrivalMs a = from->dateTime().toMSecsSinceEpoch(), b = to->dateTime().toMSecsSinceEpoch() + 999;
        return TimeSpan{std::min(a, b), std::max(a, b)};
    }
    return TimeSpan{};
}
}  // namespace

TForm1::ExportJob::ExportJob(std::string path, SeriesData::Snapshot humidity, SeriesData::Snapshot temperature,
                             TimeSpan span)
    : path_(std::move(path)), state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, path = path_, h = std::move(humidity), t = std::move(temperature), span] {
        Run(state, path, h, t, span);
    });
}

TForm1::ExportJob::~ExportJob() {
    state_->cancel = true;
    std::unique_lock<std::mutex> lock(state_->mutex);
    const bool ended = state_->finished.wait_for(lock, std::chrono::seconds(1), [this] { return Done(); });
    lock.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach();  // it owns what it uses
}

void TForm1::ExportJob::Run(const std::shared_ptr<State>& state, const std::string& path,
                            const SeriesData::Snapshot& humidity, const SeriesData::Snapshot& temperature,
                            const TimeSpan& span) {
    const auto finish = [&state](TOutcome outcome, std::string error) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->error = std::move(error);
            state->outcome = outcome;
        }
        state->finished.notify_all();
    };
    mode_t mode = 0644;
    struct stat target {};
    if (stat(path.c_str(), &target) == 0) {
        if (!S_ISREG(target.st_mode))
            return finish(TOutcome::Failed, "non è un file normale (una FIFO, un terminale, un dispositivo)");
        mode = target.st_mode & 07777;
    }
    std::string temp = FolderOf(path) + "/.ostrel-esportazione-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return finish(TOutcome::Failed, ErrorText(errno));
    fchmod(fd, mode);
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        unlink(temp.c_str());
        return finish(TOutcome::Failed, ErrorText(error));
    }
    int error = std::fputs(CsvHeader().c_str(), file) >= 0 ? 0 : errno;
    std::size_t rows = 0;
    if (error == 0)
        ExportLines(humidity, temperature, [&](const std::string& line, std::size_t done, std::size_t total) {
            if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) {
                error = errno;
                return false;
            }
            ++rows;
            state->percent = static_cast<int>(100 * done / std::max<std::size_t>(total, 1));
            return !state->cancel;
        }, span);
    if (error == 0 && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error == 0 && !state->cancel && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0 || state->cancel) {
        unlink(temp.c_str());
        return finish(state->cancel ? TOutcome::Cancelled : TOutcome::Failed, ErrorText(error));
    }
    SyncFolder(path);
    state->rows = rows;
    finish(TOutcome::Written, {});
}

bool TForm1::ExportDone() const { return !export_ || export_->Done(); }

void TForm1::CancelExport() {
    if (export_) export_->Cancel();
}

void TForm1::BuildChartMenus() {
    ChooseSaveFile = [this](const std::string& title, const std::string& proposed, const std::string& filter,
                            bool append) {
        QString chosenFilter;
        const QString path = QFileDialog::getSaveFileName(
            this, QString::fromStdString(title), QString::fromStdString(proposed), QString::fromStdString(filter),
            &chosenFilter, append ? QFileDialog::DontConfirmOverwrite : QFileDialog::Options());
        return WithFilterExtension(path.toStdString(), chosenFilter.toStdString());
    };
    ChooseSpan = [this](const TimeSpan& all, const TimeSpan& view) { return SpanDialog(this, all, view); };
    ChooseOpenFile = [this](const std::string& title) {
        const QString folder = saveFolder_.empty() ? FirstFolder() : QString::fromStdString(saveFolder_);
        return QFileDialog::getOpenFileName(this, QString::fromStdString(title), folder,
                                            QStringLiteral("CSV (*.csv);;Tutti i file (*)"))
            .toStdString();
    };
    // A recording or an export opened again, in a window of its own.
    QAction* open = new QAction(QStringLiteral("Apri registrazione…"), this);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(open, &QAction::triggered, this, [this] { Dispatch([this] { OpenRecordingClick(nullptr); }); });
    addAction(open);
    actRecord = new QAction(QStringLiteral("Registra su file…"), this);
    actRecord->setCheckable(true);
    connect(actRecord, &QAction::triggered, this, [this] { Dispatch([this] { RecordClick(actRecord); }); });
    QAction* exportAll = new QAction(QStringLiteral("Esporta dati (CSV)…"), this);
    connect(exportAll, &QAction::triggered, this, [this, exportAll] { Dispatch([this, exportAll] { ExportClick(exportAll); }); });
    // The present value and the statistics of the view, on both charts.
    actValues = new QAction(QStringLiteral("Valori"), this);
    actValues->setCheckable(true);
    connect(actValues, &QAction::toggled, this, [this](bool on) {
        for (TChart* chart : {Chart1, Chart2}) chart->SetShowValues(on);
    });
    // The menu's actions from the keyboard too, anywhere in the window.
    actRecord->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    exportAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    actValues->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    addAction(actRecord);
    addAction(exportAll);
    addAction(actValues);
    for (TChart* chart : {Chart1, Chart2}) {
        QMenu* menu = chart->PopupMenu();
        QAction* last = chart->ShowAllAction();
        menu->insertAction(last, open);
        menu->insertAction(last, exportAll);
        QAction* save = new QAction(QStringLiteral("Salva immagine…"), menu);
        ShowShortcut(save, QKeySequence(Qt::CTRL | Qt::Key_S));
        connect(save, &QAction::triggered, this, [this, chart] { Dispatch([this, chart] { SaveImageClick(chart); }); });
        menu->insertAction(last, save);
        QAction* copy = new QAction(QStringLiteral("Copia immagine"), menu);
        ShowShortcut(copy, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
        connect(copy, &QAction::triggered, this, [this, chart] { Dispatch([this, chart] { CopyImageClick(chart); }); });
        menu->insertAction(last, copy);
        menu->insertAction(last, actValues);
        menu->insertSeparator(last);
        menu->insertAction(last, actRecord);
        menu->insertSeparator(last);
    }
    for (TChart* chart : {Chart1, Chart2}) ShowShortcut(chart->ShowAllAction(), QKeySequence(Qt::CTRL | Qt::Key_0));
    // One window shortcut each for what every chart's menu offers; it acts on
    // the chart under the pointer, else on the temperature chart.
    const auto onChart = [this](QKeySequence keys, std::function<void(TChart*)> act) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, act] { Dispatch([this, act] { act(PointedChart()); }); });
    };
    onChart(QKeySequence(Qt::CTRL | Qt::Key_S), [this](TChart* c) { SaveImageClick(c); });
    onChart(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this](TChart* c) { CopyImageClick(c); });
    onChart(QKeySequence(Qt::CTRL | Qt::Key_0), [](TChart* c) { c->ShowAll(); });
    // Shift+F10 and the Menu key open that chart's menu, as a right-click does.
    for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)})
        onChart(keys, [](TChart* c) { c->PopupMenu()->popup(c->mapToGlobal(c->rect().center())); });
    Recorder->OnTrouble = [this](TObject* s, const std::string& message) { RecorderTrouble(s, message); };
    // Recording from the start when the user asked for it in the environment.
    if (const char* path = std::getenv("OSTREL_LOG"); path != nullptr && *path != '\0') {
        Recorder->Start(path);
        actRecord->setChecked(Recorder->Recording());
    }
}

TChart* TForm1::PointedChart() const {
    for (TChart* chart : {Chart1, Chart2})
        if (chart->rect().contains(chart->mapFromGlobal(QCursor::pos()))) return chart;
    return Chart1;
}

void TForm1::ShowShortcut(QAction* action, const QKeySequence& keys) {
    // Shown in the menu; the window's own shortcut does the work.
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetShortcut);
}

void TForm1::RecorderTrouble(TObject*, const std::string& trouble) {
    actRecord->setChecked(Recorder->Recording());
    const std::string message =
        trouble + (Recorder->State() == TRecorder::TState::Excluded
                       ? "\nQuesta finestra non vi scrive."
                       : "\nLe misure restano nei grafici; la registrazione riprende da sola appena il file "
                         "è di nuovo scrivibile.");
    // Shown from the event loop, never inside the handler that was writing:
    // a modal box there would let the next chunks in underneath it.
    QTimer::singleShot(0, this, [message] { Application->MessageBox(message, kRecordingCaption, TMsgIcon::Stop); });
}

void TForm1::RecordClick(TObject*) {
    if (Recorder->Recording()) {
        Recorder->Stop();
        actRecord->setChecked(false);
        return;
    }
    const char* fromEnvironment = std::getenv("OSTREL_LOG");
    const std::string proposed = fromEnvironment != nullptr && *fromEnvironment != '\0'
                                     ? std::string(fromEnvironment)
                                     : ProposedName("yyyy-MM-dd", ".csv");
    const std::string path = AskSavePath("Registra su file", proposed, kCsvFilter, true);
    if (!path.empty()) Recorder->Start(path);
    actRecord->setChecked(Recorder->Recording());
}

void TForm1::ExportClick(TObject* Sender) {
    if (!ExportDone()) return;  // one at a time
    TimeSpan span;
    if (Series1->Count() + LineSeries1->Count() > 0) {
        const auto chosen = ChooseSpan(HeldSpan(), ViewSpan(PointedChart()));
        if (!chosen) return;
        span = *chosen;
    }
    const std::string path =
        AskSavePath("Esporta dati (CSV)", ProposedName("yyyy-MM-dd-HHmmss", ".csv"), kCsvFilter, false);
    if (path.empty()) return;
    if (Recorder->IsRecordingInto(path)) {
        // Replacing it would take the recorded lines away from under the recording.
        Application->MessageBox("Il file\n" + path +
                                    "\nè quello della registrazione in corso.\nScegliere un altro nome per l'esportazione.",
                                kExportCaption, TMsgIcon::Stop);
        return;
    }
    ExportCsv(path, span);
    auto* action = qobject_cast<QAction*>(Sender);
    if (action != nullptr) action->setEnabled(false);
    // A progress box when it takes more than half a second.
    auto* progress = new QProgressDialog(QStringLiteral("Esportazione dei dati…"), QStringLiteral("Annulla"), 0, 100, this);
    progress->setMinimumDuration(500);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    auto* poll = new QTimer(progress);
    connect(progress, &QProgressDialog::canceled, this, [this] { CancelExport(); });
    connect(poll, &QTimer::timeout, this, [this, progress, action] {
        if (!ExportDone()) {
            progress->setValue(export_->Percent());
            return;
        }
        const ExportJob::TOutcome outcome = export_->Outcome();
        const std::string error = export_->Error(), path = export_->Path();
        const std::size_t rows = export_->Rows();
        export_.reset();
        if (action != nullptr) action->setEnabled(true);
        progress->close();
        switch (outcome) {
        case ExportJob::TOutcome::Written:
            Application->MessageBox("Esportate " + std::to_string(rows) + " righe nel file\n" + path, kExportCaption,
                                    TMsgIcon::Information);
            break;
        case ExportJob::TOutcome::Cancelled:
            Application->MessageBox("Esportazione annullata: nessun file scritto.", kExportCaption, TMsgIcon::Information);
            break;
        default:
            Application->MessageBox("Esportazione non riuscita: nessun file scritto.\n" + path + "\n" + error,
                                    kExportCaption, TMsgIcon::Stop);
        }
    });
    poll->start(50);
}

void TForm1::ExportCsv(const std::string& path, const TimeSpan& span) {
    export_ = std::make_unique<ExportJob>(path, LineSeries1->Data().Take(), Series1->Data().Take(), span);
}

void TForm1::SaveImageClick(TChart* chart) {
    const std::string path = AskSavePath("Salva immagine", ProposedName("yyyy-MM-dd-HHmmss", ".png"),
                                         "Immagine PNG (*.png);;Documento PDF (*.pdf)", false);
    if (path.empty()) return;
    const QString file = QString::fromStdString(path);
    // Twice the chart's pixels for a picture, the chart's size for a page.
    const bool saved = file.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)
                           ? chart->savePdf(file, chart->width(), chart->height())
                           : chart->savePng(file, chart->width(), chart->height(), 2.0);
    if (!saved) {
        Application->MessageBox("Impossibile salvare l'immagine:\n" + path, "Salva immagine", TMsgIcon::Stop);
        return;
    }
    Application->MessageBox(std::string(file.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ? "Pagina PDF"
                                                                                                 : "Immagine") +
                                " salvata nel file\n" + path,
                            "Salva immagine", TMsgIcon::Information);
}

TViewer* TForm1::OpenRecordingClick(TObject*) {
    const std::string path = ChooseOpenFile("Apri registrazione");
    if (path.empty()) return nullptr;
    saveFolder_ = FolderOf(path);
    auto* viewer = new TViewer(path, this);
    viewer->show();
    return viewer;
}

TimeSpan TForm1::HeldSpan() const {
    TimeSpan all{std::numeric_limits<ArrivalMs>::max(), std::numeric_limits<ArrivalMs>::min()};
    for (const TLineSeries* series : {Series1, LineSeries1}) {
        if (series->Count() == 0) continue;
        all.from = std::min(all.from, series->Time(0));
        all.to = std::max(all.to, series->Time(series->Count() - 1));
    }
    return all;
}

TimeSpan TForm1::ViewSpan(TChart* chart) const {
    const TLineSeries* series = chart->Series();
    if (series->Count() == 0) return HeldSpan();
    // An empty view (beyond the newest point, say) stands at its nearest point.
    const auto [begin, end] = chart->PointsInView();
    const int first = static_cast<int>(std::min<std::size_t>(begin, series->Count() - 1));
    const int last = static_cast<int>(std::max<std::size_t>(end, first + 1)) - 1;
    return {series->Time(first), series->Time(last)};
}

std::string TForm1::ProposedName(const char* format, const char* suffix) const {
    // "ostrel-2026-12-12-150301.csv" in the folder last chosen in this run.
    const QString folder = saveFolder_.empty() ? FirstFolder() : QString::fromStdString(saveFolder_);
    return QDir(folder)
        .filePath(QStringLiteral("ostrel-") + QDateTime::currentDateTime().toString(QString::fromLatin1(format)) +
                  QString::fromLatin1(suffix))
        .toStdString();
}

std::string TForm1::AskSavePath(const std::string& title, const std::string& proposed, const std::string& filter,
                                bool append) {
    const std::string path = ChooseSaveFile(title, proposed, filter, append);
    if (!path.empty()) saveFolder_ = FolderOf(path);
    return path;
}

void TForm1::CopyImageClick(TChart* chart) {
    QApplication::clipboard()->setPixmap(chart->toPixmap(chart->width(), chart->height(), 2.0));
}
