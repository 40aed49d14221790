// The received-data handler: every chunk goes through the receiver's frame
// assembly, then is shown at the end of the terminal pane and offered to the
// value-line scanner. Each measurement goes to the charts and the recording.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/csv.h"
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

    form.Rx.AssembleFrames(input.data(), size, [&form](const std::uint8_t* frame) { form.ParseMeasurementFrame(frame); });

    TerminalSettings settings;
    settings.lineBreaks = form.btnInvio->Down();
    settings.dateStamp = form.btnData->Down();
    settings.timeStamp = form.btnOra->Down();
    settings.trigger = TriggerValue(form.edtCARATTERETRIGGER->Text());
    std::string text;
    text.reserve(size * kMaxTextPerByte + 64);
    form.Rx.RenderChunk(text, input.data(), size, settings, LocalNow());

    TRichEdit& pane = *form.memTerm;
    form.KeepPaneBounded();

    pane.SetSelStart(pane.GetTextLen());
    pane.SetSelLength(0);
    pane.SetSelColor(form.RxColor);
    pane.SetSelText(text);

    form.ParseValueLine(text.c_str());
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

void TForm1::ParseMeasurementFrame(const std::uint8_t* frame) {
    const Reading reading = Rx.ParseMeasurementFrame(frame, [this](PointKind kind, float value, const Reading& r) {
        if (kind == PointKind::Humidity)
            AddHumidityPoint(value, r);
        else
            AddTemperaturePoint(value, r);
    });
    if (reading.humidity || reading.temperature) RecordReading(reading);
}

void TForm1::RecordReading(const Reading& reading) {
    if (Recorder->Recording()) Recorder->Append(CsvLine(reading));
    Answers.Answered(reading.when);
    if (SilenceClock->isActive()) ShowSilence();
    CheckAlarms(reading);
    if (Alarms.Side(AlarmQuantity::Silence) != AlarmSide::Inside) CheckSilenceAlarm();
    if (Publisher != nullptr) {
        Publisher->Publish(reading);
        PublishAvailability();
    }
}
