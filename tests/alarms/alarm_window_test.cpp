// Alarms in the window, with frames as the transmitter sends them: the limit
// lines, the marked stretch, the title, the recording's event lines and the
// desktop notices, which a listener of the test's own takes from a real
// session bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "serial/link_support.h"
#include "support/modal.h"
#include "window/Unit1.h"

namespace {
const QString kTitle = QString::fromUtf8("Brenvic  \" Ostrel \"");

// A response frame with these values at the places the window reads them.
std::string Frame(double rh, double t) {
    char text[64];
    // %06.2f pads the humidity to six characters with two decimals and %+06.2f always signs the
    // temperature, so Frame(45, 31.5) gives "045.00" and "+31.50". The fixed text plus these
    // twelve characters fits well within the 64-byte buffer.
    std::snprintf(text, sizeof text, "{F00RDD!001 %06.2f %%RH 000 T %+06.2f oC 000 ?\r", rh, t);
    return text;
}

// EXPECT_NE only records a failure that names the missing box; the pointer is still returned, so
// the caller gets nullptr in that case.
QDoubleSpinBox* Spin(QDialog* dialog, const char* name) {
    auto* box = dialog->findChild<QDoubleSpinBox*>(QString::fromUtf8(name));
    EXPECT_NE(box, nullptr) << name;
    return box;
}

// Splits at '\n' with getline, so a text ending in a newline adds no empty last entry.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

// Takes the desktop's notices on the session bus, as a notification daemon does.
class NoticeListener : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // replaces is the id the sender asked to replace (0 for a new notice); id is what Notify
    // answered, so a later notice can be matched to the one it replaced.
    struct Notice {
        uint replaces;
        QString summary, body;
        int urgency;
        uint id;
    };
    std::vector<Notice> notices;

    // The bus connection is named "listener" so the destructor can find it again. The steps
    // short-circuit: if the connection fails, nothing is registered, and a false result makes
    // SetUp fail the test.
    bool Listen() {
        // A connection of its own: the window's notices cross the bus daemon.
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("listener")));
        return bus_->isConnected() &&
               bus_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                    QDBusConnection::ExportAllSlots) &&
               bus_->registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    // Without a successful connectToBus call there is nothing to release. The service name is
    // given up before the named connection is dropped.
    ~NoticeListener() override {
        if (!bus_) return;
        bus_->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
    }

public slots:
    // This is exported as a D-Bus slot under the notification interface, so the window's notices
    // are delivered here. A non-zero replaces keeps its own id, and otherwise ids count up from 1.
    // An absent "urgency" hint becomes an invalid QVariant, which toInt reads as 0.
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        const uint id = replaces != 0 ? replaces : ++next_;
        notices.push_back({replaces, summary, body, hints.value(QStringLiteral("urgency")).toInt(), id});
        return id;
    }

private:
    std::unique_ptr<QDBusConnection> bus_;
    uint next_ = 0;
};

