#include "core/receiver.h"

#include "core/clock.h"
#include "core/value_line.h"

Receiver::Receiver(Clock clock) : clock_(std::move(clock)) {}

std::int64_t Receiver::Now() {
    std::int64_t now = clock_ ? clock_() : NowMs();
    if (now <= last_ && last_ - now < 1000) now = last_ + 1;
    last_ = now;
    return now;
}

std::optional<Reading> Receiver::ParseValueLine(const char* text) {
    const auto value = ScanValueLine(text);
    if (!value) return std::nullopt;
    Reading reading;
    reading.when = Now();
    reading.temperature = *value;
    return reading;
}

void Receiver::Receive(const std::uint8_t* bytes, std::size_t size,
                       const std::function<void(const Reading&)>& onReading) {
    AssembleFrames(bytes, size, [&](const std::uint8_t* frame) {
        const Reading reading = ParseMeasurementFrame(frame, [](PointKind, float, const Reading&) {});
        if (reading.humidity || reading.temperature) onReading(reading);
    });
    // No stamps: the time of day is never read.
    RenderChunk(text_, bytes, size, TerminalSettings{}, std::tm{});
    if (const auto line = ParseValueLine(text_.c_str())) onReading(*line);
}
