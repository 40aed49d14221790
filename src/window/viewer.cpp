/*
 * Opens a recording in a read-only window of its own. The constructor builds two time-axis charts
 * with the shared chart actions, then starts a thread that reads the file into a Load, while a 50
 * ms timer feeds a progress dialog from the Load's atomic counters. When the Load reports done,
 * Finished joins the thread, hands the series to the charts, marks the file's alarms, and titles
 * the window with its period and seal verdict, raising a message box for any problem. Limits
 * chosen later in the alarm dialog are overlaid by ApplyAlarmLimits on top of the file's own
 * alarms.
 */
#include "window/viewer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QProgressDialog>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "components/application.h"
#include "core/time_label.h"
#include "core/error_text.h"
#include "core/files.h"
#include "core/recording_reader.h"
#include "core/seal.h"
#include "core/audit.h"
#include "core/settings.h"
#include "core/span_events.h"
#include "window/alarm_dialog.h"
#include "window/chart_actions.h"
#include "components/measurement_charts.h"

// Filled by Run on its own thread. Only the atomics are touched by both threads; the window reads
// the other fields only after seeing done true, and done is set last, with sequentially consistent
// ordering, so Run's earlier writes are visible by then.
struct TViewer::Load {
    std::atomic<bool> cancel{false}, done{false};
    std::atomic<std::uint64_t> read{0}, size{0};  // the window reads both while the file is read
    SeriesData temperature, humidity;
    std::size_t skipped = 0, firstSkipped = 0, measurements = 0, reordered = 0, alarmsDropped = 0;
    std::vector<AlarmEvent> alarms;
    std::vector<AlarmConfirmation> confirmations;
    AuditSummary audit;
    std::int64_t first = 0, last = 0;
    std::string error;  // the file could not be read
    std::thread thread;
    std::shared_ptr<const TSealKey> key;  // this user's, or none: the file's own
    // Set only when reading and sealing both succeeded, nothing was cancelled and the verifier
    // recognised the file's header.
    std::optional<TSealVerifier> seals;

    void Run(const std::string& path) {
        // O_NONBLOCK keeps the open itself from blocking on a special file, which the S_ISREG
        // check below then rejects.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = fd < 0 ? ErrorText(errno) : "non è un file normale";
            if (fd >= 0) ::close(fd);
            // done is set on this path too, so that the window's poll ends and Finished runs.
            done = true;
            return;
        }
        size = static_cast<std::uint64_t>(st.st_size);
        RecordingReader reader(temperature, humidity, kTemperatureColor, kHumidityColor);
        TSealVerifier verifier(key);
        // The recorder holds its file's lock while it writes.
        const bool stillWritten = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        // The seals are checked beside the reading, on a thread of their own
        // that reads the file too: a month's signatures cost more than its lines.
        std::string sealError;
        // pread uses its own offset and never moves the file position that read() advances below,
        // so both threads can share one descriptor. EINTR is retried; an error or end of file
        // stops the loop, as does cancel.
        std::thread sealer([this, fd, &verifier, &sealError] {
            std::vector<char> chunk(1 << 20);
            off_t at = 0;
            while (!cancel) {
                const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) sealError = ErrorText(errno);
                if (n <= 0) break;
                verifier.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
                at += n;
            }
        });
        std::vector<char> buffer(1 << 20);
        while (!cancel) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = ErrorText(errno);
            if (n <= 0) break;
            reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            // Bytes read so far, against size, drive the progress dialog.
            read += static_cast<std::uint64_t>(n);
        }
        // Joined before close, so that the sealer never reads a closed descriptor.
        sealer.join();
        ::close(fd);
        reader.Finish();
        verifier.Finish(stillWritten);
        if (error.empty() && sealError.empty() && !cancel && verifier.OurHeader()) seals = std::move(verifier);
        skipped = reader.Skipped();
        firstSkipped = reader.FirstSkipped();
        measurements = reader.Measurements();
        reordered = reader.Reordered();
        alarms = reader.AlarmNotes();
        confirmations = reader.Confirmations();
        audit = SummaryOfNotes(reader.AuditNotes());
        alarmsDropped = reader.AlarmNotesDropped();
        first = reader.FirstTime();
        last = reader.LastTime();
        done = true;
    }
};

