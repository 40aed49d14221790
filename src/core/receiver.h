#pragma once
// The receive path without a window: received bytes in; frames, terminal text
// and value lines out, each measurement as one Reading whose time is taken
// once. The window works a chunk through the steps one by one, in the order
// it shows them; a reader without a pane calls Receive.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "core/frame.h"
#include "core/reading.h"
#include "core/terminal.h"

class Receiver {
public:
    using Clock = std::function<std::int64_t()>;
    // `clock` gives the arrival time of a reading (NowMs unless a test has its own).
    explicit Receiver(Clock clock = {});

    // Frame assembly: the frame being collected from its opening brace on, and
    // where the next byte goes.
    FrameBuffer FrameBuf{};
    std::uint32_t FrameLen = 0;
    // The fields of the last frame parsed.
    TMeasurement Measurement{};
    // The next chunk's text begins with a stamp.
    bool StampPending = false;

    // Step 1: every byte into the frame buffer; onFrame(FrameBuf.data()) for
    // each complete frame, before the next byte is looked at.
    template <class OnFrame>
    void AssembleFrames(const std::uint8_t* bytes, std::size_t size, OnFrame&& onFrame) {
        ::AssembleFrames(bytes, size, FrameBuf, FrameLen, std::forward<OnFrame>(onFrame));
    }

    // Step 2, for each frame: its fields into Measurement, in frame order,
    // handing each chartable value to addPoint(kind, value, reading) right
    // after its field is stored. The reading, time included, is made before
    // the first value goes out.
    template <class AddPoint>
    Reading ParseMeasurementFrame(const std::uint8_t* frame, AddPoint&& addPoint) {
        const ParsedFrame parsed = ParseFrame(frame);
        Reading reading;
        reading.when = Now();
        if (parsed.humidityChartable) reading.humidity = parsed.fields.Humidity;
        if (parsed.temperatureChartable) reading.temperature = parsed.fields.Temperature;
        reading.fields = parsed.fields;
        StoreFrame(parsed, Measurement, [&](PointKind kind, float value) { addPoint(kind, value, reading); });
        return reading;
    }

    // Step 3: the chunk as terminal text, into `out`.
    void RenderChunk(std::string& out, const std::uint8_t* bytes, std::size_t size, const TerminalSettings& settings,
                     const std::tm& now) {
        ::RenderChunk(out, bytes, size, settings, StampPending, now);
    }

    // Step 4: the value line at the very start of the chunk's text, if any.
    std::optional<Reading> ParseValueLine(const char* text);

    // All four steps for a reader without a pane, with the window's settings
    // as they stand at start (line breaks at CR, no stamps): each reading, a
    // frame's when it holds a chartable value, in order of arrival.
    void Receive(const std::uint8_t* bytes, std::size_t size, const std::function<void(const Reading&)>& onReading);

private:
    // The clock's time, and never the time of the reading before: two
    // readings of one gather are a millisecond apart, so that each
    // measurement's time names it in the recording and in every database.
    // A clock set back further than a second is followed as it is.
    std::int64_t Now();
    Clock clock_;
    std::int64_t last_ = 0;
    std::string text_;  // reused by Receive
};
