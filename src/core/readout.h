#pragma once
// What the charts tell about a point under the pointer: its date and time,
// its value with unit and, for a point of a response frame, the frame's other
// quantity and the dew point computed from the two.
#include <cstdint>
#include <optional>
#include <string>

// Dew point in °C by the Magnus formula with Sonntag's constants (a = 17.62,
// b = 243.12 °C, over water, for -45 to 60 °C):
//   g = ln(RH/100) + a*T/(b+T),  Td = b*g/(a-g).
// None for a humidity that is not above 0 or a temperature at -b or below.
std::optional<double> DewPoint(double temperatureC, double humidityPercent);

// A value as the readout writes it: at most two decimals, a full stop,
// trailing zeros dropped ("21.75", "45.6", "3e+38").
std::string ValueText(double v);

struct PointReadout {
    std::int64_t when = 0;                   // arrival, ms since the epoch
    std::optional<float> temperature;        // °C
    std::optional<float> humidity;           // %RH
    bool temperatureFirst = true;            // which one the pointer is on
};

// Lines of text, the pointed-at value first; numbers with a full stop (as the
// instrument sends them), at most two decimals:
//   "24/10/2013 14:05:09\nTemperatura: 21.75 °C\nUmidità: 45.6 %RH\nPunto di rugiada: 9.1 °C"
std::string ReadoutText(const PointReadout& r);
