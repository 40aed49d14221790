// The received-data handler: every chunk goes into the pipeline, which
// assembles and parses its frames, renders its text and scans its value line;
// the window's sinks take what comes out: charts and pane, the recording, the
// broker and the database, the desktop's notices.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/time_label.h"
#include "io/sinks.h"
#include "window/Unit1.h"

namespace {
// Bytes one pass of the handler works on; the serial component delivers at
// most 2048 per event, and anything longer is taken in slices of this size.
constexpr std::size_t kInputCopySize = 10000;
// The pane keeps at most this many characters before new text goes in. Once
// over, whole lines go from the top down to a slack below it: trimming a line
// or two for every chunk cost as much as showing the chunk.
constexpr int kPaneCap = 32000;
constexpr int kPaneTrimSlack = 4096;
}  // namespace

void TForm1::KeepPaneBounded() {
    if (memTerm->GetTextLen() > kPaneCap) memTerm->TrimTo(kPaneCap - kPaneTrimSlack);
}

namespace {

void ReceiveSlice(TForm1& form, const std::uint8_t* data, std::size_t size) {
    // Later steps read only this copy, never the component's buffer.
    std::array<std::uint8_t, kInputCopySize> input{};
    if (size > 0) std::memcpy(input.data(), data, size);

    form.memTerm->SetFocus();

    TerminalSettings settings;
    settings.lineBreaks = form.btnInvio->Down();
    settings.dateStamp = form.btnData->Down();
    settings.timeStamp = form.btnOra->Down();
    settings.trigger = TriggerValue(form.edtCARATTERETRIGGER->Text());
    form.Pipeline.Bytes(input.data(), size, settings, LocalNow());
}
}  // namespace

void TForm1::cpdrvReceiveData(TObject*, const void* DataPtr, std::uint32_t DataSize) {
    const auto* data = static_cast<const std::uint8_t*>(DataPtr);
    std::size_t left = data ? DataSize : 0;
    do {
        const std::size_t n = std::min(left, kInputCopySize);
        ReceiveSlice(*this, data, n);
        data += n;  // never advanced when there is no data
        left -= n;
    } while (left > 0);
}

void TForm1::ParseMeasurementFrame(const std::uint8_t* frame) { Pipeline.Frame(frame); }

void TForm1::ParseValueLine(const char* text) { Pipeline.ValueLine(text); }

void TForm1::WireSinks() {
    TSink charts;
    charts.OnPoint = [this](PointKind kind, float value, const Reading& r) {
        if (kind == PointKind::Humidity)
            AddHumidityPoint(value, r);
        else
            AddTemperaturePoint(value, r);
    };
    charts.OnText = [this](const std::string& text) {
        TRichEdit& pane = *memTerm;
        KeepPaneBounded();
        pane.SetSelStart(pane.GetTextLen());
        pane.SetSelLength(0);
        pane.SetSelColor(RxColor);
        pane.SetSelText(text);
    };
    // The newest point of a quantity beyond its limit is marked.
    const auto markNewest = [this](AlarmQuantity q) {
        const AlarmSide side = Pipeline.Alarms().Side(q);
        if (side == AlarmSide::Inside || q == AlarmQuantity::Silence) return;
        TChart* chart = q == AlarmQuantity::Temperature ? Chart1 : Chart2;
        chart->MarkBeyond(chart->Series()->Count() - 1, side == AlarmSide::Above);
    };
    charts.OnMeasurement = [this, markNewest](const Reading& r) {
        if (r.temperature) markNewest(AlarmQuantity::Temperature);
        if (r.humidity) markNewest(AlarmQuantity::Humidity);
        // The title gives the newest value of what is crossed.
        if (Pipeline.Alarms().AnyCrossed()) ShowAlarms();
    };
    charts.OnSilence = [this](std::int64_t silentMs) {
        ShowSilenceNotice(silentMs);
        // The silence's length goes on; an old value is no longer the present.
        if (Pipeline.Alarms().AnyCrossed()) ShowAlarmTitle();
    };
    charts.OnAlarmConfirmed = [this](const AlarmConfirmation&) { ShowAlarms(); };
    charts.OnAlarm = [this, markNewest](const AlarmEvent& e) {
        ShowAlarms();
        // A delayed alarm's excursion began at its first value beyond the
        // limit: the points since then are beyond it too.
        if (e.side != AlarmSide::Inside && e.quantity != AlarmQuantity::Silence && e.since < e.when) {
            TChart* chart = e.quantity == AlarmQuantity::Temperature ? Chart1 : Chart2;
            const TLineSeries& series = *chart->Series();
            const ArrivalMs from = SeriesData::Stepped(e.since);
            int first = series.Count() - 1;
            while (first > 0 && series.Time(first - 1) >= from) --first;
            if (first >= 0) chart->MarkStretch(first, series.Count() - 1, e.side == AlarmSide::Above, e.limit);
        }
        markNewest(e.quantity);
    };
    charts.OnAlarmsChanged = [this] { ShowAlarms(); };
    Pipeline.SetSink(TSinkSlot::Show, std::move(charts));

    Pipeline.SetSink(TSinkSlot::Record, RecordingSink(*Recorder));
    WireDelivery();

    TSink notices;
    notices.OnAlarm = [this](const AlarmEvent& e) {
        const bool raised = e.side != AlarmSide::Inside;
        Notices->Show(static_cast<int>(e.quantity), QString::fromUtf8(raised ? "Ostrel: allarme" : "Ostrel: fine allarme"),
                      QString::fromStdString(AlarmEventText(e) + "\n" + DateTimeText(e.when)), raised);
    };
    Pipeline.SetSink(TSinkSlot::Tell, std::move(notices));
}

void TForm1::WireDelivery() {
    Pipeline.SetSink(TSinkSlot::Deliver, DeliverySink(Publisher, Database, [this] { return Link->Up(); }));
}
