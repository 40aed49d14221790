#pragma once
// The two charts as the live window and the viewer both show them: their
// titles, ranges and names, what they say about a point under the pointer,
// and the colours of their points.
#include <string>

#include "components/chart.h"
#include "core/color.h"

inline constexpr TColor kTemperatureColor = 0x0000FF;  // red
inline constexpr TColor kHumidityColor = 0xFF0000;     // blue

// The readout of point `index` of `series` (the temperature's when
// `temperature`), with the value of the same frame from `other`.
std::string ChartPointText(const TLineSeries* series, const TLineSeries* other, bool temperature, int index);

// The temperature chart (-40..60 °C) and the relative humidity chart
// (0..100 %RH), with their units and the names that screen readers give them.
TChart* MakeTemperatureChart(QWidget* parent);
TChart* MakeHumidityChart(QWidget* parent);