namespace {
constexpr const char* kCaption = "Apri registrazione";

// Beside `owner` where its screen has room (right, else left), else over it
// but cascaded, so that the live window's title and top stay in sight; wholly
// inside the available area of the screen (smaller when the area is), so
// that no part opens below a panel or an edge.
void PlaceBeside(QWidget* window, const QWidget* owner) {
    // Worked example: area 0,0 to 1920x1080 and an owner frame spanning x 100..999 give 1000 + 803
    // + 8 = 1811 <= 1920, so the window opens to its right at x 1000. Bounding the box to the area
    // minus the frame keeps each clamp's lower bound at or below its upper bound.
    const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 803, 520);
    // What a window manager's frame usually adds, left for it.
    const QSize frame(8, 32);
    QRect box(QPoint(0, 0), QSize(803, 520).boundedTo(area.size() - frame));
    if (owner == nullptr) {
        box.moveCenter(area.center());
    } else {
        const QRect live = owner->frameGeometry();
        if (live.right() + 1 + box.width() + frame.width() <= area.right() + 1)
            box.moveTopLeft(QPoint(live.right() + 1, live.top()));
        else if (live.left() - box.width() - frame.width() >= area.left())
            box.moveTopLeft(QPoint(live.left() - box.width() - frame.width(), live.top()));
        else {
            // Below the live window's top, else wholly above it, else as near as the area lets.
            const int step = frame.height() + 8;
            // Cascaded by one frame height plus 8: the live window's top plus 40 pixels, or wholly
            // above it when that would not fit below and there is room above.
            const int below = live.top() + step, above = live.top() - box.height() - frame.height();
            const bool fitsBelow = below + box.height() + frame.height() <= area.bottom() + 1;
            box.moveTopLeft(QPoint(live.left() + step, fitsBelow || above < area.top() ? below : above));
        }
    }
    box.moveLeft(std::clamp(box.left(), area.left(), area.right() + 1 - box.width() - frame.width()));
    box.moveTop(std::clamp(box.top(), area.top(), area.bottom() + 1 - box.height() - frame.height()));
    window->resize(box.size());
    window->move(box.topLeft());
}

// The first point at or after `when` (the points are in time order).
int FirstAtOrAfter(const TLineSeries& series, std::int64_t when) {
    // A lower-bound binary search; it returns Count() when every point is earlier than `when`.
    int lo = 0, hi = series.Count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (series.Time(mid) < when) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

}  // namespace

void ShowFileAlarms(const std::vector<AlarmEvent>& events, TChart* temperature, TChart* humidity) {
    // Each quantity's events are taken in order: a non-Inside event opens a stretch and sets the
    // chart's limit line, and the next event of that quantity, or the end of the series, closes
    // it.
    for (const AlarmQuantity q : {AlarmQuantity::Temperature, AlarmQuantity::Humidity}) {
        TChart* chart = q == AlarmQuantity::Temperature ? temperature : humidity;
        const TLineSeries& series = *chart->Series();
        AlarmEvent open;  // side Inside: none open
        const auto close = [&](std::int64_t until) {
            if (open.side == AlarmSide::Inside) return;
            // The stretch starts at the first point at or after `since` (or `when` when `since` is
            // 0), after SeriesData::Stepped.
            const int first = FirstAtOrAfter(series, SeriesData::Stepped(open.since != 0 ? open.since : open.when));
            // It ends just before the first point at or after the closing time: points at 10, 20,
            // 30 and 40 with a close at 35 end at index 2. The INT64_MAX close runs to the last
            // point.
            const int last = (until == INT64_MAX ? series.Count() : FirstAtOrAfter(series, until)) - 1;
            chart->MarkStretch(first, last, open.side == AlarmSide::Above, open.limit);
            open.side = AlarmSide::Inside;
        };
        for (const AlarmEvent& e : events) {
            if (e.quantity != q) continue;
            close(e.when);
            if (e.side == AlarmSide::Inside) continue;
            chart->SetLimit(e.side == AlarmSide::Above, e.limit, false);
            open = e;
        }
        close(INT64_MAX);
    }
}

