/*
 * Builds the actions that a window offers on its temperature and humidity charts: the values
 * overlay, CSV export, saving or copying a chart's picture, a PDF report and printing, plus the
 * dialog that asks which points to use and its time fields. Menu items and window shortcuts go
 * through Dispatch to the *Click methods. Those methods call Ask, which uses the ChooseOutput hook
 * (TOutputDialog by default), then AskSavePath and the Refuse hook, and then a writer. An export
 * runs as a TExportJob held in job_, and a timer in FollowExport polls it. The last folder chosen
 * is shared by every instance in the process, while the report title is kept per instance. An
 * application-wide event filter handles Shift+arrows and Esc over this window's charts, and a
 * stretch picked on one chart is mirrored by time onto the other.
 */
#include "window/chart_actions.h"

#include "core/numbers.h"

#include "components/file_dialogs.h"

#include <QAction>
#include <QApplication>
#include <cstdlib>
#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>
#include <QWheelEvent>
#include <QLocale>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QRadioButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "components/application.h"
#include "components/chart.h"
#include "core/files.h"
#include "core/time_label.h"
#include "core/view_stats.h"
#include "io/export_job.h"
#include "window/report.h"

namespace {
// File-dialog filter for exports; the captions below serve as both message-box captions and
// output-dialog titles.
constexpr const char* kCsvFilter = "CSV (*.csv)";
constexpr const char* kExportCaption = "Esporta dati";
constexpr const char* kImageCaption = "Salva immagine";
constexpr const char* kReportCaption = "Rapporto PDF";
constexpr const char* kPrintCaption = "Stampa";

// The folder of the last file chosen in this run, in any window.
std::string& LastFolder() {
    // A function-local static, so every TChartActions in the process reads and writes the same
    // string; it stays empty until the first file is chosen.
    static std::string folder;
    return folder;
}

// Converts to the system's local time zone, which is the zone the time fields show and edit.
QDateTime LocalTime(ArrivalMs ms) { return QDateTime::fromMSecsSinceEpoch(ms); }

// HeldSpan returns {max, min} when there are no points, and this test catches that case; from ==
// to is a single point and does not count as empty.
bool Empty(const TimeSpan& span) { return span.from > span.to; }

// An empty span adds no dates, so the radio button shows only its bare label.
QString SpanText(const TimeSpan& span) {
    if (Empty(span)) return {};
    return QString::fromStdString(std::string(" (dal ") + DateTimeText(span.from) + " al " + DateTimeText(span.to) +
                                  ")");
}

// The section of "dd/MM/yyyy HH:mm:ss" at a cursor position.
int SectionAtCursor(int position) {
    // Cursor positions in "dd/MM/yyyy HH:mm:ss": day ends at 2, month at 5, year at 10, hours at
    // 13, minutes at 16. For example, position 12 is beyond 2, 5 and 10 but not 13, so it gives
    // section 3 (hours), and anything past 16 gives 5 (seconds). A position right after a field's
    // last digit still counts as that field.
    static constexpr int kEnds[] = {2, 5, 10, 13, 16};  // the last position of each section but the seconds
    int section = 0;
    while (section < 5 && position > kEnds[section]) ++section;
    return section;
}

// A date and time as typed: day first or ISO, with or without seconds, or a date alone.
QDateTime LooseDateTime(const QString& text) {
    // simplified() trims the text and collapses runs of spaces, so "14/12/2026   13:05 " matches
    // the single-space formats.
    const QString t = text.simplified();
    // Formats are tried in order and the first valid parse wins, so the exact display format is
    // tried before the looser forms.
    for (const char* format : {"dd/MM/yyyy HH:mm:ss", "d/M/yyyy H:mm:ss", "d/M/yyyy H:mm", "d/M/yyyy", "d/M/yy H:mm",
                               "d/M/yy", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd",
                               "d.M.yyyy H:mm:ss", "d.M.yyyy H:mm", "d.M.yyyy"}) {
        QDateTime parsed = QDateTime::fromString(t, QString::fromLatin1(format));
        if (!parsed.isValid()) continue;
        // Two-digit years parse into the 1900s, so those before 1970 move up a century: "1/1/26"
        // gives 1926 and then 2026, while "1/1/80" stays 1980. Only the "/yy" formats that lack
        // "yyyy" get this shift.
        if (parsed.date().year() < 1970 && QString::fromLatin1(format).contains(QLatin1String("/yy")) &&
            !QString::fromLatin1(format).contains(QLatin1String("yyyy")))
            parsed = parsed.addYears(100);
        return parsed;
    }
    // An invalid QDateTime tells callers that no format fitted.
    return {};
}
}  // namespace