namespace {
class Alarms : public ::testing::Test {
protected:
    // The window sends its notices on the session bus. Without a bus every test is skipped rather
    // than failed, and the listener must own the service name before any form is built.
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "NO SESSION BUS: these tests run under dbus-run-session (package dbus-daemon)";
        ASSERT_TRUE(listener.Listen()) << "could not take the notification service's name";
    }
    // The settings are read from the environment by each new form, so leaving them set would carry
    // one test's limits and log file into the next.
    void TearDown() override {
        unsetenv("OSTREL_ALARMS");
        unsetenv("OSTREL_LOG");
    }
    // Feeds the bytes as the serial driver would, with no sender, so the form parses them like a
    // real reception.
    void Receive(TForm1& form, const std::string& bytes) {
        form.cpdrvReceiveData(nullptr, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    // Notices travel through the bus daemon and arrive only while events are processed, so this
    // waits, processing events, for up to 5 s.
    bool NoticesReach(std::size_t n) {
        return QTest::qWaitFor([&] { return listener.notices.size() >= n; }, 5000);
    }
    NoticeListener listener;
    TempDir dir;
};
}  // namespace

TEST_F(Alarms, ACrossingIsShownRecordedAndNotifiedOnceAndClearedWhenBack) {
    setenv("OSTREL_ALARMS", "T>30,RH<20", 1);
    setenv("OSTREL_LOG", (dir / "log.csv").c_str(), 1);
    TForm1 form;
    // Point 0 is at 25 °C, inside T>30, so the title must stay plain even though the high limit
    // line is already drawn.
    Receive(form, Frame(45, 25));
    EXPECT_EQ(form.windowTitle(), kTitle);
    EXPECT_EQ(form.Chart1->Limit(true), 30.0) << "the limit is drawn before it is crossed";
    EXPECT_FALSE(form.Chart1->LimitCrossed(true));
    EXPECT_FALSE(form.Chart1->Limit(false)) << "no low temperature limit was set";

    // Point 1 is at 31.5, beyond 30: an alarm prefix appears before the plain title and the
    // crossing is flagged on the temperature chart.
    Receive(form, Frame(45, 31.5));
    EXPECT_TRUE(form.windowTitle().endsWith(kTitle));
    EXPECT_NE(form.windowTitle(), kTitle);
    EXPECT_TRUE(form.Chart1->LimitCrossed(true));
    ASSERT_TRUE(NoticesReach(1));
    EXPECT_EQ(listener.notices[0].replaces, 0u);
    EXPECT_EQ(listener.notices[0].urgency, 2) << "critical: stays until dismissed";
    EXPECT_TRUE(listener.notices[0].body.contains(QString::fromUtf8("Temperatura 31.5 °C sopra il limite di 30 °C")))
        << listener.notices[0].body.toStdString();
    EXPECT_TRUE(listener.notices[0].body.contains(QString::fromStdString(FormatLocal("%d/%m/%Y", NowMs()))))
        << "the notice gives the time of the crossing";

    Receive(form, Frame(45, 32));  // still above: nothing new
    Receive(form, Frame(45, 29));  // back inside
    ASSERT_TRUE(NoticesReach(2));
    EXPECT_TRUE(listener.notices[1].summary.contains(QStringLiteral("fine")))
        << "the second notice is the end, none came for the value that stayed above";
    EXPECT_EQ(listener.notices[1].replaces, listener.notices[0].id) << "it takes the alarm's place on the desktop";
    // The ended alarm still waits for an acknowledgement, so the title keeps its name after the
    // values return inside the limit.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("DA CONFERMARE T>30 - ") + kTitle) << "over, and nobody has confirmed it";
    EXPECT_FALSE(form.Chart1->LimitCrossed(true));
    // Points 1 (31.5) and 2 (32) are above 30 and point 3 (29) is back inside, so the single
    // stretch runs from index 1 to index 2.
    const auto& stretches = form.Chart1->MarkedStretches();
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_EQ(stretches[0].first, 1);
    EXPECT_EQ(stretches[0].last, 2) << "the two points above the limit";

    Receive(form, Frame(15, 25));  // humidity below its limit
    EXPECT_TRUE(form.Chart2->LimitCrossed(false));
    EXPECT_NE(form.windowTitle(), kTitle);

    // The log is read back to check that the limits, the alarm and its end are written as quoted
    // event lines between the measurement rows.
    const std::vector<std::string> lines = Lines(ReadFile(dir / "log.csv"));
    ASSERT_EQ(lines.size(), 10u) << ReadFile(dir / "log.csv");
    // The recording says from its start which limits it was made with.
    EXPECT_EQ(lines[1].rfind("\"# registrazione iniziata ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(", limiti T>30,RH<20\""), std::string::npos) << lines[1];
    EXPECT_EQ(lines[4].rfind("\"# allarme ", 0), 0u) << "the event follows the measurement that crossed: " << lines[4];
    EXPECT_NE(lines[4].find("Temperatura 31.5"), std::string::npos);
    EXPECT_EQ(lines[7].rfind("\"# fine allarme ", 0), 0u) << lines[7];
    EXPECT_NE(lines[9].find("Umidità 15 %RH sotto il limite di 20 %RH"), std::string::npos) << lines[9];
}

TEST_F(Alarms, AMalformedSettingIsNamedInOneBoxAndLeavesAlarmsOff) {
    // "RH>>5" is malformed, so the whole setting is rejected, including the valid "T>30" before
    // it.
    setenv("OSTREL_ALARMS", "T>30,RH>>5", 1);
    ModalWatcher boxes;
    TForm1 form;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 5000));
    // This gives the loop time to show a second box, so that exactly one is counted.
    QTest::qWait(50);  // no second box follows on the same turn of the loop
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QStringLiteral("\"RH>>5\""))) << boxes.Boxes()[0].text.toStdString();
    EXPECT_FALSE(form.Pipeline.Alarms().Limits().Any());
    EXPECT_FALSE(form.Chart1->Limit(true)) << "not even the good item is taken";
    // At 40 °C a T>30 limit would cross; the plain title shows that no limit was taken.
    Receive(form, Frame(45, 40));
    EXPECT_EQ(form.windowTitle(), kTitle);
}