TViewer::TViewer(const std::string& path, QWidget* owner)
    : QWidget(owner, Qt::Window), path_(path), load_(std::make_shared<Load>()) {
    // Closing destroys the window; the destructor then cancels the read and joins its thread.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(BaseName(path) + " - lettura…"));
    PlaceBeside(this, owner);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter);
    Chart1 = MakeTemperatureChart(splitter);
    Chart2 = MakeHumidityChart(splitter);
    Chart1->AlignLeftEdgeWith(Chart2);
    // A file is a record of a period: its charts are drawn on time.
    for (TChart* chart : {Chart1, Chart2}) chart->SetTimeAxis(true);
    // Each chart's point text also takes the other chart's series; the flag is true for the
    // temperature chart.
    Chart1->OnPointText = [this](int i) { return ChartPointText(Chart1->Series(), Chart2->Series(), true, i); };
    Chart2->OnPointText = [this](int i) { return ChartPointText(Chart2->Series(), Chart1->Series(), false, i); };
    // Read-only: the views, and the same values, export, images and report as
    // in the live window.
    Actions = new TChartActions(this, Chart1, Chart2);
    Actions->ReportTitle = [this] { return BaseName(path_); };
    for (TChart* chart : {Chart1, Chart2}) Actions->InsertInto(chart, chart->ShowAllAction());

    Actions->ReportIntegrity = [this] { return integrity_; };
    // Until the read is done these return nothing, so a report made early has no confirmations,
    // instrument or file limits.
    Actions->ReportConfirmations = [this] { return load_->done ? load_->confirmations : std::vector<AlarmConfirmation>{}; };
    Actions->ReportInstrument = [this] { return load_->done ? load_->audit.instrument : std::string(); };
    Actions->ReportLimits = [this] {
        std::string text = load_->done ? load_->audit.limits : std::string();
        // Limits applied in this window are added as a line of their own, worded as not coming
        // from the recording.
        if (applied_.Any())
            text += (text.empty() ? "" : "\n") + std::string("Limiti applicati ora, non dalla registrazione: ") +
                    AlarmLimitsInWords(applied_);
        return text;
    };
    AskAlarmLimits = [this](const AlarmLimits& now) { return AlarmDialog(this, now); };
    auto* alarms = new QAction(QStringLiteral("Allarmi…"), this);
    alarms->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(alarms, &QAction::triggered, this, [this] { AlarmsClick(); });
    // Added to the window so that Ctrl+L works anywhere in it, besides the charts' menus.
    addAction(alarms);
    for (TChart* chart : {Chart1, Chart2}) chart->PopupMenu()->insertAction(chart->ShowAllAction(), alarms);
    // Checked with this user's seal key where there is one (never made here).
    if (const std::string keyPath = SealKeyPath([](const char* name) { return std::getenv(name); }, "");
        !keyPath.empty()) {
        std::string why;
        // The public key beside the path is tried first, then the path itself.
        load_->key = TSealKey::FromFile(keyPath + ".pub", why);
        if (!load_->key) load_->key = TSealKey::FromFile(keyPath, why);
    }
    // The thread holds its own copy of the shared Load and of the path.
    load_->thread = std::thread([load = load_, path] { load->Run(path); });
    auto* progress = new QProgressDialog(QStringLiteral("Lettura di ") + QString::fromStdString(BaseName(path)) +
                                             QStringLiteral("…"),
                                         QStringLiteral("Annulla"), 0, 1000, this);
    progress->setWindowTitle(QString::fromUtf8(kCaption));
    // Reads shorter than half a second show no dialog; with auto close and reset off it stays
    // until the timer deletes it.
    progress->setMinimumDuration(500);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    connect(progress, &QProgressDialog::canceled, this, [this] { Cancel(); });
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll, progress] {
        if (!load_->done) {
            // Thousandths of the file: 250 MB read of 1000 MB sets 250.
            if (load_->size > 0) progress->setValue(static_cast<int>(load_->read * 1000 / load_->size));
            return;
        }
        poll->stop();
        progress->deleteLater();
        Finished();
    });
    poll->start(50);
}

TViewer::~TViewer() {
    // Stops both of Run's loops at their next pass before joining, so closing during a long read
    // waits only for the current chunk.
    load_->cancel = true;
    if (load_->thread.joinable()) load_->thread.join();
}

void TViewer::Cancel() {
    load_->cancel = true;
    // Closing deletes the window, which joins the thread.
    close();
}

void TViewer::AlarmsClick() {
    // Ignored until the load has finished.
    if (!loaded_) return;
    if (const auto limits = AskAlarmLimits(applied_)) ApplyAlarmLimits(*limits);
}

