// The device goes away while the window is connected (an adapter pulled; here
// the simulator ended) and comes back at the same path.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "e2e_support.h"
#include "serial/link_support.h"
#include "support/modal.h"
#include "window/Unit1.h"

namespace {
const char* kConnectedText = "Connesso a : COM1 - 19200 8 N 1";

struct Shown {
    std::vector<double> humidity, temperature;
    std::vector<std::string> humidityLabels, temperatureLabels;
    std::string pane;
};

Shown WhatIsShown() {
    return {YValues(*Form1->LineSeries1), YValues(*Form1->Series1), Labels(*Form1->LineSeries1),
            Labels(*Form1->Series1), Form1->memTerm->Text()};
}

template <class T>
std::vector<T> Head(const std::vector<T>& v, std::size_t n) {
    return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

void ExpectStillConnected() {
    EXPECT_TRUE(Form1->SpeedButton1->Down());
    EXPECT_EQ(Form1->SpeedButton1->Caption(), "Disconnetti");
    EXPECT_TRUE(Form1->cpdrv->Connected());
    EXPECT_TRUE(Form1->PortOpen());
    EXPECT_TRUE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->StatusBar1->PanelText(0), kConnectedText);
}

bool BothChartsReach(int points) {
    return Form1->LineSeries1->Count() >= points && Form1->Series1->Count() >= points;
}

class DeviceGone : public ::testing::TestWithParam<int> {
protected:
    void ConnectAndChart(int points) {
        sim = std::make_unique<Simulator>(link, std::vector<std::string>{"--log", dir / "a.log"});
        window = std::make_unique<ProgramWindow>(link);
        window->ClickConnect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return BothChartsReach(points); }, 60000));
    }
    void Unplug(int signal) {
        // A killed simulator leaves its link behind, naming a terminal number
        // that the next pseudo-terminal on the machine takes: the reopen would
        // follow it into another test's simulator. Make it dangle into this
        // test's own folder first, as a link left by an unplugged adapter does.
        if (signal == SIGKILL) {
            const std::string moved = dir / "com1.gone";
            ASSERT_EQ(symlink((dir / "absent").c_str(), moved.c_str()), 0);
            ASSERT_EQ(rename(moved.c_str(), link.c_str()), 0);
        }
        kill(sim->Pid(), signal);
        sim.reset();  // reaps it; a SIGTERM after a SIGKILL finds it already gone
    }

    TempDir dir;
    const std::string link = dir / "com1";
    ModalWatcher boxes;
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<ProgramWindow> window;
};
}  // namespace

