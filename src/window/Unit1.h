#pragma once
// The main window: its controls, components and per-window state, and the
// handlers that the controls' events are bound to. This unit builds the window;
// the handlers live in files of their own beside it (connection, polling,
// link, receive, points, recording, publishing).
#include <QAction>
#include <QSplitter>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/chart.h"
#include "core/color.h"
#include "core/request.h"
#include "components/controls.h"
#include "components/richedit.h"
#include "components/speedbutton.h"
#include "components/statusbar.h"
#include "io/timer.h"
#include "io/CommPortDriver.h"
#include "io/influx_writer.h"
#include "io/link.h"
#include "io/mqtt_publisher.h"
#include "io/pipeline.h"
#include "io/recorder.h"
#include "components/desktop_notice.h"

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* owner = nullptr);
    ~TForm1() override;

    // Layout, top to bottom.
    TPanel* pnlSERIALE;
    QSplitter* Splitter2;  // between the chart area and the terminal area
    TPanel* Panel2;
    TPanel* Panel1;
    TStatusBar* StatusBar1;

    // Command bar.
    TLabel* Label2;
    TComboBox* cboxSer;
    TLabel* Label3;
    TSpeedButton* SpeedButton1;
    TSpeedButton* btnCONNETTI;
    TSpeedButton* btnDISCONNETTI;
    TEdit* editTimer;
    TLabel* Label1;
    TSpeedButton* btnTimer;
    TSpeedButton* btnData;
    TSpeedButton* btnOra;
    TSpeedButton* btnSalva;
    TSpeedButton* btnStayOnTop;
    TMaskEdit* edtCARATTERETRIGGER;
    TSpeedButton* btnInvio;
    TButton* btnExit;

    // Terminal area.
    TPanel* Panel3;
    TPanel* Panel4;
    TLabel* Label4;
    TRichEdit* memTerm;

    // Chart area.
    QSplitter* Splitter3;  // between the two charts
    TChart* Chart1;
    TChart* Chart2;
    TLineSeries* Series1;      // temperature
    TLineSeries* LineSeries1;  // relative humidity
    TTrackBar* TrackBar1;
    TTrackBar* TrackBar2;

    // Components without a place on screen.
    TCommPortDriver* cpdrv;
    TTimer* Timer1;
    TPopupMenu* menuSALVATAGGIO;
    QAction* Apricartella1;
    QAction* AprifileLog1;
    QAction* N3;
    QAction* DataOrainLog1;

    // Every reading's one way from the port: the receive path's steps, the
    // answer watch and the alarms, handing each reading and event to the
    // window's sinks (charts and pane, recorder, publisher, notices) in that
    // order. The receive path's state keeps the window's names below.
    TPipeline Pipeline;

    // The link to the transmitter: the port, polling and the device's
    // comings and goings, with where it stands.
    TLink* Link;

    // Per-window state. The port is open (or its device lost and looked for).
    bool PortOpen() const { return Link->Wanted(); }
    bool& StampPending = Pipeline.Rx.StampPending;
    TColor RxColor = 0;
    TColor TxColor = 0;
    RequestFrameBytes RequestFrame{};
    TMeasurement& Measurement = Pipeline.Rx.Measurement;
    FrameBuffer& FrameBuf = Pipeline.Rx.FrameBuf;
    std::uint32_t& FrameLen = Pipeline.Rx.FrameLen;

    // Window.
    void FormCreate(TObject* Sender);
    void btnStayOnTopClick(TObject* Sender);
    void btnExitClick(TObject* Sender);
    // Ends the program as "Uscita" does, the recording's last note naming the signal.
    void ExitOnSignal(int sig);

    // Serial connection.
    void SpeedButton1Click(TObject* Sender);
    void btnCONNETTIClick(TObject* Sender);
    void OpenSerialPort(const std::string& portText, int baudRate, char parityLetter, int flowMode);
    void btnDISCONNETTIClick(TObject* Sender);
    void CloseSerialPort();

    // Request polling.
    void btnTimerClick(TObject* Sender);
    void Timer1Timer(TObject* Sender);

    // Receive path: doors into the pipeline.
    void cpdrvReceiveData(TObject* Sender, const void* DataPtr, std::uint32_t DataSize);
    void ParseMeasurementFrame(const std::uint8_t* frame);

    // Charts. A point arrives now on its own, or comes from `reading` (its
    // arrival time, and whether it is one of a frame's two).
    void AddTemperaturePoint(float value);
    void AddHumidityPoint(float value);
    void AddTemperaturePoint(float value, const Reading& reading);
    void AddHumidityPoint(float value, const Reading& reading);
    void ParseValueLine(const char* text);
    // Shows, on both charts and in the status bar's tooltip, how long nobody
    // has answered, once that is three periods; takes it away otherwise.
    void ShowSilence();

    // Recording, from the charts' menus; the rest of their menus (export,
    // images, report, print, values) is shared with the viewer's.
    void RecordClick(TObject* Sender);
    // "● REC" and the file's name in the temperature chart's corner while
    // recording; a click offers to stop or to open the folder.
    QToolButton* RecordingMark() const { return recMark_; }
    class TChartActions* Actions;
    // Asks which file to open: a file dialog, unless a test put its own here.
    std::function<std::string(const std::string& title)> ChooseOpenFile;
    // "Apri registrazione…": the chosen file in a viewer window of its own
    // (returned; none when the user cancels). The live window goes on.
    class TViewer* OpenRecordingClick(TObject* Sender);
    QAction* actRecord;  // checked while recording, in both charts' menus
    QAction* actValues;  // the present value and statistics in the charts' corners

    // Alarms: limits for the run, from "Allarmi…" or OSTREL_ALARMS (the
    // pipeline watches them).
    QAction* actAlarms;
    // Asks for new limits, showing those in force: a dialog, unless a test
    // put its own here. None when the user cancels.
    std::function<std::optional<AlarmLimits>(const AlarmLimits& now)> AskAlarmLimits;
    void AlarmsClick(TObject* Sender);
    // "Conferma allarmi…" (F2), in the charts' menus while alarms wait:
    // the logged-in user confirms them all with a note.
    QAction* actConfirmAlarms;
    // Asks for the note, showing what waits and who confirms: a dialog,
    // unless a test put its own here. None when the user cancels.
    std::function<std::optional<std::string>(const std::vector<WaitingAlarm>& waiting, const std::string& user)>
        AskAlarmConfirmation;
    void ConfirmAlarmsClick(TObject* Sender);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // On a scaled desktop (a short window in logical pixels), the pane gives
    // up height before either chart's plot gets shorter than it can be read.
    void KeepChartsReadable();
    // Recording of every charted measurement to a CSV file, when the user
    // asks for it (OSTREL_LOG, or "Registra su file..." in a chart's menu).
    TRecorder* Recorder;
    // Publishing to an MQTT broker, when OSTREL_MQTT_URL asks for it; null otherwise.
    TMqttPublisher* Publisher = nullptr;
    // Writing to a time-series database, when OSTREL_INFLUX_URL asks for it; null otherwise.
    TInfluxWriter* Database = nullptr;
    // What the connect buttons and the request button do.
    void ConnectPort();
    void DisconnectPort();
    void ShowConnectButtons();
    void StartPolling();
    void StopPolling();
    // The link's state changed: the device lost or back, or not had again.
    void LinkStateChange(TLink::TState previous);
    // A lost device came back but could not be reopened.
    void cpdrvReopenFailed(TObject* Sender);
    // The device went away or came back.
    void cpdrvStateChange(TObject* Sender);
    // The status bar's tooltip and description: the device, and whether it is there.
    void ShowLinkState();
    // The port list is about to drop down.
    void cboxSerDropDown(TObject* Sender);
    // Numbers the serial devices present and names each one in its item's tooltip.
    void RefreshPortList();
    void ShowPortList(const PortNumbering& ports);
    // From the environment: OSTREL_MQTT_URL (publishing), OSTREL_CONNECT
    // (connect that port at start). Neither set: nothing happens.
    void StartFromEnvironment();
    // Tells the broker whether the transmitter answers.
    void PublishAvailability();
    // The terminal pane at most its cap (whole lines go from the top).
    void KeepPaneBounded();
    // Ticks once a second while nobody answers, so that the notice counts.
    QTimer* SilenceClock;
    void RecorderTrouble(TObject* Sender, const std::string& message);
    QToolButton* recMark_ = nullptr;
    void ShowRecordingMark();
    // Records into `path`, sealed with the user's seal key (made at the first
    // recording), or with a note in the file of why it cannot be.
    void StartRecording(const std::string& path);
    // OSTREL_LOG's recording, once the limits it starts with are set.
    void RecordFromEnvironment();
    // The recording's last note: how it was stopped (its seal follows when it closes).
    void StopRecording(const std::string& how);
    bool sealKeyTried_ = false;
    std::string exitHow_;
    bool stopNoted_ = false;  // the recording's stop is in it already
    std::shared_ptr<const TSealKey> sealKey_;
    std::string sealWhyNot_;
    TDesktopNotice* Notices;
    void SetAlarmLimits(const AlarmLimits& limits);
    // The title and the charts' limit lines as the alarms stand.
    void ShowAlarms();
    // The title alone, set only when it reads otherwise: the silence's
    // length, the device gone or back.
    void ShowAlarmTitle();
    // The window's sinks of the pipeline; the delivery's once the
    // environment has said whether there is a broker or a database.
    void WireSinks();
    void WireDelivery();
    // The silence notice and its clock: `silentMs` without an answer, 0 for none.
    void ShowSilenceNotice(std::int64_t silentMs);
    QString silenceNotice_;  // "Nessuna risposta da N s", or empty
    // The failure box of the connection, with the component's reason in its details.
    void ShowOpenFailure();
    bool openFailureShown_ = false;
    // What the charts tell about a point under the pointer.
    std::string PointText(const TLineSeries* series, int index) const;
    void BuildChartMenus();
    void BuildAlarms();
    void BuildCommandBar();
    void BuildTerminalArea();
    void BuildChartArea();
    void BindEvents();
    // Names and descriptions that screen readers give the controls.
    void DescribeForAccessibility();
};

extern TForm1* Form1;