TEST_F(Alarms, TheDialogSetsLimitsAndRefusesALowLimitAboveTheHighOne) {
    TForm1 form;
    form.show();
    // Answered from the dialog's own loop: first a low limit above the high
    // one (refused, said in the dialog), then a sound pair.
    QString refusal;
    bool stillOpenAfterRefusal = false;
    // A zero-delay timer runs only once the event loop turns. AlarmsClick blocks in the dialog, so
    // this runs inside the dialog's own loop while it is open.
    QTimer::singleShot(0, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        const auto boxes = dialog->findChildren<QCheckBox*>();
        // There are five check boxes; the first two are for the temperature's high and low limits,
        // and their spin boxes are named limit-0 and limit-1.
        ASSERT_EQ(boxes.size(), 5);
        boxes[0]->setChecked(true);  // temperature high
        Spin(dialog, "limit-0")->setValue(25);
        boxes[1]->setChecked(true);  // temperature low
        // A low limit of 26 above the high limit of 25 must be refused: Ok leaves the dialog
        // visible and a label explains the refusal.
        Spin(dialog, "limit-1")->setValue(26);
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        ok->click();
        stillOpenAfterRefusal = dialog->isVisible();
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("non è sotto"))) refusal = label->text();
        // A low limit of 10, below 25, makes a sound pair that the second Ok accepts.
        Spin(dialog, "limit-1")->setValue(10);
        ok->click();
    });
    form.AlarmsClick(nullptr);
    EXPECT_TRUE(stillOpenAfterRefusal);
    EXPECT_FALSE(refusal.isEmpty()) << "the dialog says why it does not close";
    EXPECT_EQ(form.Pipeline.Alarms().Limits().temperatureHigh, 25.0);
    EXPECT_EQ(form.Pipeline.Alarms().Limits().temperatureLow, 10.0);
    EXPECT_EQ(form.Chart1->Limit(false), 10.0);
    EXPECT_FALSE(form.Pipeline.Alarms().Limits().humidityHigh);
    // The menu offers it on both charts.
    EXPECT_TRUE(form.Chart1->PopupMenu()->actions().contains(form.actAlarms));
    EXPECT_TRUE(form.Chart2->PopupMenu()->actions().contains(form.actAlarms));
}

