// Random chunks through terminal rendering, frame assembly and frame parsing,
// the recording's CSV lines and the value-line scan, with random toggles and
// trigger text; each chunk is also taken as the torn end of a recording file,
// as a device's name in a tooltip, and every charted value goes through the
// hover readout.
// Input layout:
//   byte 0: bit 0 line breaks, bit 1 date stamp, bit 2 time stamp, bit 3 stamp pending
//   byte 1: length n of the trigger text (mod 16), then n bytes of trigger text
//   then chunks, each a length byte (chunk size = value * 9, up to 2295) and its bytes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/csv.h"
#include "core/frame.h"
#include "core/port_numbering.h"
#include "core/readout.h"
#include "core/rich_text.h"
#include "core/terminal.h"
#include "core/value_line.h"
#include "support/fixed_time.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}

// The readout of a value: plain text, no zero byte, the value's line there.
void CheckReadout(const PointReadout& r) {
    const std::string text = ReadoutText(r);
    Check(text.size() < 512 && text.find('\0') == std::string::npos);
    Check(text.find(r.temperature ? "Temperatura: " : "Umidità: ") != std::string::npos);
}

// Text from outside in a tooltip: either plain (no '<' at all) or markup
// whose only tags are the wrapper.
void CheckTip(const std::string& outside) {
    const std::string tip = PlainTip(outside);
    if (outside.find('<') == std::string::npos) return Check(tip == outside);
    const std::string open = "<p style=\"white-space:pre\">", close = "</p>";
    Check(tip.compare(0, open.size(), open) == 0 && tip.size() >= open.size() + close.size());
    const std::string inner = tip.substr(open.size(), tip.size() - open.size() - close.size());
    Check(inner.find_first_of("<>\"") == std::string::npos);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    TerminalSettings settings;
    settings.lineBreaks = data[0] & 1;
    settings.dateStamp = data[0] & 2;
    settings.timeStamp = data[0] & 4;
    bool stampPending = data[0] & 8;
    std::size_t pos = 2;
    const std::size_t triggerLen = std::min<std::size_t>(data[1] % 16, size - pos);
    settings.trigger = TriggerValue(std::string_view(reinterpret_cast<const char*>(data + pos), triggerLen));
    pos += triggerLen;

    FrameBuffer buf{};
    std::uint32_t len = 0;
    TMeasurement record{};
    std::string text;
    const std::tm now = FixedTime();
    while (pos < size) {
        const std::size_t wanted = data[pos++] * 9u;
        const std::size_t chunk = std::min(wanted, size - pos);
        const std::uint8_t* bytes = data + pos;
        pos += chunk;

        AssembleFrames(bytes, chunk, buf, len, [&](const std::uint8_t* frame) {
            Check(frame == buf.data() && frame[0] == kFrameStart);
            const ParsedFrame parsed = ParseFrame(frame);
            StoreFrame(parsed, record, [&](PointKind kind, float v) {
                Check(std::isfinite(v));
                PointReadout r{0, {}, {}, kind == PointKind::Temperature};
                (kind == PointKind::Temperature ? r.temperature : r.humidity) = v;
                if (parsed.humidityChartable && parsed.temperatureChartable) {
                    r.temperature = record.Temperature;
                    r.humidity = record.Humidity;
                }
                CheckReadout(r);
            });
            if (!parsed.humidityChartable) Check(record.Humidity == 0);
            if (!parsed.temperatureChartable) Check(record.Temperature == 0);
            // Whatever the frame held, its line has every column and plain text.
            const std::string line = CsvLine({0, record.Temperature, record.Humidity, record});
            Check(CsvColumns(line) == kCsvColumns);
            Check(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0);
            for (std::size_t i = 0; i + 2 < line.size(); ++i)
                Check(static_cast<unsigned char>(line[i]) >= 0x20 && static_cast<unsigned char>(line[i]) < 0x7F);
        });
        Check(len < buf.size() || len == kNoFrame);

        const bool pendingBefore = stampPending;
        RenderChunk(text, bytes, chunk, settings, stampPending, now);
        Check(text.size() <= chunk * kMaxTextPerByte + 64);
        Check(std::memchr(text.data(), 0, text.size()) == nullptr);
        if (!settings.lineBreaks) Check(stampPending == pendingBefore);
        if (const auto value = ScanValueLine(text.c_str())) {
            Check(std::isfinite(*value));
            CheckReadout({0, *value, {}, true});
        }

        const std::string_view tail(reinterpret_cast<const char*>(bytes), chunk);
        DeviceTree tree;
        tree.ttys.push_back({"ttyUSB0", true, std::string(tail)});
        CheckTip(PortTooltip(NumberPorts(tree)[0]));
        if (const auto repair = RepairTornLine(tail, tail.size())) {
            Check(repair->keep <= tail.size());
            const std::string whole = std::string(tail.substr(0, repair->keep)) + repair->append;
            Check(whole.back() == '\n' && CsvColumns(repair->append) == 1);
        }
    }
    return 0;
}
