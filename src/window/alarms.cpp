// Alarms: a high and a low limit for each quantity and a longest silence, set
// for the run from the charts' menu ("Allarmi…") or from OSTREL_ALARMS. While
// a limit is crossed its line on the chart is drawn as an alarm, the points
// beyond it are marked, the title says so, the desktop gets a notice and the
// recording an event line; all of it once per crossing (once it has lasted
// the limit's delay), and once again when the value is back inside by the
// limit's hysteresis.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/time_label.h"
#include "core/alarm_acks.h"
#include "core/audit.h"
#include "window/Unit1.h"
#include "window/alarm_dialog.h"
#include "window/chart_actions.h"

namespace {
constexpr const char* kTitle = "Brenvic  \" Ostrel \"";

// One limit in the dialog: a box that switches it on, the value, and for a
// value limit its hysteresis and delay. What the user does not edit is kept
// exactly as it was given.
struct Edited {
    std::shared_ptr<bool> flag = std::make_shared<bool>(false);
    void Watch(QDoubleSpinBox* box) const {
        QObject::connect(box, &QDoubleSpinBox::valueChanged, box, [f = flag] { *f = true; });
    }
    bool operator*() const { return *flag; }
};

struct LimitRow {
    QCheckBox* on = nullptr;
    QDoubleSpinBox* value = nullptr;
    std::optional<double> given;
    Edited edited;
    QDoubleSpinBox* back = nullptr;  // hysteresis
    std::optional<double> givenBack;
    Edited backEdited;
    QSpinBox* delay = nullptr;
};

// A number typed with a full stop or a comma as its decimal mark, whatever the
// locale: under an Italian one Qt would take "21.5" as 215 with a group mark
// and cut it to the range, or refuse the stop. The box shows the value it took
// in the locale's form.
class DecimalSpinBox : public QDoubleSpinBox {
public:
    QValidator::State validate(QString& text, int& pos) const override {
        text = WithLocaleMark(text);
        return QDoubleSpinBox::validate(text, pos);
    }
    double valueFromText(const QString& text) const override {
        return QDoubleSpinBox::valueFromText(WithLocaleMark(text));
    }

private:
    QString WithLocaleMark(QString text) const {
        const QString mark = locale().decimalPoint();
        text.replace(QLatin1Char('.'), mark).replace(QLatin1Char(','), mark);
        return text;
    }
};

QDoubleSpinBox* SpinBox(const QString& name, double lowest, double highest, int decimals, const QString& unit,
                        double value) {
    auto* box = new DecimalSpinBox;
    // The locale's own group mark would read as a decimal one here: no groups.
    box->setGroupSeparatorShown(false);
    box->setObjectName(name);
    // A value given beyond the usual range is shown as it is, not clamped.
    box->setRange(std::min(lowest, value), std::max(highest, value));
    box->setDecimals(decimals);
    box->setSuffix(unit);
    box->setValue(value);
    return box;
}

// `id` is the value limit of the row, none for silence.
LimitRow AddRow(QFormLayout* form, const QString& label, std::optional<double> now, double lowest, double highest,
                int decimals, const QString& unit, const AlarmLimits& limits, std::optional<AlarmLimitId> id) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    const QString key = id ? QString::number(static_cast<int>(*id)) : QStringLiteral("silence");
    LimitRow r;
    r.on = new QCheckBox;
    r.value = SpinBox(QStringLiteral("limit-") + key, lowest, highest, decimals, unit,
                      now.value_or(decimals == 0 ? 30 : (lowest + highest) / 2));
    r.given = now;
    r.edited.Watch(r.value);
    r.on->setChecked(now.has_value());
    r.on->setAccessibleName(label);
    line->addWidget(r.on);
    line->addWidget(r.value, 1);
    std::vector<QWidget*> switched{r.value};
    if (id) {
        const int i = static_cast<int>(*id);
        r.givenBack = limits.hysteresis[static_cast<std::size_t>(i)];
        r.back = SpinBox(QStringLiteral("hysteresis-") + key, 0, highest - lowest, 2, unit, limits.Hysteresis(*id));
        r.backEdited.Watch(r.back);
        r.back->setPrefix(QStringLiteral("± "));
        r.back->setAccessibleName(QStringLiteral("Isteresi ") + label);
        r.back->setToolTip(QStringLiteral("L'allarme finisce quando il valore è rientrato di tanto"));
        r.delay = new QSpinBox;
        r.delay->setObjectName(QStringLiteral("delay-") + key);
        r.delay->setRange(0, kLongestAlarmDelay);
        r.delay->setValue(limits.delaySeconds[static_cast<std::size_t>(i)]);
        r.delay->setPrefix(QStringLiteral("dopo "));
        r.delay->setSuffix(QStringLiteral(" s"));
        r.delay->setAccessibleName(QStringLiteral("Ritardo ") + label);
        r.delay->setToolTip(QStringLiteral("L'allarme scatta solo se il limite resta superato tanto a lungo"));
        line->addWidget(r.back);
        line->addWidget(r.delay);
        switched.push_back(r.back);
        switched.push_back(r.delay);
    }
    for (QWidget* w : switched) {
        w->setEnabled(now.has_value());
        QObject::connect(r.on, &QCheckBox::toggled, w, &QWidget::setEnabled);
    }
    form->addRow(label, row);
    return r;
}