void TViewer::ApplyAlarmLimits(const AlarmLimits& limits) {
    applied_ = limits;
    for (TChart* chart : {Chart1, Chart2}) {
        // Marks and both limit lines are cleared first, so that limits from an earlier choice
        // leave nothing behind.
        chart->ForgetMarks();
        chart->SetLimit(true, std::nullopt, false);
        chart->SetLimit(false, std::nullopt, false);
    }
    // The file's own alarms stay; the limits given now on top, each drawn.
    ShowFileAlarms(load_->alarms, Chart1, Chart2);
    Chart1->SetLimit(true, limits.temperatureHigh, false);
    Chart1->SetLimit(false, limits.temperatureLow, false);
    Chart2->SetLimit(true, limits.humidityHigh, false);
    Chart2->SetLimit(false, limits.humidityLow, false);
    std::size_t dropped = 0;
    // Crossings of the new limits are computed from the loaded data; those beyond kMostCrossings
    // are counted in `dropped` rather than marked.
    ShowFileAlarms(CrossingsOf(Chart1->Series()->Data(), Chart2->Series()->Data(), limits, dropped), Chart1, Chart2);
    if (dropped > 0)
        Application->MessageBoxLater(this,
                                     std::to_string(dropped) + " superamenti oltre i primi " +
                                         std::to_string(kMostCrossings) + " non sono segnati.",
                                     "Allarmi", TMsgIcon::Information);
    // Redrawn once, after all marks and limits are set.
    for (TChart* chart : {Chart1, Chart2}) chart->replot();
}

void TViewer::Finished() {
    // Run has already set done, so this join returns promptly.
    if (load_->thread.joinable()) load_->thread.join();
    // Set even when cancelled or failed, since the load is over either way.
    loaded_ = true;
    if (load_->cancel) return;
    // Only a read error with no measurements at all closes the window; with some measurements the
    // charts show what was read.
    if (!load_->error.empty() && load_->measurements == 0) {
        const std::string text = "Impossibile leggere il file\n" + path_ + "\n" + load_->error;
        Application->MessageBoxLater(this, text, kCaption, TMsgIcon::Stop, [this] { close(); });
        return;
    }
    Chart1->Series()->Adopt(std::move(load_->temperature));
    Chart2->Series()->Adopt(std::move(load_->humidity));
    ShowFileAlarms(load_->alarms, Chart1, Chart2);
    std::string title = BaseName(path_);
    if (load_->measurements > 0)
        title += std::string(" - dal ") + DateTimeText(load_->first) + " al " +
                 DateTimeText(load_->last);
    std::string sealProblem;
    if (load_->seals) {
        const TSealVerifier& v = *load_->seals;
        integrity_ = IntegrityText(v);
        // The verdict goes in the title; a box is added only for altered seals, or for an unsealed
        // verdict on a file that has seals.
        title += v.Verdict() == TSealVerifier::TVerdict::Intact      ? " - integra"
                 : v.Verdict() == TSealVerifier::TVerdict::Altered ? " - alterata"
                                                                     : " - non sigillata";
        // A file that never had a seal (an export, an older recording) says so
        // in its title only; one whose seals do not hold, in a box too.
        if (v.Verdict() == TSealVerifier::TVerdict::Altered ||
            (v.Verdict() == TSealVerifier::TVerdict::NotSealed && v.Seals() > 0))
            sealProblem = integrity_;
    }
    setWindowTitle(QString::fromStdString(title));
    std::string problem;
    // Only one of a read error, skipped lines or no measurements is reported, in that order;
    // reordering, dropped alarm lines and seal problems are appended after it.
    if (!load_->error.empty())
        problem = "La lettura si è interrotta (" + load_->error + "): i grafici mostrano le misure lette fin lì.";
    else if (load_->skipped > 0)
        problem = std::to_string(load_->skipped) + (load_->skipped == 1 ? " riga non è" : " righe non sono") +
                  " una misura di questo programma e " + (load_->skipped == 1 ? "è stata saltata" : "sono state saltate") +
                  "; la prima è la riga " + std::to_string(load_->firstSkipped) + ".";
    else if (load_->measurements == 0)
        problem = "Il file non contiene misure.";
    if (load_->reordered > 0)
        problem += std::string(problem.empty() ? "" : "\n") + "Le misure non erano in ordine di tempo (" +
                   std::to_string(load_->reordered) + (load_->reordered == 1 ? " volta" : " volte") +
                   " una riga era più vecchia della precedente): i grafici le mostrano in ordine.";
    if (load_->alarmsDropped > 0)
        problem += std::string(problem.empty() ? "" : "\n") + "Il file ha più di " +
                   std::to_string(RecordingReader::kAlarmNotes) + " righe di allarme: le " +
                   std::to_string(load_->alarmsDropped) + " più vecchie non sono mostrate.";
    if (!sealProblem.empty()) problem += std::string(problem.empty() ? "" : "\n") + sealProblem;
    // With nothing to report no box is shown.
    if (problem.empty()) return;
    const std::string text = "File\n" + path_ + "\n" + problem;
    Application->MessageBoxLater(this, text, kCaption, TMsgIcon::Information);
}

// The meta-object code of viewer.h, compiled with this file.
#include "moc_viewer.cpp"
