// Alarms: a high and a low limit for each quantity and a longest silence, set
// for the run from the charts' menu ("Allarmi…") or from OSTREL_ALARMS. While
// a limit is crossed its line on the chart is drawn as an alarm, the points
// beyond it are marked, the title says so, the desktop gets a notice and the
// recording an event line; all of it once per crossing, and once again when
// the value is back inside.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "core/clock.h"
#include "core/time_label.h"
#include "window/Unit1.h"

namespace {
constexpr const char* kTitle = "Brenvic  \" Ostrel \"";
constexpr const char* kAlarmPrefix = "ALLARME - ";

// One limit in the dialog: a box that switches it on and the value. A limit
// that the user does not edit is kept exactly as it was given.
struct LimitRow {
    QCheckBox* on;
    QDoubleSpinBox* value;
    std::optional<double> given;
    std::shared_ptr<bool> edited;
};

LimitRow AddRow(QFormLayout* form, const QString& label, std::optional<double> now, double lowest, double highest,
                int decimals, const QString& unit) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    LimitRow r{new QCheckBox, new QDoubleSpinBox, now, std::make_shared<bool>(false)};
    // A limit given beyond the usual range is shown as it is, not clamped.
    r.value->setRange(now ? std::min(lowest, *now) : lowest, now ? std::max(highest, *now) : highest);
    r.value->setDecimals(decimals);
    r.value->setSuffix(unit);
    r.value->setValue(now.value_or(decimals == 0 ? 30 : (lowest + highest) / 2));
    QObject::connect(r.value, &QDoubleSpinBox::valueChanged, r.value, [edited = r.edited] { *edited = true; });
    r.value->setEnabled(now.has_value());
    r.on->setChecked(now.has_value());
    r.on->setAccessibleName(label);
    QObject::connect(r.on, &QCheckBox::toggled, r.value, &QWidget::setEnabled);
    line->addWidget(r.on);
    line->addWidget(r.value, 1);
    form->addRow(label, row);
    return r;
}

std::optional<double> ValueOf(const LimitRow& r) {
    if (!r.on->isChecked()) return std::nullopt;
    return r.given && !*r.edited ? *r.given : r.value->value();
}

// The dialog of "Allarmi…"; none when cancelled.
std::optional<AlarmLimits> AlarmDialog(QWidget* parent, const AlarmLimits& now) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Allarmi"));
    auto* form = new QFormLayout(&dialog);
    const LimitRow rows[] = {
        AddRow(form, QStringLiteral("Temperatura massima"), now.temperatureHigh, -40, 60, 2, QStringLiteral(" °C")),
        AddRow(form, QStringLiteral("Temperatura minima"), now.temperatureLow, -40, 60, 2, QStringLiteral(" °C")),
        AddRow(form, QStringLiteral("Umidità massima"), now.humidityHigh, 0, 100, 2, QStringLiteral(" %RH")),
        AddRow(form, QStringLiteral("Umidità minima"), now.humidityLow, 0, 100, 2, QStringLiteral(" %RH")),
        AddRow(form, QStringLiteral("Silenzio massimo"),
               now.silenceSeconds ? std::optional<double>(*now.silenceSeconds) : std::nullopt, 1, 86400, 0,
               QStringLiteral(" s")),
    };
    auto* problem = new QLabel;
    problem->setStyleSheet(QStringLiteral("color: #b00000"));
    problem->setWordWrap(true);
    form->addRow(problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    std::optional<AlarmLimits> chosen;
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        AlarmLimits l;
        l.temperatureHigh = ValueOf(rows[0]);
        l.temperatureLow = ValueOf(rows[1]);
        l.humidityHigh = ValueOf(rows[2]);
        l.humidityLow = ValueOf(rows[3]);
        if (const auto s = ValueOf(rows[4])) l.silenceSeconds = static_cast<int>(*s);
        // The same checks as the environment's text.
        std::string error;
        chosen = ParseAlarmLimits(AlarmLimitsText(l), error);
        if (!chosen) {
            problem->setText(QString::fromStdString(error));
            return;
        }
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return chosen;
}
}  // namespace

void TForm1::BuildAlarms() {
    Notices = new TDesktopNotice(this);
    AskAlarmLimits = [this](const AlarmLimits& now) { return AlarmDialog(this, now); };
    actAlarms = new QAction(QStringLiteral("Allarmi…"), this);
    actAlarms->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(actAlarms, &QAction::triggered, this, [this] { Dispatch([this] { AlarmsClick(actAlarms); }); });
    addAction(actAlarms);
    for (TChart* chart : {Chart1, Chart2}) chart->PopupMenu()->insertAction(actRecord, actAlarms);
    const char* text = std::getenv("OSTREL_ALARMS");
    if (text == nullptr || *text == '\0') return;
    std::string error;
    if (const auto limits = ParseAlarmLimits(text, error)) {
        SetAlarmLimits(*limits);
        return;
    }
    Application->MessageBoxLater(this, "OSTREL_ALARMS non valido, allarmi spenti:\n" + error, "Allarmi",
                                 TMsgIcon::Stop);
}

void TForm1::AlarmsClick(TObject*) {
    if (const auto limits = AskAlarmLimits(Pipeline.Alarms().Limits())) SetAlarmLimits(*limits);
}

void TForm1::SetAlarmLimits(const AlarmLimits& limits) {
    // A limit already crossed counts from the newest values.
    std::vector<Reading> newest;
    for (TLineSeries* series : {Series1, LineSeries1}) {
        const int last = series->Count() - 1;
        if (last < 0) continue;
        Reading r;
        r.when = series->Time(last);
        (series == Series1 ? r.temperature : r.humidity) = static_cast<float>(series->YValue(last));
        newest.push_back(r);
    }
    if (!Timer1->Enabled() && Pipeline.Watching()) Pipeline.StopWatch();
    Pipeline.SetAlarmLimits(limits, newest, NowMs());
}

void TForm1::ShowAlarms() {
    const AlarmWatch& alarms = Pipeline.Alarms();
    const AlarmLimits& l = alarms.Limits();
    const auto crossed = [&alarms](AlarmQuantity q, AlarmSide side) { return alarms.Side(q) == side; };
    Chart1->SetLimit(true, l.temperatureHigh, crossed(AlarmQuantity::Temperature, AlarmSide::Above));
    Chart1->SetLimit(false, l.temperatureLow, crossed(AlarmQuantity::Temperature, AlarmSide::Below));
    Chart2->SetLimit(true, l.humidityHigh, crossed(AlarmQuantity::Humidity, AlarmSide::Above));
    Chart2->SetLimit(false, l.humidityLow, crossed(AlarmQuantity::Humidity, AlarmSide::Below));
    setWindowTitle(QString::fromUtf8(alarms.AnyCrossed() ? kAlarmPrefix : "") + QString::fromUtf8(kTitle));
}