std::optional<double> ValueOf(const LimitRow& r) {
    if (!r.on->isChecked()) return std::nullopt;
    return r.given && !*r.edited ? *r.given : r.value->value();
}

std::optional<double> HysteresisOf(const LimitRow& r) {
    return *r.backEdited ? std::optional<double>(r.back->value()) : r.givenBack;
}

}  // namespace

std::optional<AlarmLimits> AlarmDialog(QWidget* parent, const AlarmLimits& now) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Allarmi"));
    auto* form = new QFormLayout(&dialog);
    const QString celsius = QStringLiteral(" °C"), rh = QStringLiteral(" %RH");
    const LimitRow rows[] = {
        AddRow(form, QStringLiteral("Temperatura massima"), now.temperatureHigh, -40, 60, 2, celsius, now,
               AlarmLimitId::TemperatureHigh),
        AddRow(form, QStringLiteral("Temperatura minima"), now.temperatureLow, -40, 60, 2, celsius, now,
               AlarmLimitId::TemperatureLow),
        AddRow(form, QStringLiteral("Umidità massima"), now.humidityHigh, 0, 100, 2, rh, now,
               AlarmLimitId::HumidityHigh),
        AddRow(form, QStringLiteral("Umidità minima"), now.humidityLow, 0, 100, 2, rh, now,
               AlarmLimitId::HumidityLow),
        AddRow(form, QStringLiteral("Silenzio massimo"),
               now.silenceSeconds ? std::optional<double>(*now.silenceSeconds) : std::nullopt, 1, 86400, 0,
               QStringLiteral(" s"), now, std::nullopt),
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
        for (std::size_t i = 0; i < 4; ++i) {
            l.hysteresis[i] = HysteresisOf(rows[i]);
            l.delaySeconds[i] = rows[i].delay->value();
        }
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

namespace {
// The dialog of "Conferma allarmi…": what waits, who confirms, and the note,
// which OK needs. None when cancelled.
std::optional<std::string> ConfirmDialog(QWidget* parent, const std::vector<WaitingAlarm>& waiting,
                                         const std::string& user) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Conferma allarmi"));
    auto* form = new QFormLayout(&dialog);
    QString list;
    for (const WaitingAlarm& a : waiting) {
        if (!list.isEmpty()) list += QLatin1Char('\n');
        list += QString::fromStdString(a.what + " dal " + DateTimeText(a.since) +
                                       (a.times > 1 ? ", " + std::to_string(a.times) + " volte" : std::string()) +
                                       (a.on ? ", in corso" : ", finito"));
    }
    auto* alarms = new QLabel(list);
    alarms->setObjectName(QStringLiteral("confirm-alarms"));
    form->addRow(QStringLiteral("Allarmi"), alarms);
    form->addRow(QStringLiteral("Utente"), new QLabel(QString::fromStdString(user)));
    auto* note = new QLineEdit;
    note->setObjectName(QStringLiteral("confirm-note"));
    note->setMaxLength(static_cast<int>(kLongestAckComment));
    note->setPlaceholderText(QStringLiteral("Che cosa si è visto e fatto (obbligatoria)"));
    note->setMinimumWidth(note->fontMetrics().averageCharWidth() * 50);
    form->addRow(QStringLiteral("&Nota"), note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("Conferma"));
    ok->setEnabled(false);
    QObject::connect(note, &QLineEdit::textChanged, ok, [ok](const QString& text) {
        ok->setEnabled(!CleanAckText(text.toStdString()).empty());
    });
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        if (ok->isEnabled()) dialog.accept();
    });
    note->setFocus();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return note->text().toStdString();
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
    AskAlarmConfirmation = [this](const std::vector<WaitingAlarm>& waiting, const std::string& user) {
        return ConfirmDialog(this, waiting, user);
    };
    actConfirmAlarms = new QAction(QStringLiteral("Conferma allarmi…"), this);
    actConfirmAlarms->setShortcut(QKeySequence(Qt::Key_F2));
    // Shown, and its key taken, only while alarms wait.
    actConfirmAlarms->setVisible(false);
    connect(actConfirmAlarms, &QAction::triggered, this,
            [this] { Dispatch([this] { ConfirmAlarmsClick(actConfirmAlarms); }); });
    addAction(actConfirmAlarms);
    for (TChart* chart : {Chart1, Chart2}) chart->PopupMenu()->insertAction(actRecord, actConfirmAlarms);
    Actions->ReportConfirmations = [this] {
        const auto& kept = Pipeline.Acks().Confirmations();
        return std::vector<AlarmConfirmation>(kept.begin(), kept.end());
    };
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

