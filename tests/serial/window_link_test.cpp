// The window's connect, disconnect and request handlers on pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>

#include "link_support.h"
#include "support/modal.h"
#include "io/serial_devices.h"
#include "window/Unit1.h"
#include "core/request.h"

namespace {
// Each tick must put exactly one copy of these bytes on the wire; the tests compare the wire
// against it.
const std::string& kRequest = kSentRequest;
// The failure box's main text, compared whole. It holds non-ASCII characters, so tests convert it
// with fromUtf8.
const char* kFailureText = "Impossibile aprire la seriale locale\nVerificare che non sia già aperta";

int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    // Each search restarts one byte after the last match, so overlapping matches count: "aaa"
    // holds "aa" twice.
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// The window on COM3, which points at `device`; Timer1's ticks are counted.
class Window : public ::testing::Test {
protected:
    ~Window() override {
        // The form is destroyed before the variable is removed, and the variable must not outlive
        // the test.
        form.reset();
        unsetenv("OSTREL_COM3");
    }
    void Attach(const std::string& device) {
        // The variable is set before the form is built, so the port list numbered at construction
        // finds the device on COM3.
        setenv("OSTREL_COM3", device.c_str(), 1);
        form = std::make_unique<TForm1>();
        // Entry i is COM(i+1), as the COM9 check at index 8 below shows, so index 2 is COM3.
        form->cboxSer->SetItemIndex(2);
        // Every tick the timer fires is counted before the form's own Timer1Timer runs. Direct
        // calls to Timer1Timer bypass the count.
        form->Timer1->OnTimer = [this](TObject* s) {
            ++ticks;
            form->Timer1Timer(s);
        };
    }
    // A click while connected disconnects.
    void Click() { form->SpeedButton1->click(); }
    // Idle and Connected differ in every control the connection touches.
    void ExpectState(bool connected) {
        EXPECT_EQ(form->SpeedButton1->Down(), connected);
        EXPECT_EQ(form->SpeedButton1->Caption(), connected ? "Disconnetti" : "Connetti");
        EXPECT_EQ(form->cpdrv->Connected(), connected);
        EXPECT_EQ(form->PortOpen(), connected);
        // Sky blue marks a live link; the button-face colour marks idle.
        EXPECT_EQ(form->StatusBar1->Color(), connected ? clSkyBlue : clBtnFace);
        EXPECT_EQ(form->StatusBar1->PanelText(0), connected ? "Connesso a : COM3 - 19200 8 N 1" : "Disconnesso");
        EXPECT_EQ(form->cboxSer->isEnabled(), !connected);
        EXPECT_EQ(form->editTimer->isEnabled(), !connected);
        EXPECT_EQ(form->btnCONNETTI->isEnabled(), !connected);
        EXPECT_EQ(form->btnDISCONNETTI->isEnabled(), connected);
        EXPECT_EQ(form->btnTimer->Down(), connected);
        EXPECT_EQ(form->Timer1->Enabled(), connected);
        // While connected the status bar's tooltip names the device.
        EXPECT_EQ(form->StatusBar1->toolTip().isEmpty(), !connected) << form->StatusBar1->toolTip().toStdString();
    }
    void ExpectIdle() { ExpectState(false); }
    void ExpectConnected() { ExpectState(true); }
    std::unique_ptr<TForm1> form;
    int ticks = 0;
};

class WindowOnPty : public Window {
protected:
    // The window points at the test's own pseudo-terminal before any test step runs.
    void SetUp() override { Attach(peer.Path()); }
    PtyPeer peer;
};
}  // namespace

