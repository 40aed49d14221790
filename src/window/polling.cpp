// The periodic data request while the port is open.
#include <string>

#include "core/clock.h"
#include "core/period.h"
#include "window/Unit1.h"

void TForm1::btnTimerClick(TObject*) {
    if (!btnTimer->Down()) {
        Timer1->SetEnabled(false);
        editTimer->setEnabled(true);
        ShowSilence();
        return;
    }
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
    Pipeline.StartWatch(NowMs(), Timer1->Interval());
}

void TForm1::Timer1Timer(TObject* Sender) {
    if (!cpdrv->Connected()) btnCONNETTIClick(Sender);
    // A look at the answers: the silence notice, the silence alarm, and the
    // broker told whether the transmitter answers.
    ShowSilence();
    char copy[kRequestFrameSize + 1] = {};
    RequestFrame[7] = static_cast<std::uint8_t>(FrameChecksum(RequestFrame.data(), kRequestFrameSize));
    for (std::size_t i = 0; i < kRequestFrameSize; ++i) copy[i] = static_cast<char>(RequestFrame[i]);
    // "%s" of the copy: the frame's characters up to its first zero byte.
    const std::string echo(copy);
    cpdrv->SendData(RequestFrame.data(), kRequestFrameSize);
    // While the device is gone nothing goes out: an echo would say it did.
    if (cpdrv->State() == TCommPortDriver::TState::Lost) return;
    memTerm->SetSelColor(TxColor);
    memTerm->LinesAdd(echo);
    // Unanswered requests alone (a transmitter off for a weekend) must not
    // grow the pane either.
    KeepPaneBounded();
}