void TForm1::ConfirmAlarmsClick(TObject*) {
    if (!Pipeline.Acks().AnyWaiting()) return;
    const std::string user = AuditUser();
    const auto note = AskAlarmConfirmation(Pipeline.Acks().Waiting(), user);
    if (!note) return;
    std::string why;
    // Someone may have confirmed them over MQTT while the dialog stood open.
    if (!Pipeline.ConfirmAlarms(NowMs(), user, "finestra", *note, why))
        Application->MessageBoxLater(this, Pipeline.Acks().AnyWaiting()
                                               ? "Allarmi non confermati: " + why
                                               : "Nessun allarme da confermare: lo ha già fatto qualcun altro.",
                                     "Conferma allarmi", TMsgIcon::Information);
}

void TForm1::SetAlarmLimits(const AlarmLimits& limits) {
    const std::string before = AlarmLimitsText(Pipeline.Alarms().Limits()), after = AlarmLimitsText(limits);
    if (before != after && Recorder->Recording())
        Recorder->Append(LimitsChangedNote(NowMs(), before, after, AuditUser()), true);
    // The publisher's sensors first: the crossings found at once are theirs.
    if (Publisher != nullptr) Publisher->SetAlarmLimits(limits);
    Pipeline.SetAlarmLimits(limits, NowMs());
}

void TForm1::ShowAlarms() {
    const AlarmWatch& alarms = Pipeline.Alarms();
    const AlarmLimits& l = alarms.Limits();
    const auto crossed = [&alarms](AlarmQuantity q, AlarmSide side) { return alarms.Side(q) == side; };
    Chart1->SetLimit(true, l.temperatureHigh, crossed(AlarmQuantity::Temperature, AlarmSide::Above));
    Chart1->SetLimit(false, l.temperatureLow, crossed(AlarmQuantity::Temperature, AlarmSide::Below));
    Chart2->SetLimit(true, l.humidityHigh, crossed(AlarmQuantity::Humidity, AlarmSide::Above));
    Chart2->SetLimit(false, l.humidityLow, crossed(AlarmQuantity::Humidity, AlarmSide::Below));
    ShowAlarmTitle();
}

void TForm1::ShowAlarmTitle() {
    const std::int64_t now = NowMs();
    // No value stands for the present while the device is gone or silent.
    const char* absent = Link->State() == TLink::TState::Lost ? "dispositivo scollegato"
                         : Link->Up() && Pipeline.Answers().Silent(now) ? "nessuna risposta"
                                                                        : "";
    const std::string what = AlarmTitleText(Pipeline.Alarms(), Pipeline.Acks(), absent, now);
    const QString title = QString::fromStdString(what.empty() ? "" : what + " - ") + QString::fromUtf8(kTitle);
    if (windowTitle() != title) setWindowTitle(title);
    actConfirmAlarms->setVisible(Pipeline.Acks().AnyWaiting());
}