TEST_F(WindowOnPty, ConnectRequestsOnePeriodLaterWithTheFixedFrameAndDisconnectStopsThem) {
    ExpectIdle();
    QElapsedTimer clock;
    clock.start();
    Click();
    ExpectConnected();
    EXPECT_EQ(form->Timer1->Interval(), 1000);
    // Connecting sends nothing at once: the first request waits for the timer's first tick.
    EXPECT_EQ(peer.ReadAvailable(), "") << "a request at the connect";

    std::string wire;
    // Collects whatever the master can read until the first bytes arrive, for up to 10 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(wire += peer.ReadAvailable()).empty(); }, 10000));
    const qint64 firstMs = clock.elapsed();
    std::printf("[ figures  ] first request %lld ms after the connect\n", static_cast<long long>(firstMs));
    // 900 rather than 1000 leaves room for timer slack on the 1000 ms interval.
    EXPECT_GE(firstMs, 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 20000)) << "fewer than three ticks in 20 s";
    wire += peer.ReadAvailable();

    std::string expected;
    // The wire must hold exactly one request per counted tick and nothing else. No event loop runs
    // between the last wait and this read, so ticks cannot change in between.
    for (int i = 0; i < ticks; ++i) expected += kRequest;
    EXPECT_EQ(wire, expected);
    // One echo line per request, "{F00RDD[" in TxColor.
    const std::string pane = form->memTerm->Text();
    EXPECT_EQ(Count(pane, "{F00RDD["), ticks) << pane;
    QTextCursor c(form->memTerm->document());
    // charFormat gives the format of the character before position 2, which lies inside the first
    // echo line.
    c.setPosition(2);
    EXPECT_EQ(c.charFormat().foreground().color(), ToQColor(clGreen));

    Click();
    ExpectIdle();
    // 1.5 s is longer than one 1000 ms period, so a timer still running would have written
    // something.
    QTest::qWait(1500);
    EXPECT_EQ(peer.ReadAvailable(), "");
}

TEST_F(WindowOnPty, PeriodTextGivesTheIntervalTruncatedWithAHalfSecondFloor) {
    struct Case {
        const char* text;
        int ms;
        const char* after;
    };
    // Each case gives the text typed, the interval expected and the text the field shows
    // afterwards. Seconds × 1000 is truncated, so 2.9999 gives 2999 and 1.0005 gives 1000. Values
    // under 0.5 s, negatives included, become 500 and the field is rewritten to 0.5.
    const Case cases[] = {{"1", 1000, "1"},           {"0.5", 500, "0.5"},       {"0.2", 500, "0.5"},
                          {"1.0005", 1000, "1.0005"}, {"2.9999", 2999, "2.9999"}, {"-3", 500, "0.5"}};
    for (const Case& c : cases) {
        form->editTimer->SetText(c.text);
        Click();
        EXPECT_TRUE(form->Timer1->Enabled()) << c.text;
        EXPECT_EQ(form->Timer1->Interval(), c.ms) << c.text;
        EXPECT_EQ(form->editTimer->Text(), c.after) << c.text;
        // Disconnects, so the next case's text is read on a fresh connect.
        Click();
    }
}

TEST_F(WindowOnPty, PeriodThatIsNoNumberShowsTheConversionErrorAndPollingStaysOff) {
    ModalWatcher boxes;
    form->editTimer->SetText("abc");
    // A point added before the click shows whether the series is cleared before the bad period is
    // read.
    form->Series1->Add(1, 0, clRed);
    Click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Ostrel demo");
    EXPECT_EQ(boxes.Boxes()[0].text, "'abc' is not a valid floating point value");
    EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->Series1->Count(), 0);  // cleared before the period was read
    // Nothing may reach the line after the period failed.
    QTest::qWait(1500);
    EXPECT_EQ(peer.ReadAvailable(), "");
    // A second click must leave the window fully idle.
    Click();
    ExpectIdle();
}