TEST_P(DeviceGone, WindowStaysConnectedIdleAndChartsGoOnWhenTheDeviceIsBack) {
    ConnectAndChart(3);
    Unplug(GetParam());
    // SIGKILL leaves the link dangling; SIGTERM lets the simulator remove it.
    EXPECT_EQ(FileExists(link), GetParam() == SIGKILL);
    QTest::qWait(300);
    const Shown before = WhatIsShown();
    const int echoesBefore = CountOf(before.pane, "{F00RDD[\r");

    // Unplugged: events go on at their pace and the process sleeps.
    int beats = 0;
    qint64 longestGap = 0;
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        ++beats;
        longestGap = std::max(longestGap, sinceBeat.restart());
    });
    heartbeat.start(100);
    const double cpu0 = ProcessCpuSeconds();
    IdleFor(2000);
    const double cpu = ProcessCpuSeconds() - cpu0;
    heartbeat.stop();
    std::printf("[ figures  ] device gone (signal %d): %.3f s CPU in 2 s, %d of ~20 heartbeats, longest gap %lld ms\n",
                GetParam(), cpu, beats, static_cast<long long>(longestGap));
    EXPECT_GE(beats, 5);
    EXPECT_LT(cpu, 0.05) << "more than a few ms of CPU in 2 s while the device is gone";
    ExpectStillConnected();
    // Nothing went out, so nothing is echoed as sent; the status bar's text
    // stays, its tooltip and description say that the device is gone.
    const std::string paneGone = Form1->memTerm->Text();
    EXPECT_EQ(CountOf(paneGone, "{F00RDD[\r"), echoesBefore) << "a request that could not go out was echoed";
    EXPECT_TRUE(Form1->StatusBar1->toolTip().contains(QStringLiteral("scollegato"))) << Form1->StatusBar1->toolTip().toStdString();
    EXPECT_TRUE(Form1->StatusBar1->accessibleDescription().contains(QStringLiteral("in attesa che torni")));
    // Over both charts too, in place of a silence notice.
    for (TChart* chart : {Form1->Chart1, Form1->Chart2})
        EXPECT_EQ(chart->Notice().toStdString(), "Dispositivo scollegato: in attesa che torni");
    EXPECT_EQ(paneGone.substr(0, before.pane.size()), before.pane);
    EXPECT_EQ(WhatIsShown().humidity, before.humidity);

    // Plugged in again at the same path: the link is reopened by itself and
    // points join the ones already shown.
    Simulator again(link, {"--log", dir / "b.log"});
    const int grown = static_cast<int>(before.humidity.size()) + 2;
    ASSERT_TRUE(QTest::qWaitFor([&] { return BothChartsReach(grown); }, 60000))
        << Form1->LineSeries1->Count() << " humidity points, " << LoggedRequests(dir / "b.log") << " requests";
    const Shown after = WhatIsShown();
    EXPECT_EQ(Head(after.humidity, before.humidity.size()), before.humidity);
    EXPECT_EQ(Head(after.temperature, before.temperature.size()), before.temperature);
    EXPECT_EQ(Head(after.humidityLabels, before.humidityLabels.size()), before.humidityLabels);
    EXPECT_EQ(Head(after.temperatureLabels, before.temperatureLabels.size()), before.temperatureLabels);
    EXPECT_EQ(after.pane.substr(0, before.pane.size()), before.pane);
    ExpectStillConnected();
    EXPECT_FALSE(Form1->StatusBar1->toolTip().contains(QStringLiteral("scollegato")));
    EXPECT_EQ(Form1->StatusBar1->accessibleDescription().toStdString(), kConnectedText);
    EXPECT_EQ(Form1->Chart1->Notice().toStdString(), "") << "answers again: no notice over the charts";

    window->ClickConnect();
    EXPECT_FALSE(Form1->cpdrv->Connected());
    EXPECT_EQ(Form1->StatusBar1->PanelText(0), "Disconnesso");
    bool onlyRequests = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return LoggedRequests(dir / "b.log", &onlyRequests) >= 1 && onlyRequests; }, 5000))
        << ReadFile(dir / "b.log");
    EXPECT_TRUE(PyCanOpenExclusive(link));
    EXPECT_TRUE(boxes.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(EndedBy, DeviceGone, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGTERM ? "Sigterm" : "Sigkill"; });

TEST_F(DeviceGone, DisconnectByHandWhileTheDeviceIsGoneStaysDisconnectedWhenItIsBack) {
    ConnectAndChart(1);
    Unplug(SIGTERM);
    QTest::qWait(700);
    const Shown before = WhatIsShown();

    window->ClickConnect();
    EXPECT_FALSE(Form1->SpeedButton1->Down());
    EXPECT_EQ(Form1->SpeedButton1->Caption(), "Connetti");
    EXPECT_FALSE(Form1->cpdrv->Connected());
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->StatusBar1->PanelText(0), "Disconnesso");

    Simulator again(link, {"--log", dir / "b.log"});
    QTest::qWait(2500);
    EXPECT_EQ(ReadFile(dir / "b.log"), "") << "requests after the disconnect";
    EXPECT_TRUE(PyCanOpenExclusive(link)) << "the port was taken again";
    EXPECT_EQ(WhatIsShown().humidity, before.humidity);
    EXPECT_EQ(Form1->memTerm->Text(), before.pane);

    // Connecting by hand starts afresh.
    window->ClickConnect();
    ExpectStillConnected();
    EXPECT_EQ(Form1->LineSeries1->Count(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return BothChartsReach(1); }, 60000));
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes().front().text.toStdString();
}