// A limit typed with a full stop or a comma is the same number, in an Italian
// locale as in C; the box shows the value it took.
TEST_F(Alarms, TheDialogTakesAFullStopOrACommaAsTheDecimalMark) {
    const struct {
        QLocale locale;
        const char* typed;
        const char* shown;
    } cases[] = {
        {QLocale(QLocale::Italian, QLocale::Italy), "21.5", "21,50"},
        {QLocale(QLocale::Italian, QLocale::Italy), "21.5", "21,50"},
        {QLocale::c(), "21.5", "21.50"},
        {QLocale::c(), "21.5", "21.50"},
    };
    for (const auto& c : cases) {
        // The default locale decides the decimal mark the spin box reads and shows.
        QLocale::setDefault(c.locale);
        TForm1 form;
        form.show();
        QString shown;
        QTimer::singleShot(0, &form, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->findChildren<QCheckBox*>()[0]->setChecked(true);  // temperature high
            QDoubleSpinBox* box = Spin(dialog, "limit-0");
            box->setFocus();
            box->selectAll();
            QTest::keyClicks(box, QString::fromLatin1(c.typed) + QStringLiteral(" "));
            // interpretText commits the typed text to the box's value before the shown text is
            // read.
            box->interpretText();
            shown = box->cleanText();
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        form.AlarmsClick(nullptr);
        // The C locale is restored after each case so that the next form, and any later test, does
        // not inherit the Italian one.
        QLocale::setDefault(QLocale::c());
        EXPECT_EQ(form.Pipeline.Alarms().Limits().temperatureHigh, 21.5) << c.locale.name().toStdString() << " " << c.typed;
        EXPECT_EQ(shown.toStdString(), c.shown) << c.locale.name().toStdString() << " " << c.typed;
    }
}

TEST_F(Alarms, TheDialogKeepsLimitsAsGivenUnlessEdited) {
    // The temperature limits come in as 1e300 and 30.125, outside any usual spin range and finer
    // than two decimals. Only the humidity limit, limit-2, is edited in the dialog.
    setenv("OSTREL_ALARMS", "T>1e300,T<30.125,RH>60", 1);
    TForm1 form;
    form.show();
    QTimer::singleShot(0, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(Spin(dialog, "limit-0")->value(), 1e300) << "shown as given, not clamped to the usual range";
        Spin(dialog, "limit-2")->setValue(61.25);  // the humidity's, edited
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    form.AlarmsClick(nullptr);
    EXPECT_EQ(form.Pipeline.Alarms().Limits().temperatureHigh, 1e300);
    EXPECT_EQ(form.Pipeline.Alarms().Limits().temperatureLow, 30.125);
    EXPECT_EQ(form.Pipeline.Alarms().Limits().humidityHigh, 61.25);
}

TEST_F(Alarms, TheDialogSetsHysteresisAndDelayAndKeepsThemAsGiven) {
    // The spin boxes are indexed in the order temperature high, temperature low, humidity high,
    // humidity low. Here the temperature-high limit has its own hysteresis and the humidity-low
    // limit a 120 s delay.
    setenv("OSTREL_ALARMS", "T>21~0.125,RH<30@120s", 1);
    TForm1 form;
    form.show();
    QTimer::singleShot(0, &form, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The humidity-low limit has no hysteresis of its own, so the usual 2.0 is shown. Its
        // hysteresis is left out again on the way back, as the expected text shows.
        EXPECT_EQ(Spin(dialog, "hysteresis-3")->value(), 2.0) << "the usual hysteresis is shown";
        EXPECT_EQ(dialog->findChild<QSpinBox*>(QStringLiteral("delay-3"))->value(), 120);
        dialog->findChild<QSpinBox*>(QStringLiteral("delay-0"))->setValue(60);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    form.AlarmsClick(nullptr);
    EXPECT_EQ(AlarmLimitsText(form.Pipeline.Alarms().Limits()), "T>21~0.125@60s,RH<30@120s")
        << "an unedited hysteresis stays as given, or the usual one";
}

TEST_F(Alarms, TheTitleNamesTheLimitAndTheNewestValueUntilDisconnected) {
    setenv("OSTREL_ALARMS", "T>21", 1);
    TForm1 form;
    Receive(form, Frame(45, 21.3));
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("ALLARME T>21 (21.3 °C) da confermare - ") + kTitle);
    // 20.8 is below 21 but not by the hysteresis, so the alarm stays raised while the title
    // follows the newest value.
    Receive(form, Frame(45, 20.8));  // inside, but not by the hysteresis
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("ALLARME T>21 (20.8 °C) da confermare - ") + kTitle);
    EXPECT_TRUE(form.Chart1->LimitCrossed(true));
    ASSERT_TRUE(NoticesReach(1));

    // "Disconnetti": nothing of the link's alarms stays.
    form.SpeedButton1->SetDown(false);
    form.SpeedButton1Click(form.SpeedButton1);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("DA CONFERMARE T>21 - ") + kTitle) << "the alarm still waits";
    EXPECT_FALSE(form.Chart1->LimitCrossed(true));
    EXPECT_FALSE(form.Pipeline.Alarms().AnyCrossed());
    EXPECT_EQ(form.Chart1->Limit(true), 21.0) << "the limit itself stays set";
}