TEST_F(WindowOnPty, PortHeldElsewhereShowsTheFailureBoxThenOpenFailedThenIdle) {
    // Another process holds the slave with exclusive=True before the click.
    PyHolder holder(peer.Path());
    ASSERT_TRUE(holder.Holding());
    ModalWatcher boxes;
    Click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const ShownBox& box = boxes.Boxes()[0];
    EXPECT_EQ(box.caption, "Seriale Locale");
    EXPECT_EQ(box.text, QString::fromUtf8(kFailureText));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttonCount, 1);
    EXPECT_TRUE(box.details.contains(QString::fromStdString(peer.Path()))) << box.details.toStdString();
    EXPECT_TRUE(box.details.contains(QString::fromUtf8("già in uso"))) << box.details.toStdString();
    // The cause and the path must also show in the informative text, not only in the details.
    EXPECT_TRUE(box.informative.contains(QString::fromUtf8("in uso da un altro programma")) &&
                box.informative.contains(QString::fromStdString(peer.Path())))
        << "the cause is seen without asking for the details: " << box.informative.toStdString();

    // Open failed: toggle down, port selection locked, nothing connected.
    EXPECT_TRUE(form->SpeedButton1->Down());
    // After the failure the window is in a mixed state: the toggle is down and captioned as when
    // connected, while the port, status bar and timer are idle.
    EXPECT_EQ(form->SpeedButton1->Caption(), "Disconnetti");
    EXPECT_FALSE(form->cboxSer->isEnabled());
    EXPECT_FALSE(form->editTimer->isEnabled());
    EXPECT_TRUE(form->btnCONNETTI->isEnabled());
    EXPECT_FALSE(form->btnDISCONNETTI->isEnabled());
    EXPECT_FALSE(form->PortOpen());
    EXPECT_EQ(form->StatusBar1->Color(), clBtnFace);
    EXPECT_EQ(form->StatusBar1->PanelText(0), "Disconnesso");
    EXPECT_FALSE(form->Timer1->Enabled());

    // Clicking the toggle that is still down returns to idle without a second box.
    Click();
    ExpectIdle();
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(WindowOnPty, ReconnectClearsBothChartsAndThePane) {
    Click();
    form->Series1->Add(21.5, 0, clRed);
    form->LineSeries1->Add(45.0, 0, clRed);
    form->memTerm->LinesAdd("old text");
    Click();
    EXPECT_EQ(form->Series1->Count(), 1);  // a disconnect keeps what is shown
    // The reconnect, not the disconnect, clears both series and the text pane.
    Click();
    ExpectConnected();
    EXPECT_EQ(form->Series1->Count(), 0);
    EXPECT_EQ(form->LineSeries1->Count(), 0);
    EXPECT_EQ(form->memTerm->GetTextLen(), 0);
}

// A transmitter off for a weekend: every tick echoes its request and nothing
// answers. The pane stays within its cap all the same (the newest echo kept).
TEST_F(WindowOnPty, UnansweredRequestsAloneDoNotGrowThePaneWithoutLimit) {
    Click();
    int most = 0;
    // Calls the handler directly 5000 times without waiting for the timer, so the wrapper's tick
    // count does not move.
    for (int tick = 0; tick < 5000; ++tick) {
        form->Timer1Timer(nullptr);
        // Draining every 64 ticks keeps the terminal from filling, so the writes go on succeeding.
        if (tick % 64 == 0) peer.ReadAvailable();  // the line drained, as a real one is
        most = std::max(most, form->memTerm->GetTextLen());
    }
    // 5000 echoes of ten characters would be 50,000.
    EXPECT_LE(most, 32000) << "the pane grew past its cap on echoes alone";
    // The newest echo must survive whatever trimming keeps the pane under the cap.
    EXPECT_NE(form->memTerm->Text().rfind("{F00RDD["), std::string::npos);
}

TEST_F(WindowOnPty, ATickWhoseWriteIsBlockedGivesUpAndTicksGoOn) {
    form->editTimer->SetText("0.5");
    Click();
    // The peer reads nothing: fill the line until writing stalls.
    const std::string big(1 << 20, 'x');
    // A megabyte sent to a peer that reads nothing. SendData must return with less than all of it
    // written, so later ticks meet a full line.
    ASSERT_LT(form->cpdrv->SendData(big.data(), static_cast<unsigned>(big.size())), big.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 20000));
    // Every tick still echoes its request even though its write cannot go through.
    EXPECT_EQ(Count(form->memTerm->Text(), "{F00RDD["), ticks);
    EXPECT_TRUE(form->Timer1->Enabled());
    ExpectConnected();
}

