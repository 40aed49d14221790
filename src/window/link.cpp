// The window's doors into the link: the connect buttons, the request timer
// and its button, the device's comings and goings. The link holds where it
// stands; these handlers move it and show it.
#include "core/audit.h"
#include "core/clock.h"
#include "core/period.h"
#include "core/ports.h"
#include "window/Unit1.h"

void TForm1::SpeedButton1Click(TObject*) {
    if (SpeedButton1->Down()) {
        SpeedButton1->SetCaption("Disconnetti");
        ConnectPort();
    } else {
        SpeedButton1->SetCaption("Connetti");
        DisconnectPort();
    }
}

void TForm1::btnCONNETTIClick(TObject*) { ConnectPort(); }

void TForm1::btnDISCONNETTIClick(TObject*) { DisconnectPort(); }

void TForm1::ConnectPort() {
    OpenSerialPort(cboxSer->Text(), TLink::kBaudRate, 'N', 0);
    // The devices were numbered again for the connect: the list shows that numbering.
    if (cpdrv->Numbering()) ShowPortList(*cpdrv->Numbering());
    if (Link->Wanted()) {
        btnTimer->SetDown(true);
        StartPolling();
    }
    cboxSer->setEnabled(false);
    editTimer->setEnabled(false);
    ShowConnectButtons();
}

void TForm1::OpenSerialPort(const std::string& portText, int baudRate, char parityLetter, int flowMode) {
    TParity parity = cpdrv->Parity();
    switch (parityLetter) {
    case 'N': parity = ptNONE; break;
    case 'O': parity = ptODD; break;
    case 'P': parity = ptEVEN; break;
    default: break;
    }
    THwFlowControl flow = cpdrv->HwFlow();
    switch (flowMode) {
    case 0: flow = hfNONE; break;
    case 1: flow = hfRTSCTS; break;
    default: break;
    }
    if (!Link->Open("\\\\.\\" + portText, static_cast<unsigned>(baudRate), parity, flow)) {
        ShowOpenFailure();
        return;
    }
    StatusBar1->SetColor(clSkyBlue);
    StatusBar1->SetPanelText(0, ConnectedStatusText(portText, baudRate, parityLetter));
    ShowLinkState();
}

void TForm1::DisconnectPort() {
    CloseSerialPort();
    ShowConnectButtons();
}

void TForm1::ShowConnectButtons() {
    btnCONNETTI->setEnabled(!Link->Wanted());
    btnDISCONNETTI->setEnabled(Link->Wanted());
}

void TForm1::CloseSerialPort() {
    Link->Close();
    StatusBar1->SetColor(clBtnFace);
    StatusBar1->SetPanelText(0, "Disconnesso");
    ShowLinkState();
    cboxSer->setEnabled(true);
    editTimer->setEnabled(true);
    btnTimer->SetDown(false);
    StopPolling();
    if (Publisher != nullptr) PublishAvailability();
}

void TForm1::btnTimerClick(TObject*) {
    if (btnTimer->Down())
        StartPolling();
    else
        StopPolling();
}

void TForm1::StartPolling() {
    Series1->Clear();
    LineSeries1->Clear();
    memTerm->Clear();
    if (StrToFloat(editTimer->Text()) < 0.5) editTimer->SetText("0.5");
    Timer1->SetInterval(PeriodToInterval(StrToFloat(editTimer->Text())));
    // Three requests without an answer make a gap on the charts.
    for (TLineSeries* series : {Series1, LineSeries1}) series->SetGapThreshold(3LL * Timer1->Interval());
    Timer1->SetEnabled(true);
    editTimer->setEnabled(false);
    if (Publisher != nullptr) Publisher->SetPeriodMs(Timer1->Interval());
    Link->StartPolling(Timer1->Interval());
}

void TForm1::StopPolling() {
    Timer1->SetEnabled(false);
    editTimer->setEnabled(true);
    Link->StopPolling();
    ShowSilence();
}

void TForm1::Timer1Timer(TObject*) {
    if (!cpdrv->Connected()) ConnectPort();
    // A look at the answers (the silence notice, the silence alarm, the
    // broker told whether the transmitter answers), then the request.
    const auto echo = Link->Request(RequestFrame);
    if (!echo) return;
    memTerm->SetSelColor(TxColor);
    memTerm->LinesAdd(*echo, TRichEdit::TAwaits::Reply);
    // Unanswered requests alone (a transmitter off for a weekend) must not
    // grow the pane either.
    KeepPaneBounded();
}

void TForm1::ShowSilence() { Link->Look(); }

void TForm1::LinkStateChange(TLink::TState previous) {
    // The device went or came back; the rest the window's handlers did themselves.
    const bool back = previous == TLink::TState::Lost && Link->State() == TLink::TState::Open;
    if (!back && Link->State() != TLink::TState::Lost) return;
    if (Recorder->Recording()) Recorder->Append(DeviceNote(NowMs(), back, cboxSer->Text()), true);
    cpdrvStateChange(cpdrv);
    ShowAlarmTitle();
}

void TForm1::cpdrvReopenFailed(TObject*) {
    // The lost device came back but cannot be had (another program holds
    // it): the link ends as a click on "Disconnetti" ends it, then the box
    // says why.
    SpeedButton1->SetDown(false);
    SpeedButton1->SetCaption("Connetti");
    DisconnectPort();
    ShowOpenFailure();
}

void TForm1::cpdrvStateChange(TObject*) { ShowLinkState(); }
