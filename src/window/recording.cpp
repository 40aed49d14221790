// Recording every charted measurement to a file, exporting what the charts
// hold, and saving or copying a chart's picture: the charts' context menu.
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QProgressDialog>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/csv.h"
#include "core/export.h"
#include "window/Unit1.h"
#include "window/export_job.h"

namespace {
constexpr const char* kRecordingCaption = "Registrazione su file";
constexpr const char* kCsvFilter = "CSV (*.csv)";

// "ostrel-2026-12-12-150301.csv" in the user's home folder.
std::string ProposedName(const char* format, const char* suffix) {
    return QDir::home()
        .filePath(QStringLiteral("ostrel-") + QDateTime::currentDateTime().toString(QString::fromLatin1(format)) +
                  QString::fromLatin1(suffix))
        .toStdString();
}
}  // namespace

TForm1::ExportJob::ExportJob(std::string path, SeriesData::Snapshot humidity, SeriesData::Snapshot temperature)
    : path_(std::move(path)),
      thread_([this, h = std::move(humidity), t = std::move(temperature)] { Run(h, t); }) {}

TForm1::ExportJob::~ExportJob() {
    cancel_ = true;
    thread_.join();
}

void TForm1::ExportJob::Run(const SeriesData::Snapshot& humidity, const SeriesData::Snapshot& temperature) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) {
        error_ = std::strerror(errno);
        done_ = true;
        return;
    }
    bool ok = std::fputs(CsvHeader().c_str(), file) >= 0;
    ExportLines(humidity, temperature, [&](const std::string& line, std::size_t done, std::size_t total) {
        ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size();
        percent_ = static_cast<int>(100 * done / std::max<std::size_t>(total, 1));
        return ok && !cancel_;
    });
    const int writeError = ok ? 0 : errno;
    if (std::fclose(file) != 0 && ok) error_ = std::strerror(errno);
    if (!ok) error_ = cancel_ ? "esportazione annullata" : std::strerror(writeError != 0 ? writeError : EIO);
    done_ = true;
}

bool TForm1::ExportDone() const { return !export_ || export_->Done(); }

void TForm1::BuildChartMenus() {
    ChooseSaveFile = [this](const std::string& title, const std::string& proposed, const std::string& filter,
                            bool append) {
        return QFileDialog::getSaveFileName(this, QString::fromStdString(title), QString::fromStdString(proposed),
                                            QString::fromStdString(filter), nullptr,
                                            append ? QFileDialog::DontConfirmOverwrite : QFileDialog::Options())
            .toStdString();
    };
    actRecord = new QAction(QStringLiteral("Registra su file…"), this);
    actRecord->setCheckable(true);
    connect(actRecord, &QAction::triggered, this, [this] { Dispatch([this] { RecordClick(actRecord); }); });
    QAction* exportAll = new QAction(QStringLiteral("Esporta dati (CSV)…"), this);
    connect(exportAll, &QAction::triggered, this, [this, exportAll] { Dispatch([this, exportAll] { ExportClick(exportAll); }); });
    for (TChart* chart : {Chart1, Chart2}) {
        QMenu* menu = chart->PopupMenu();
        QAction* last = chart->ShowAllAction();
        menu->insertAction(last, exportAll);
        QAction* save = new QAction(QStringLiteral("Salva immagine…"), menu);
        connect(save, &QAction::triggered, this, [this, chart] { Dispatch([this, chart] { SaveImageClick(chart); }); });
        menu->insertAction(last, save);
        QAction* copy = new QAction(QStringLiteral("Copia immagine"), menu);
        connect(copy, &QAction::triggered, this, [this, chart] { Dispatch([this, chart] { CopyImageClick(chart); }); });
        menu->insertAction(last, copy);
        menu->insertSeparator(last);
        menu->insertAction(last, actRecord);
        menu->insertSeparator(last);
    }
    Recorder->OnTrouble = [this](TObject* s, const std::string& message) { RecorderTrouble(s, message); };
    // Recording from the start when the user asked for it in the environment.
    if (const char* path = std::getenv("OSTREL_LOG"); path != nullptr && *path != '\0') {
        Recorder->Start(path);
        actRecord->setChecked(Recorder->Recording());
    }
}

void TForm1::RecorderTrouble(TObject*, const std::string& message) {
    actRecord->setChecked(Recorder->Recording());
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
    const std::string path = ChooseSaveFile("Registra su file", proposed, kCsvFilter, true);
    if (!path.empty()) Recorder->Start(path);
    actRecord->setChecked(Recorder->Recording());
}

void TForm1::ExportClick(TObject* Sender) {
    if (!ExportDone()) return;  // one at a time
    const std::string path = ChooseSaveFile("Esporta dati (CSV)", ProposedName("yyyy-MM-dd-HHmmss", ".csv"), kCsvFilter, false);
    if (path.empty()) return;
    ExportCsv(path);
    auto* action = qobject_cast<QAction*>(Sender);
    if (action != nullptr) action->setEnabled(false);
    // A progress box when it takes more than half a second.
    auto* progress = new QProgressDialog(QStringLiteral("Esportazione dei dati…"), QStringLiteral("Annulla"), 0, 100, this);
    progress->setMinimumDuration(500);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    auto* poll = new QTimer(progress);
    connect(progress, &QProgressDialog::canceled, this, [this] {
        if (export_) export_->Cancel();
    });
    connect(poll, &QTimer::timeout, this, [this, progress, action] {
        if (!ExportDone()) {
            progress->setValue(export_->Percent());
            return;
        }
        const std::string error = export_->Error(), path = export_->Path();
        export_.reset();
        if (action != nullptr) action->setEnabled(true);
        progress->close();
        if (!error.empty())
            Application->MessageBox("Esportazione non riuscita:\n" + path + "\n" + error, "Esporta dati", TMsgIcon::Stop);
    });
    poll->start(50);
}

void TForm1::ExportCsv(const std::string& path) {
    export_ = std::make_unique<ExportJob>(path, LineSeries1->Data().Take(), Series1->Data().Take());
}

void TForm1::SaveImageClick(TChart* chart) {
    const std::string path = ChooseSaveFile("Salva immagine", ProposedName("yyyy-MM-dd-HHmmss", ".png"),
                                            "Immagine PNG (*.png);;Documento PDF (*.pdf)", false);
    if (path.empty()) return;
    const QString file = QString::fromStdString(path);
    // Twice the chart's pixels for a picture, the chart's size for a page.
    const bool saved = file.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)
                           ? chart->savePdf(file, chart->width(), chart->height())
                           : chart->savePng(file, chart->width(), chart->height(), 2.0);
    if (!saved) Application->MessageBox("Impossibile salvare l'immagine:\n" + path, "Salva immagine", TMsgIcon::Stop);
}

void TForm1::CopyImageClick(TChart* chart) {
    QApplication::clipboard()->setPixmap(chart->toPixmap(chart->width(), chart->height(), 2.0));
}