TEST_F(WindowOnPty, ATickThatCannotReopenThePortShowsOneFailureBoxAtATime) {
    form->editTimer->SetText("0.5");
    Click();
    // The comma operator disconnects the driver first and then passes the path. The holder takes a
    // port nobody has open, and the next tick's reopen fails.
    auto holder = std::make_unique<PyHolder>((form->cpdrv->Disconnect(), peer.Path()));
    ASSERT_TRUE(holder->Holding());

    // Keep each box open for two seconds; note how many are open at once.
    int shown = 0, mostAtOnce = 0, ticksUnderBox = 0;
    std::vector<QString> captions;
    QElapsedTimer openFor;
    QTimer watch;
    // Every 20 ms, counts the visible message boxes, keeps the most seen at once and times the
    // oldest one.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        int open = 0;
        QMessageBox* oldest = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) {
                ++open;
                if (oldest == nullptr) oldest = b;
            }
        mostAtOnce = std::max(mostAtOnce, open);
        if (open == 0) return;
        // A box seen for the first time starts the 2 s clock, counts as shown and records its
        // caption. ticksUnderBox starts at minus the tick count, so adding the count at closing
        // gives the ticks run meanwhile: 4 at opening and 8 at closing give 4.
        if (!openFor.isValid()) {
            openFor.start();
            ++shown;
            captions.push_back(oldest->windowTitle());
            ticksUnderBox = -ticks;
        }
        if (openFor.elapsed() >= 2000) {
            ticksUnderBox += ticks;
            openFor.invalidate();
            // Closing the box with Ok, as a user would, lets the code that showed it return.
            oldest->done(QMessageBox::Ok);
        }
    });
    watch.start(20);
    // Waits until two boxes have been shown and closed, so the second box appears only after the
    // first is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown >= 2 && !openFor.isValid(); }, 30000))
        << "boxes " << shown << ", open for " << (openFor.isValid() ? openFor.elapsed() : -1) << " ms, ticks "
        << ticks << ", connected " << form->cpdrv->Connected();
    // More than one box visible at once would mean the ticks stacked failure boxes.
    EXPECT_EQ(mostAtOnce, 1);
    for (const QString& c : captions) EXPECT_EQ(c, "Seriale Locale");
    std::printf("[ figures  ] %d ticks while a failure box stood open for 2 s\n", ticksUnderBox);

    // The port is free again: the next tick reopens it and requests reach the line.
    holder.reset();
    // Destroying the holder kills its process, which frees the port for the next tick's reopen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cpdrv->Connected(); }, 10000));
    std::string wire;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (wire += peer.ReadAvailable()).find(kRequest) != std::string::npos; }, 10000));
    EXPECT_TRUE(form->PortOpen());
}

TEST_F(Window, DeviceGoneLeavesTheWindowConnectedAndTheLinkComesBackByItself) {
    TempDir dir;
    const std::string link = dir / "com3";
    // The simulator logs what it reads to a.log, in hex, one line per read.
    auto sim = std::make_unique<Simulator>(link, std::vector<std::string>{"--log", dir / "a.log"});
    Attach(link);
    Click();
    // 9 bytes is taken as one request's length, as the substr(0, 9) comparison below shows, so the
    // first request has reached the simulator.
    ASSERT_TRUE(QTest::qWaitFor([&] { return LoggedBytes(dir / "a.log").size() >= 9; }, 10000));

    // Ending the simulator removes its link and closes its terminal, so the device is gone.
    sim.reset();
    const int ticksBefore = ticks;
    const double cpu0 = ProcessCpuSeconds();
    // Idles in the event loop, so the CPU figure shows whether the window spins while the device
    // is gone.
    IdleFor(2500);
    std::printf("[ figures  ] window with the device gone: %.3f s CPU in 2.5 s, %d ticks\n",
                ProcessCpuSeconds() - cpu0, ticks - ticksBefore);
    EXPECT_GE(ticks - ticksBefore, 1);  // ticks go on, echoing
    ExpectConnected();

    // A new simulator at the same path with a fresh log, so only bytes sent after the return are
    // counted.
    Simulator again(link, {"--log", dir / "b.log"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return LoggedBytes(dir / "b.log").find(kRequest) != std::string::npos; }, 15000));
    // The first bytes after the return are a whole request, not the tail of one cut off when the
    // device went.
    EXPECT_EQ(LoggedBytes(dir / "b.log").substr(0, 9), kRequest);
    ExpectConnected();

    // A manual disconnect and reconnect still work after the automatic return.
    Click();
    ExpectIdle();
    Click();
    ExpectConnected();
}

