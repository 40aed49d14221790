// How the link stands, shown: the status bar's tooltip and description, the
// notice over the charts, the port list's hints, the box for a port that
// cannot be opened.
#include "core/port_error.h"
#include "io/serial_devices.h"
#include "core/ports.h"
#include "core/rich_text.h"
#include "window/Unit1.h"

namespace {
constexpr const char* kOpenFailedText = "Impossibile aprire la seriale locale\rVerificare che non sia già aperta";
constexpr const char* kOpenFailedCaption = "Seriale Locale";
}  // namespace

void TForm1::ShowLinkState() {
    // The panel's text stays as it is; the tooltip names the device and, with
    // the description that screen readers give, says when it is gone.
    std::string tip, note;
    bool lost = false;
    if (Link->Wanted() && cpdrv->Connected()) {
        tip = PortTooltip(cpdrv->Port());
        if (Link->State() == TLink::TState::Lost) {
            lost = true;
            const PortEntry& port = cpdrv->Port();
            note = "Dispositivo scollegato: " + (port.device.empty() ? port.open : port.device) +
                   "; in attesa che torni";
            tip += "\n" + note;
        } else if (const std::string silence = silenceNotice_.toStdString(); !silence.empty()) {
            note = silence;
            tip += "\n" + note;
        }
    }
    // Over the charts as well: a device that is gone is why nobody answers.
    const QString notice = lost ? QStringLiteral("Dispositivo scollegato: in attesa che torni") : silenceNotice_;
    if (notice != Chart1->Notice())
        for (TChart* chart : {Chart1, Chart2}) chart->SetNotice(notice);
    for (const std::string& sink : {Publisher != nullptr ? Publisher->StateText() : std::string(),
                                    Database != nullptr ? Database->StateText() : std::string()}) {
        if (sink.empty()) continue;
        tip += (tip.empty() ? "" : "\n") + sink;
        note += (note.empty() ? "" : "; ") + sink;
    }
    StatusBar1->setToolTip(QString::fromStdString(PlainTip(tip)));
    StatusBar1->SetNote(note);
}

void TForm1::ShowOpenFailure() {
    // Request ticks go on beneath the box and may fail to open the port
    // again; one box at a time is enough.
    if (openFailureShown_) return;
    openFailureShown_ = true;
    // The headline stays as it is; a known cause goes under it.
    Application->MessageBox(kOpenFailedText, kOpenFailedCaption, TMsgIcon::Stop,
                            PortOpenErrorText(cpdrv->LastError()), PortOpenCause(cpdrv->LastError()));
    openFailureShown_ = false;
}

void TForm1::cboxSerDropDown(TObject*) { RefreshPortList(); }

void TForm1::RefreshPortList() { ShowPortList(NumberPorts(ScanDeviceTree())); }

void TForm1::ShowPortList(const PortNumbering& ports) {
    for (int i = 0; i < cboxSer->count() && i < kPortCount; ++i) {
        cboxSer->SetItemHint(i, PortTooltip(ports[static_cast<std::size_t>(i)]));
        cboxSer->SetItemMark(i, !ports[static_cast<std::size_t>(i)].open.empty());
    }
}

void TForm1::ShowSilenceNotice(std::int64_t silent) {
    const QString notice = silent > 0 ? QStringLiteral("Nessuna risposta da %1 s").arg(silent / 1000) : QString();
    if (silent > 0 && !SilenceClock->isActive()) SilenceClock->start();
    if (silent == 0) SilenceClock->stop();
    if (notice == silenceNotice_) return;
    silenceNotice_ = notice;
    ShowLinkState();
}