// The display format must match SectionAtCursor's positions. CorrectToNearestValue makes the base
// correct an out-of-range value to its nearest end instead of reverting it.
TTimeEdit::TTimeEdit(const QDateTime& when, QWidget* parent) : QDateTimeEdit(when, parent) {
    setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    setCalendarPopup(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

void TTimeEdit::wheelEvent(QWheelEvent* event) {
    // The wheel turns the part under the pointer, not the one last edited.
    const QPoint at = lineEdit()->mapFrom(this, event->position().toPoint());
    // The pointer's position is mapped into the line edit to find the character under it. The
    // section is set before the base handles the wheel, so the step lands on the part under the
    // pointer.
    setCurrentSectionIndex(SectionAtCursor(lineEdit()->cursorPositionAt(at)));
    QDateTimeEdit::wheelEvent(event);
}

// clamped_ tracks whether the last complete time typed was out of range. A value exactly at an end
// leaves the flag unchanged, so the end text that fixup writes keeps the word shown. For example,
// with a range of 10:00:00 to 12:00:00, typing 13:00 sets the flag, fixup writes 12:00:00 and the
// flag stays true; typing 11:00 clears it.
QValidator::State TTimeEdit::validate(QString& input, int& pos) const {
    // A whole time typed beyond the range: said once it is taken to its end.
    if (const QDateTime typed = LooseDateTime(input); typed.isValid()) {
        if (typed < minimumDateTime() || typed > maximumDateTime()) clamped_ = true;
        else if (typed != minimumDateTime() && typed != maximumDateTime()) clamped_ = false;
    }
    // The base may rewrite the text to its format; only when it takes it.
    QString asFormatted = input;
    // The base gets a copy, so its rewrite of the text is kept only when it does not reject the
    // input.
    const QValidator::State state = QDateTimeEdit::validate(asFormatted, pos);
    if (state != QValidator::Invalid) {
        input = asFormatted;
        return state;
    }
    // A whole date typed or pasted in another common form: taken when done.
    for (const QChar c : input)
        if (!c.isDigit() && !QStringLiteral("/-.: T").contains(c)) return QValidator::Invalid;
    return input.size() <= 25 ? QValidator::Intermediate : QValidator::Invalid;
}

void TTimeEdit::fixup(QString& input) const {
    // A loosely parsed time is clamped into the range, the flag records whether clamping moved it,
    // and the text is rewritten in the display format. Unparsable text is left to the base.
    if (const QDateTime parsed = LooseDateTime(input); parsed.isValid()) {
        // Beyond the measurements: to their nearest end.
        const QDateTime clamped = std::clamp(parsed, minimumDateTime(), maximumDateTime());
        clamped_ = clamped != parsed;
        input = clamped.toString(displayFormat());
        return;
    }
    QDateTimeEdit::fixup(input);
}

TOutputDialog::TOutputDialog(QWidget* parent, TChartActions::TAsk what, const TChartActions::TSpans& spans,
                             const std::string& title)
    : QDialog(parent), view_(spans.view), selected_(spans.selected) {
    const TimeSpan& all = spans.all;
    using TAsk = TChartActions::TAsk;
    // Picks the dialog title from the request: export, report or print.
    setWindowTitle(QString::fromUtf8(what == TAsk::Export   ? kExportCaption
                                     : what == TAsk::Report ? kReportCaption
                                                            : kPrintCaption));
    auto* layout = new QVBoxLayout(this);
    // Only reports and prints get a title field; for an export Title stays null, and Choice checks
    // for that.
    if (what != TAsk::Export) {
        auto* form = new QFormLayout;
        Title = new QLineEdit(QString::fromStdString(title));
        Title->setMaxLength(120);
        form->addRow(QStringLiteral("Titolo"), Title);
        layout->addLayout(form);
    }
    layout->addWidget(new QLabel(what == TAsk::Export ? QStringLiteral("Quali misure esportare?")
                                                      : QStringLiteral("Quali misure mettere nel rapporto?")));
    Everything = new QRadioButton(QStringLiteral("Tutto") + SpanText(all));
    InView = new QRadioButton(QStringLiteral("La vista") + SpanText(spans.view));
    Selected = new QRadioButton(QStringLiteral("La selezione") + (selected_ ? SpanText(*selected_) : QString()));
    Between = new QRadioButton(QStringLiteral("Da… a…"));
    // What was just picked on the charts is what is most likely wanted.
    (selected_ ? Selected : Everything)->setChecked(true);
    Selected->setEnabled(selected_.has_value());
    // With no points, both ends are now, so the time fields still get a valid range; "Da… a…" is
    // disabled in that case anyway.
    const TimeSpan times = Empty(all) ? TimeSpan{QDateTime::currentMSecsSinceEpoch(), QDateTime::currentMSecsSinceEpoch()}
                                      : all;
    // Whole seconds as shown: the first one down, the last one up.
    const QDateTime first = LocalTime(times.from - ((times.from % 1000) + 1000) % 1000);
    const QDateTime last = LocalTime(times.to + (1000 - ((times.to % 1000) + 1000) % 1000) % 1000);
    From = new TTimeEdit(first);
    To = new TTimeEdit(last);
    Note = new QLabel;
    // Both fields start disabled and follow the "Da… a…" button's toggle. The note is refreshed on
    // a value change, at the end of editing and when that button toggles.
    for (TTimeEdit* edit : {From, To}) {
        edit->setDateTimeRange(first, last);
        edit->setEnabled(false);
        QObject::connect(Between, &QRadioButton::toggled, edit, &QWidget::setEnabled);
        // A word when a time stands at an end of the measurements (typed beyond it, say).
        QObject::connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] { SayEnds(); });
        QObject::connect(edit, &QAbstractSpinBox::editingFinished, this, [this] { SayEnds(); });
    }
    QObject::connect(Between, &QRadioButton::toggled, this, [this] { SayEnds(); });
    // "La vista" and "Da… a…" need points; "La selezione" needs a picked stretch.
    InView->setEnabled(!Empty(all));
    Between->setEnabled(!Empty(all));
    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(QStringLiteral("da")));
    range->addWidget(From, 1);
    range->addWidget(new QLabel(QStringLiteral("a")));
    range->addWidget(To, 1);
    for (QRadioButton* choice : {Everything, InView, Selected, Between}) layout->addWidget(choice);
    layout->addLayout(range);
    layout->addWidget(Note);
    // The format buttons sit in their own child widget, so their radio exclusivity is separate
    // from the four span choices, which share the dialog as parent.
    if (what == TAsk::Export) {
        // For programs: the measurement file's own form; for a spreadsheet:
        // the user's decimal mark, and a date that it reads as a date.
        layout->addWidget(new QLabel(QStringLiteral("Formato")));
        auto* programs = new QRadioButton(QStringLiteral("CSV per programmi (RFC 4180, punto decimale, ora ISO 8601)"));
        Spreadsheet = new QRadioButton(QStringLiteral("Foglio di calcolo (separatori del sistema, solo data, ora e valori)"));
        programs->setChecked(true);
        auto* group = new QWidget;
        auto* formats = new QVBoxLayout(group);
        formats->setContentsMargins(0, 0, 0, 0);
        formats->addWidget(programs);
        formats->addWidget(Spreadsheet);
        layout->addWidget(group);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// A field earns a word only while "Da… a…" is on, its last typed time was clamped, and it now sits
// at an end. Each word is used once: with From clamped to the start and To to the end, the note
// reads "Limitato all'inizio delle misure e alla fine delle misure."; with both at the end, only
// one word is shown. When min equals max, the start word is used.
void TOutputDialog::SayEnds() {
    QStringList words;
    for (TTimeEdit* edit : {From, To}) {
        // Said while a time typed beyond the measurements stands at their end.
        const bool atStart = edit->dateTime() == edit->minimumDateTime();
        const bool atEnd = edit->dateTime() == edit->maximumDateTime();
        if (!edit->Clamped() || !(atStart || atEnd) || !Between->isChecked()) continue;
        const QString word = atStart ? QStringLiteral("all'inizio delle misure") : QStringLiteral("alla fine delle misure");
        if (!words.contains(word)) words << word;
    }
    Note->setText(words.isEmpty() ? QString() : QStringLiteral("Limitato ") + words.join(QStringLiteral(" e ")) + QStringLiteral("."));
}

// "Tutto" leaves span at TChoice's default. The radio buttons are exclusive, so at most one of the
// branches below sets the span.
TChartActions::TChoice TOutputDialog::Choice() const {
    TChartActions::TChoice choice;
    if (InView->isChecked()) {
        choice.span = view_;
        choice.asViewed = true;
    }
    if (Selected->isChecked() && selected_) choice.span = *selected_;
    if (Between->isChecked()) {
        // Whole seconds as shown: the last second is taken whole.
        const ArrivalMs a = From->dateTime().toMSecsSinceEpoch(), b = To->dateTime().toMSecsSinceEpoch();
        // min/max orders fields entered the wrong way round, and +999 takes the last shown second
        // whole: 10:00:00 to 10:00:05 becomes up to 10:00:05.999.
        choice.span = TimeSpan{std::min(a, b), std::max(a, b) + 999};
    }
    // Spreadsheet exists only in an export's dialog.
    choice.spreadsheet = Spreadsheet != nullptr && Spreadsheet->isChecked();
    if (Title != nullptr) choice.title = Title->text().toStdString();
    return choice;
}

namespace {
void ShowShortcut(QAction* action, const QKeySequence& keys) {
    // Shown in the menu; the window's own shortcut does the work.
    action->setShortcut(keys);
    // With the widget context, the key shown in a menu does not compete with the window's
    // QShortcut for the same keys.
    action->setShortcutContext(Qt::WidgetShortcut);
}
}  // namespace

TChartActions::TChartActions(QWidget* window, TChart* temperature, TChart* humidity)
    : QObject(window), window_(window), temperature_(temperature), humidity_(humidity) {
    // The hooks below are the defaults used in the program; a test may replace any of them.
    ChooseSaveFile = [this](const std::string& title, const std::string& proposed, const std::string& filter,
                            bool append) {
        QString chosenFilter;
        const QString path = ChooseFileToSave(window_, QString::fromStdString(title), QString::fromStdString(proposed),
                                              QString::fromStdString(filter), &chosenFilter, !append);
        return WithFilterExtension(path.toStdString(), chosenFilter.toStdString());
    };
    ChooseOutput = [this](TAsk what, const TSpans& spans, const std::string& title) {
        // The dialog lives on the stack and exec() blocks until it closes; Choice is read before
        // it is destroyed.
        TOutputDialog dialog(window_, what, spans, title);
        if (dialog.exec() != QDialog::Accepted) return std::optional<TChoice>();
        return std::optional<TChoice>(dialog.Choice());
    };
    ChoosePrinter = [this](QPrinter& printer) {
        QPrintDialog dialog(&printer, window_);
        return dialog.exec() == QDialog::Accepted;
    };
    // By default no path is refused, since an empty reason means none.
    Refuse = [](const std::string&) { return std::string(); };
    ReportTitle = [] { return std::string("Ostrel demo"); };

    // The present value and the statistics of the view, on both charts.
    values_ = new QAction(QStringLiteral("Valori"), window);
    values_->setCheckable(true);
    values_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(values_, &QAction::toggled, this, [this](bool on) {
        for (TChart* chart : {temperature_, humidity_}) chart->SetShowValues(on);
    });
    export_ = new QAction(QStringLiteral("Esporta dati (CSV)…"), window);
    export_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    // Each action reaches its click handler through Dispatch.
    connect(export_, &QAction::triggered, this, [this] { Dispatch([this] { ExportClick(); }); });
    report_ = new QAction(QStringLiteral("Rapporto PDF…"), window);
    report_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    connect(report_, &QAction::triggered, this, [this] { Dispatch([this] { ReportClick(); }); });
    print_ = new QAction(QStringLiteral("Stampa…"), window);
    print_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(print_, &QAction::triggered, this, [this] { Dispatch([this] { PrintClick(); }); });
    // Adding the actions to the window makes their shortcuts work while it is active.
    for (QAction* action : {values_, export_, report_, print_}) window->addAction(action);

    // One window shortcut each for what every chart's menu offers; it acts on
    // the chart under the pointer, else on the temperature chart.
    const auto onChart = [this](QKeySequence keys, std::function<void(TChart*)> act) {
        auto* shortcut = new QShortcut(keys, window_);
        connect(shortcut, &QShortcut::activated, this, [this, act] { Dispatch([this, act] { act(PointedChart()); }); });
    };
    onChart(QKeySequence(Qt::CTRL | Qt::Key_S), [this](TChart* c) { SaveImageClick(c); });
    onChart(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this](TChart* c) { CopyImageClick(c); });
    onChart(QKeySequence(Qt::CTRL | Qt::Key_0), [](TChart* c) { c->ShowAll(); });
    // Shift+F10 and the Menu key open that chart's menu, as a right-click does.
    for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)})
        onChart(keys, [](TChart* c) { c->PopupMenu()->popup(c->mapToGlobal(c->rect().center())); });
    // The charts' "show all" actions only display Ctrl+0; the window shortcut above does the work.
    for (TChart* chart : {temperature_, humidity_}) ShowShortcut(chart->ShowAllAction(), QKeySequence(Qt::CTRL | Qt::Key_0));

    // A stretch picked on one chart is picked on the other too.
    for (TChart* chart : {temperature_, humidity_})
        connect(chart, &TChart::SelectionMade, this, [this, chart] { MirrorSelection(chart); });
    // Installed on the application, so key presses reach the filter before the focused widget;
    // eventFilter then keeps only those for this window.
    qApp->installEventFilter(this);
}