// An alarm's value while the device is gone is the last one, with its time:
// the title never shows it as the present; once values come again it does.
TEST_F(Window, WhileTheDeviceIsGoneTheAlarmsTitleGivesTheLastValueWithItsTime) {
    TempDir dir;
    const std::string link = dir / "com3";
    auto sim = std::make_unique<Simulator>(link);
    Attach(link);
    // AlarmsClick takes its limits from this callback: an alarm on T > -40, which the simulator's
    // values cross.
    form->AskAlarmLimits = [](const AlarmLimits&) {
        std::string error;
        return ParseAlarmLimits("T>-40", error);  // crossed by any value the simulator sends
    };
    form->AlarmsClick(nullptr);
    const auto title = [&] { return form->windowTitle().toStdString(); };
    Click();
    // The title starts with the alarm once a value crosses it. While values keep arriving, the
    // title carries no time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return title().rfind("ALLARME T>-40 (", 0) == 0; }, 15000)) << title();
    EXPECT_EQ(title().find(" alle "), std::string::npos) << title();
    sim.reset();
    // The state is Lost, not Closed: the driver keeps the link and waits for the device.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cpdrv->State() == TCommPortDriver::TState::Lost; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return title().find(", dispositivo scollegato)") != std::string::npos; }, 5000))
        << title();
    // The title gives the last value, which may be negative or fractional, with its time and the
    // note that the device is disconnected.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ALLARME T>-40 \\([0-9.-]+ °C alle [0-9:]+, dispositivo scollegato\\) da confermare"))
                    .match(form->windowTitle())
                    .hasMatch())
        << title();
    Simulator again(link);
    // The time drops out of the title once values come again, while the alarm itself stays.
    EXPECT_TRUE(QTest::qWaitFor([&] { return title().find(" alle ") == std::string::npos; }, 15000)) << title();
    EXPECT_EQ(title().rfind("ALLARME T>-40 (", 0), 0u) << title();
}

TEST_F(Window, ADeviceBackButHeldElsewhereShowsTheFailureOnceAndEndsTheLink) {
    TempDir dir;
    const std::string link = dir / "com3";
    auto sim = std::make_unique<Simulator>(link);
    Attach(link);
    Click();
    ExpectConnected();
    sim.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cpdrv->State() == TCommPortDriver::TState::Lost; }, 5000));

    ModalWatcher boxes;
    // The device comes back and another program takes it before the driver's next reopen.
    Simulator again(link);
    PyHolder holder(link);
    ASSERT_TRUE(holder.Holding());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty(); }, 10000));
    EXPECT_EQ(boxes.Boxes()[0].caption, "Seriale Locale");
    EXPECT_EQ(boxes.Boxes()[0].text, QString::fromUtf8(kFailureText));
    EXPECT_TRUE(boxes.Boxes()[0].details.contains(QString::fromUtf8("già in uso")));
    // After the failure the window returns to idle on its own.
    ExpectIdle();
    // Ticks no longer run, so nothing tries the port again.
    QTest::qWait(2500);
    // Still one box after 2.5 s: nothing tried the port again.
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    ExpectIdle();
}

TEST_F(WindowOnPty, TheStatusBarsTooltipAndThePortListNameTheDevice) {
    Click();
    ExpectConnected();
    // The tooltip joins the device path and the variable that named it with an em dash.
    EXPECT_EQ(form->StatusBar1->toolTip().toStdString(), peer.Path() + " \u2014 OSTREL_COM3");
    EXPECT_EQ(form->cboxSer->itemData(2, Qt::ToolTipRole).toString().toStdString(),
              peer.Path() + " \u2014 OSTREL_COM3");
    Click();
}