// A delayed alarm is raised once the crossing has lasted its delay, but its
// excursion began at the first value beyond the limit: the chart marks from
// there, and the recording keeps both times.
TEST_F(Alarms, ADelayedAlarmMarksItsExcursionFromItsFirstValueBeyond) {
    setenv("OSTREL_ALARMS", "T>30@1s", 1);
    setenv("OSTREL_LOG", (dir / "log.csv").c_str(), 1);
    TForm1 form;
    Receive(form, Frame(45, 25));
    // Beyond the limit until its delay has passed, a value every 200 ms (as a
    // fast transmitter would send them; the chart keeps times to 100 ms).
    QElapsedTimer beyond, last;
    // A 200 ms wait before the first value beyond the limit gives it a chart time apart from point
    // 0's, because the chart keeps times in 100 ms steps.
    last.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return last.elapsed() >= 200; }, 5000));
    beyond.start();
    last.restart();
    Receive(form, Frame(45, 31));
    // A value beyond the limit is sent every 200 ms until the alarm is raised. Under the 1 s delay
    // this takes at least 1000 ms from point 1.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (last.elapsed() >= 200) {
                Receive(form, Frame(45, 31));
                last.restart();
            }
            return form.Pipeline.Alarms().AnyCrossed();
        },
        10000));
    EXPECT_GE(beyond.elapsed(), 1000);
    const auto& stretches = form.Chart1->MarkedStretches();
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_EQ(stretches[0].first, 1) << "from the first value beyond the limit";
    // The stretch runs from point 1 to the newest point, because the excursion has not ended.
    EXPECT_EQ(stretches[0].last, form.Series1->Count() - 1);
    std::vector<AlarmEvent> events;
    for (const std::string& line : Lines(ReadFile(dir / "log.csv")))
        if (const auto e = ParseAlarmEventLine(line)) events.push_back(*e);
    ASSERT_EQ(events.size(), 1u) << ReadFile(dir / "log.csv");
    // The chart keeps times to its step; the file to the millisecond.
    EXPECT_LT(std::llabs(events[0].since - form.Series1->Time(1)), SeriesData::kTimeStepMs) << ReadFile(dir / "log.csv");
    EXPECT_LT(events[0].since, events[0].when) << "the line keeps the alarm's time to the second";
}

TEST_F(Alarms, NobodyAnsweringBeyondTheSilenceLimitIsAnAlarmUntilAnAnswer) {
    setenv("OSTREL_ALARMS", "silence>2", 1);
    TForm1 form;
    // Polling as if it had gone on for a while; the timer itself never fires here.
    form.Timer1->SetInterval(3600 * 1000);
    form.Timer1->SetEnabled(true);
    // The last answer was 2500 ms ago, which is 2 whole seconds and so not beyond the 2 s limit.
    form.Pipeline.StartWatch(NowMs() - 2500, 1000);
    form.ShowSilence();
    EXPECT_EQ(form.windowTitle(), kTitle) << "2.5 s is not beyond 2 s in whole seconds";
    // 4000 ms gives 4 whole seconds, beyond 2, and the silence alarm is raised.
    form.Pipeline.StartWatch(NowMs() - 4000, 1000);
    form.ShowSilence();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ALLARME silence>2 (4 s) da confermare - ") + kTitle);
    // The silence's length goes on in the title at every look.
    form.Pipeline.StartWatch(NowMs() - 9000, 1000);
    form.ShowSilence();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ALLARME silence>2 (9 s) da confermare - ") + kTitle);
    ASSERT_TRUE(NoticesReach(1));
    EXPECT_TRUE(listener.notices[0].body.contains(QStringLiteral("Nessuna risposta da 4 s (limite 2 s)")))
        << listener.notices[0].body.toStdString();
    // Any answer ends the silence; the end notice replaces the alarm's notice, and the title waits
    // for an acknowledgement.
    Receive(form, Frame(45, 21));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("DA CONFERMARE silence>2 - ") + kTitle);
    ASSERT_TRUE(NoticesReach(2));
    EXPECT_EQ(listener.notices[1].replaces, listener.notices[0].id);
    // Disabling the timer stops polling before the form is destroyed.
    form.Timer1->SetEnabled(false);
}

#include "alarm_window_test.moc"