// Maps the stretch by times, not indices, since the two series may hold different points. The
// other chart's indices within the times form a half-open range. For example, begin 40 and end 46
// select 40..45, while begin equal to end means no point lies within, so the other chart's
// selection is cleared.
void TChartActions::MirrorSelection(TChart* chart) {
    TChart* other = chart == temperature_ ? humidity_ : temperature_;
    const auto picked = chart->Selection();
    if (!picked) return other->ClearSelection();
    const TLineSeries* series = chart->Series();
    const auto [begin, end] =
        PointsWithin(other->Series()->Data(), series->Time(picked->first), series->Time(picked->second));
    if (end > begin) other->Select(static_cast<int>(begin), static_cast<int>(end) - 1);
    else other->ClearSelection();
}

bool TChartActions::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses are handled, and only for widgets in this window; other windows have their
    // own instances.
    if (event->type() != QEvent::KeyPress) return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != window_) return false;
    // The pointer, not the focus, decides the chart; with the pointer elsewhere, the keys go on to
    // their widget.
    TChart* chart = ChartUnderPointer();
    if (chart == nullptr) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Dropping the keypad flag lets the keypad's arrows count too.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool arrow = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right;
    if (arrow && (modifiers == Qt::ShiftModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))) {
        const auto [begin, end] = chart->PointsInView();
        // With Ctrl, the step is a tenth of the points in view and at least 1: a view of indices
        // 100..350 steps by 25. min(begin, end) gives 0 rather than wrapping if end were below
        // begin.
        const int step = modifiers.testFlag(Qt::ControlModifier)
                             ? std::max<int>(1, static_cast<int>((end - std::min(begin, end)) / 10))
                             : 1;
        Dispatch([&] { chart->StepSelection(key->key() == Qt::Key_Left ? -step : step); });
        // Returning true keeps the key from the focused widget.
        return true;
    }
    // Esc is taken only when there is a selection, so otherwise it still reaches the window (to
    // close a dialog, say).
    if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier && chart->Selection()) {
        chart->ClearSelection();
        MirrorSelection(chart);
        return true;
    }
    return false;
}

