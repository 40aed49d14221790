#pragma once
// What the charts say about a point under the pointer, for the live window
// and the viewer alike, and the colours of their points.
#include <string>

#include "components/chart.h"
#include "core/color.h"

inline constexpr TColor kTemperatureColor = 0x0000FF;  // red
inline constexpr TColor kHumidityColor = 0xFF0000;     // blue

// The readout of point `index` of `series` (the temperature's when
// `temperature`), with the value of the same frame from `other`.
std::string ChartPointText(const TLineSeries* series, const TLineSeries* other, bool temperature, int index);