TEST_F(Window, ANumberWithNoDeviceShowsTheFailureBoxSayingSo) {
    // Numbers the device tree as the window does, to find a COM entry with no device.
    const auto ports = NumberPorts(ScanDeviceTree());
    int empty = -1;
    // Searches from the last number down, so the highest entry without a device is chosen.
    for (int i = kPortCount - 1; i >= 0 && empty < 0; --i)
        if (ports[static_cast<std::size_t>(i)].open.empty()) empty = i;
    if (empty < 0) GTEST_SKIP() << "this machine has a device behind every one of COM1 to COM16";
    // The form is built with no OSTREL_COM variable set by this test, so the chosen entry stays
    // without a device.
    form = std::make_unique<TForm1>();
    form->cboxSer->SetItemIndex(empty);
    EXPECT_EQ(form->cboxSer->toolTip(), "nessun dispositivo");
    ModalWatcher boxes;
    Click();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, QString::fromUtf8(kFailureText));
    EXPECT_TRUE(boxes.Boxes()[0].details.startsWith("Nessun dispositivo")) << boxes.Boxes()[0].details.toStdString();
    EXPECT_TRUE(boxes.Boxes()[0].informative.contains(QStringLiteral("nessun dispositivo")))
        << boxes.Boxes()[0].informative.toStdString();
    EXPECT_FALSE(form->PortOpen());
    Click();
    ExpectIdle();
}

TEST_F(Window, ThePortListIsNumberedAgainWhenItDropsDown) {
    // COM9 starts with no variable, so the list built with the form has no device for it.
    unsetenv("OSTREL_COM9");
    form = std::make_unique<TForm1>();
    const QString before = form->cboxSer->itemData(8, Qt::ToolTipRole).toString();
    TempDir dir;
    // Set after the form is built, so only a renumbering at drop-down can show it. Nothing is
    // created at the path: the variable alone gives COM9 its device.
    setenv("OSTREL_COM9", (dir / "late").c_str(), 1);
    form->show();
    // Clicking the combo opens its list, and the tooltip check below expects the renumbering to
    // have happened by then.
    QTest::mouseClick(form->cboxSer, Qt::LeftButton);
    EXPECT_EQ(form->cboxSer->itemData(8, Qt::ToolTipRole).toString().toStdString(), dir / "late" + " \u2014 OSTREL_COM9");
    EXPECT_NE(form->cboxSer->itemData(8, Qt::ToolTipRole).toString(), before);
    // The list marks the entries that have a device with a green dot.
    QAbstractItemView* list = form->cboxSer->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
    // Grabs a row's pixels and looks for a clearly green one: green above 100, red and blue under
    // 80.
    const auto greenIn = [&](int row) {
        const QImage shot = list->viewport()->grab(list->visualRect(list->model()->index(row, 0))).toImage();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.green() > 100 && c.red() < 80 && c.blue() < 80) return true;
            }
        return false;
    };
    EXPECT_TRUE(greenIn(8)) << "COM9 has a device";
    int without = -1;
    // Takes the last row with no device, if there is one, to check that it shows no green dot.
    for (int row = 0; row < form->cboxSer->count(); ++row)
        if (form->cboxSer->itemData(row, Qt::ToolTipRole).toString() == QStringLiteral("nessun dispositivo")) without = row;
    if (without >= 0) {
        EXPECT_FALSE(greenIn(without)) << "COM" << without + 1 << " has none";
    }
    EXPECT_EQ(form->cboxSer->itemText(8), QStringLiteral("COM9"));
    // Closes the list and removes the variable, so later tests do not find COM9 set.
    form->cboxSer->hidePopup();
    unsetenv("OSTREL_COM9");
}

TEST_F(WindowOnPty, F5ConnectsAndDisconnectsAsAClickOnTheToggleDoes) {
    form->show();
    form->activateWindow();
    // Key events reach the form only when it is the active window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isActiveWindow(); }, 5000)) << "the window cannot be made active";
    // F5 must take the same path as a click: connect, then requests on the line.
    QTest::keyClick(form.get(), Qt::Key_F5);
    ExpectConnected();
    std::string wire;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (wire += peer.ReadAvailable()).find(kRequest) != std::string::npos; }, 10000));
    QTest::keyClick(form.get(), Qt::Key_F5);
    ExpectIdle();
}