TChartActions::~TChartActions() = default;

// Passing window_ makes the box belong to this window rather than another one.
void TChartActions::Tell(const std::string& text, const std::string& caption, TMsgIcon icon) {
    // Over the window that asked (a viewer's box hides nothing of the live window).
    Application->MessageBox(text, caption, icon, {}, {}, window_);
}

// export_, report_, print_ and values_ are single actions shared by both charts' menus. "Salva
// immagine" and "Copia immagine" are made per menu, owned by it and bound to that chart.
void TChartActions::InsertInto(TChart* chart, QAction* before) {
    QMenu* menu = chart->PopupMenu();
    menu->insertAction(before, export_);
    QAction* save = new QAction(QStringLiteral("Salva immagine…"), menu);
    ShowShortcut(save, QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save, &QAction::triggered, this, [this, chart] { Dispatch([this, chart] { SaveImageClick(chart); }); });
    menu->insertAction(before, save);
    QAction* copy = new QAction(QStringLiteral("Copia immagine"), menu);
    ShowShortcut(copy, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    connect(copy, &QAction::triggered, this, [this, chart] { Dispatch([this, chart] { CopyImageClick(chart); }); });
    menu->insertAction(before, copy);
    menu->insertAction(before, report_);
    menu->insertAction(before, print_);
    menu->insertAction(before, values_);
}

TChart* TChartActions::ChartUnderPointer() const {
    for (TChart* chart : {temperature_, humidity_})
        if (chart->isVisible() && chart->rect().contains(chart->mapFromGlobal(QCursor::pos()))) return chart;
    return nullptr;
}

TChart* TChartActions::PointedChart() const {
    TChart* chart = ChartUnderPointer();
    return chart != nullptr ? chart : temperature_;
}

std::optional<TimeSpan> TChartActions::SelectedSpan() const {
    // The temperature chart's selection is taken first when both charts have one.
    for (TChart* chart : {temperature_, humidity_})
        if (const auto picked = chart->Selection())
            return TimeSpan{chart->Series()->Time(picked->first), chart->Series()->Time(picked->second)};
    return std::nullopt;
}

std::optional<TChartActions::TChoice> TChartActions::Ask(TAsk what) {
    // The title typed last in this window is offered again, for a report or a print.
    const std::string title = what == TAsk::Export ? std::string() : !title_.empty() ? title_ : ReportTitle();
    // The view span comes from the chart under the pointer, or else the temperature chart.
    auto chosen = ChooseOutput(what, {HeldSpan(), ViewSpan(PointedChart()), SelectedSpan()}, title);
    if (chosen && what != TAsk::Export) title_ = chosen->title;
    return chosen;
}

void TChartActions::ExportClick() {
    // ExportDone is true when no job exists, so this returns only while an export is running.
    if (!ExportDone()) return;  // one at a time
    const auto chosen = Ask(TAsk::Export);
    if (!chosen) return;
    const std::string path = AskSavePath("Esporta dati (CSV)", ProposedName("yyyy-MM-dd-HHmmss", ".csv", DataTime(chosen->span)),
                                         kCsvFilter, false);
    if (path.empty()) return;
    if (const std::string refused = Refuse(path); !refused.empty()) {
        Tell(refused, kExportCaption, TMsgIcon::Stop);
        return;
    }
    // A comma decimal point in the user's locale gives ',' in the spreadsheet form; any other
    // gives '.'.
    const QString decimal = QLocale().decimalPoint();
    ExportCsv(path, chosen->span, CsvStyle{chosen->spreadsheet, decimal == QLatin1String(",") ? ',' : '.'});
    // Starts following the job just created in ExportCsv.
    FollowExport(export_);
}

void TChartActions::FollowExport(QAction* action) {
    // The action stays disabled until the poll below sees the job done.
    action->setEnabled(false);
    // A progress box when it takes more than half a second.
    auto* progress = new QProgressDialog(QStringLiteral("Esportazione dei dati…"), QStringLiteral("Annulla"), 0, 100,
                                         window_);
    // QProgressDialog appears only once minimum duration has passed at a setValue call; the poll
    // calls setValue, so quick exports finish without a box.
    progress->setMinimumDuration(500);
    // Deleting on close also deletes the child timer, which ends the polling.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    auto* poll = new QTimer(progress);
    // Cancelling asks the job to stop; a later tick sees it done with outcome Cancelled.
    connect(progress, &QProgressDialog::canceled, this, [this] { CancelExport(); });
    connect(poll, &QTimer::timeout, this, [this, progress, action] {
        if (!ExportDone()) {
            progress->setValue(job_->Percent());
            return;
        }
        // The job's results are copied out before job_.reset() destroys it.
        const TExportJob::TOutcome outcome = job_->Outcome();
        const std::string error = job_->Error(), path = job_->Path();
        const std::size_t rows = job_->Rows();
        job_.reset();
        action->setEnabled(true);
        progress->close();
        switch (outcome) {
        case TExportJob::TOutcome::Written:
            Tell("Esportate " + std::to_string(rows) + " righe nel file\n" + path, kExportCaption,
                                    TMsgIcon::Information);
            break;
        case TExportJob::TOutcome::Cancelled:
            Tell("Esportazione annullata: nessun file scritto.", kExportCaption, TMsgIcon::Information);
            break;
        default:
            Tell("Esportazione non riuscita: nessun file scritto.\n" + path + "\n" + error,
                                    kExportCaption, TMsgIcon::Stop);
        }
    });
    // Polls every 50 ms.
    poll->start(50);
}

// The job gets humidity's data, then temperature's, the span and the style. job_ holds it until
// FollowExport's poll sees it done.
void TChartActions::ExportCsv(const std::string& path, const TimeSpan& span, const CsvStyle& style) {
    job_ = std::make_unique<TExportJob>(path, humidity_->Series()->Data().Take(), temperature_->Series()->Data().Take(),
                                        span, style);
}

// True both when no job exists and when the current one has finished.
bool TChartActions::ExportDone() const { return !job_ || job_->Done(); }

void TChartActions::CancelExport() {
    if (job_) job_->Cancel();
}

void TChartActions::SaveImageClick(TChart* chart) {
    // The proposed name ends in .png, but choosing the PDF filter in the dialog makes a PDF.
    const std::string path = AskSavePath(kImageCaption, ProposedName("yyyy-MM-dd-HHmmss", ".png", DataTime(ViewSpan(chart))),
                                         "Immagine PNG (*.png);;Documento PDF (*.pdf)", false);
    if (path.empty()) return;
    const QString file = QString::fromStdString(path);
    // The extension decides the form, in any letter case; any name not ending in .pdf is saved as
    // PNG.
    const bool pdf = file.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    // Twice the chart's pixels for a picture, the chart's size for a page.
    const bool saved = pdf ? chart->savePdf(file, chart->width(), chart->height())
                           : chart->savePng(file, chart->width(), chart->height(), 2.0);
    if (!saved) {
        Tell("Impossibile salvare l'immagine:\n" + path, kImageCaption, TMsgIcon::Stop);
        return;
    }
    Tell(std::string(pdf ? "Pagina PDF" : "Immagine") + " salvata nel file\n" + path, kImageCaption,
                            TMsgIcon::Information);
}

void TChartActions::CopyImageClick(TChart* chart) {
    // Copies the picture at twice the chart's pixels, like a saved PNG.
    QApplication::clipboard()->setPixmap(chart->toPixmap(chart->width(), chart->height(), 2.0));
}

TReport TChartActions::ReportOf(const TChoice& chosen) const {
    TReport report{chosen.title, chosen.span, chosen.asViewed};
    // Each hook is optional, and an empty std::function leaves its field at the report's default.
    if (ReportIntegrity) report.integrity = ReportIntegrity();
    if (ReportConfirmations) report.confirmations = ReportConfirmations();
    if (ReportInstrument) report.instrument = ReportInstrument();
    if (ReportLimits) report.limits = ReportLimits();
    // ΔH of the mean kinetic temperature, kJ/mol, when the lab's rules give another.
    if (const char* dh = std::getenv("OSTREL_MKT_DH"); dh != nullptr && *dh != '\0') {
        if (const auto value = MktActivationOf(dh))
            report.activationKjPerMol = *value;
        else
            report.activationNote = "; OSTREL_MKT_DH \"" + CleanAckText(dh) + "\" non valido, da " +
                                    std::to_string(static_cast<int>(kMktLowestActivation)) + " a " +
                                    std::to_string(static_cast<int>(kMktHighestActivation));
    }
    return report;
}

// Asks which points, then where; stops on cancel or a refused path, writes the PDF, and reports
// the error text or the saved path.
void TChartActions::ReportClick() {
    const auto chosen = Ask(TAsk::Report);
    if (!chosen) return;
    const std::string path = AskSavePath(kReportCaption, ReportFileName(chosen->title, DataTime(chosen->span)), "Documento PDF (*.pdf)", false);
    if (path.empty()) return;
    if (const std::string refused = Refuse(path); !refused.empty()) {
        Tell(refused, kReportCaption, TMsgIcon::Stop);
        return;
    }
    const std::string error =
        WriteReportPdf(path, ReportOf(*chosen), temperature_, humidity_);
    if (!error.empty()) {
        Tell("Impossibile scrivere il rapporto:\n" + path + "\n" + error, kReportCaption,
                                TMsgIcon::Stop);
        return;
    }
    Tell("Rapporto salvato nel file\n" + path, kReportCaption, TMsgIcon::Information);
}

void TChartActions::PrintClick() {
    const auto chosen = Ask(TAsk::Print);
    if (!chosen) return;
    QPrinter printer;
    // Page layout and resolution match the report's PDF.
    printer.setPageLayout(ReportPageLayout());
    printer.setDocName(QString::fromStdString(chosen->title));
    // With no printer to choose, the dialog can only print to a file: it is
    // proposed as a report's would be, in the folder chosen last. (Naming a
    // file otherwise would turn a real printer's dialog to PDF.)
    const bool toFileOnly = QPrinterInfo::availablePrinters().isEmpty();
    // Proposes the same file name a report would get.
    if (toFileOnly) printer.setOutputFileName(QString::fromStdString(ReportFileName(chosen->title, DataTime(chosen->span))));
    if (!ChoosePrinter(printer)) return;
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        KeepFolder(printer.outputFileName().toStdString());
    // The resolution is set after the dialog, on whatever printer was chosen there.
    printer.setResolution(ReportResolution());
    if (!PaintReport(printer, ReportOf(*chosen), temperature_, humidity_))
        Tell("Impossibile stampare: la stampante non accetta la pagina.", kPrintCaption,
                                TMsgIcon::Stop);
}

std::string TChartActions::ReportFileName(const std::string& title, std::optional<ArrivalMs> dataTime) const {
    // Named after its title when it has one that makes a file name.
    const std::string named = FileNameOf(title);
    if (named.empty()) return ProposedName("yyyy-MM-dd-HHmmss", ".pdf", dataTime);
    // Gives "<name> yyyy-MM-dd-HHmm.pdf" in the start folder, with minutes but no seconds.
    return QDir(QString::fromStdString(StartFolder()))
        .filePath(QString::fromStdString(named) + QStringLiteral(" ") +
                  NameTime(dataTime).toString(QStringLiteral("yyyy-MM-dd-HHmm")) + QStringLiteral(".pdf"))
        .toStdString();
}

std::optional<ArrivalMs> TChartActions::DataTime(const TimeSpan& span) const {
    // The span's start is clamped into the points held. With held times 1000..5000 ms, a start of
    // 0 gives 1000 and a start of 9000 gives 5000. With no points it gives none, so names use now.
    const TimeSpan held = HeldSpan();
    if (held.from > held.to) return std::nullopt;
    return std::clamp(span.from, held.from, held.to);
}

QDateTime TChartActions::NameTime(std::optional<ArrivalMs> dataTime) {
    // Without a data time, the current local time is used.
    return dataTime ? QDateTime::fromMSecsSinceEpoch(*dataTime) : QDateTime::currentDateTime();
}

std::string TChartActions::StartFolder() {
    // The folder chosen last in this process wins. Otherwise the documents folder is used if it
    // exists as a directory, else home.
    if (!LastFolder().empty()) return LastFolder();
    // Before any choice: the documents folder (~/Documenti, as the desktop
    // names it), else home.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return (!documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath()).toStdString();
}

// Keeps only the folder part of the path, for every window's next dialog.
void TChartActions::KeepFolder(const std::string& path) { LastFolder() = FolderOf(path); }

std::string TChartActions::ProposedName(const char* format, const char* suffix, std::optional<ArrivalMs> dataTime) const {
    // "ostrel-2026-12-12-150301.csv" in the folder last chosen in this run:
    // dated by the first point it holds, else now.
    return QDir(QString::fromStdString(StartFolder()))
        .filePath(QStringLiteral("ostrel-") + NameTime(dataTime).toString(QString::fromLatin1(format)) +
                  QString::fromLatin1(suffix))
        .toStdString();
}

// The folder is kept only when a path was actually chosen; a cancel leaves it as it was.
std::string TChartActions::AskSavePath(const std::string& title, const std::string& proposed,
                                       const std::string& filter, bool append) {
    const std::string path = ChooseSaveFile(title, proposed, filter, append);
    if (!path.empty()) KeepFolder(path);
    return path;
}

TimeSpan TChartActions::HeldSpan() const {
    // Starts inverted so that Empty() sees it as empty; each series with points widens it using
    // its first and last times.
    TimeSpan all{std::numeric_limits<ArrivalMs>::max(), std::numeric_limits<ArrivalMs>::min()};
    for (TChart* chart : {temperature_, humidity_}) {
        const TLineSeries* series = chart->Series();
        if (series->Count() == 0) continue;
        all.from = std::min(all.from, series->Time(0));
        all.to = std::max(all.to, series->Time(series->Count() - 1));
    }
    return all;
}

TimeSpan TChartActions::ViewSpan(TChart* chart) const {
    const TLineSeries* series = chart->Series();
    // A chart with no points uses the span held by both charts, which is empty if the other chart
    // has none too.
    if (series->Count() == 0) return HeldSpan();
    // An empty view (beyond the newest point, say) stands at its nearest point.
    const auto [begin, end] = chart->PointsInView();
    // Keeps at least one point. With 100 points and begin = end = 100, first is 99 and last is
    // max(100, 100) - 1 = 99; with begin = end = 0, both are 0.
    const int first = static_cast<int>(std::min<std::size_t>(begin, series->Count() - 1));
    const int last = static_cast<int>(std::max<std::size_t>(end, first + 1)) - 1;
    return {series->Time(first), series->Time(last)};
}

// The meta-object code of chart_actions.h, compiled with this file.
#include "moc_chart_actions.cpp"
