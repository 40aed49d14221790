#pragma once
// The receive path without a window: received bytes in; frames, terminal text
// and value lines out, each measurement as one Reading whose time is taken
// once. The pipeline works each chunk through the steps one by one, in the
// order the pane shows them.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "core/frame.h"
#include "core/reading.h"
#include "core/terminal.h"

// The wall clock stepped between two readings (set by hand, or by NTP on a
// box that booted without a clock): the time the old clock would give now,
// and the time it gives.
struct ClockStep {
    std::int64_t fromMs = 0, toMs = 0;
};

// The step as a note line of the recording, CRLF included: "# orologio
// spostato indietro di 1 h 00 min 00 s: da 2026-12-16T01:46:40.568+01:00 a
// 2026-12-16T00:46:40.568+01:00; le misure che seguono hanno l'ora nuova".
std::string ClockStepNote(const ClockStep& step);
// The same as one English line for a journal.
std::string ClockStepLine(const ClockStep& step);

class Receiver {
public:
    using Clock = std::function<std::int64_t()>;
    // `clock` gives the arrival time of a reading (NowMs unless a test has
    // its own); `steady`, a clock that only goes forward, against which a
    // step of the first is told (SteadyMs with the real clock; none with a
    // test's own unless it gives one).
    explicit Receiver(Clock clock = {}, Clock steady = {});
    // A step of a second or more is told; NTP's slewing never comes near.
    static constexpr std::int64_t kStepMs = 1000;
    // A look at the wall clock at `wallMs` (a reading's time, or a look at
    // the answers): a step since the last look is kept for TakeClockStep.
    void NoteClock(std::int64_t wallMs);
    // The step seen since the last call, once.
    std::optional<ClockStep> TakeClockStep() {
        auto step = step_;
        step_.reset();
        return step;
    }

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

private:
    // The clock's time, and never the time of the reading before: two
    // readings of one gather are a millisecond apart, so that each
    // measurement's time names it in the recording and in every database.
    // A clock set back further than a second is followed as it is.
    std::int64_t Now();
    Clock clock_, steady_;
    std::int64_t last_ = 0;
    std::optional<std::int64_t> wallLessSteady_;  // at the last look
    std::optional<ClockStep> step_;
};
