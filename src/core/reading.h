#pragma once
// One measurement as it leaves the receive path: the values to chart with the
// time of their arrival, taken once, and for a response frame its record.
// The charts, the recording file and any other reader take the same reading.
#include <cstdint>
#include <optional>

#include "core/measurement.h"

struct Reading {
    std::int64_t when = 0;              // arrival, ms since the epoch
    std::optional<float> temperature;   // °C; empty when not chartable
    std::optional<float> humidity;      // %RH; empty when not chartable
    std::optional<TMeasurement> fields; // the frame's record; empty for a value line

    // A frame that gave both quantities: its two chart points belong together.
    bool Paired() const { return temperature.has_value() && humidity.has_value(); }
};
