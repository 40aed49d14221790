/*
 * Formats the values of a chart point under the pointer and computes the dew point. ReadoutText
 * writes the date and time, then the pointed-at quantity, the other quantity, and finally the dew
 * point when both are present.
 */
#include "core/readout.h"

#include <charconv>
#include <cfloat>
#include <cmath>

#include "core/time_label.h"

namespace {
constexpr double kMagnusA = 17.62;
constexpr double kMagnusB = 243.12;
}  // namespace

// Up to two decimals, trailing zeros dropped, '.' as decimal point. Beyond
// what any instrument reads (a frame may still say 3e38), shortest with an
// exponent: fixed notation would need dozens of digits.
std::string ValueText(double v) {
    char text[64];
    if (!std::isfinite(v)) return "?";
    // Values from 1e15 up to FLT_MAX are printed as float, so they show the float's shortest
    // digits rather than the digits of the widened double.
    const bool huge = std::fabs(v) >= 1e15;
    const auto r = huge && std::fabs(v) <= FLT_MAX ? std::to_chars(text, text + sizeof text, static_cast<float>(v))
                   : huge                      ? std::to_chars(text, text + sizeof text, v)
                                               : std::to_chars(text, text + sizeof text, std::round(v * 100) / 100, std::chars_format::fixed, 2);
    if (r.ec != std::errc()) return "?";
    std::string s(text, r.ptr);
    if (huge) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::optional<double> DewPoint(double temperatureC, double humidityPercent) {
    // The negated comparisons also reject NaN, and T > -b keeps the denominator b + T positive.
    if (!(humidityPercent > 0) || !(temperatureC > -kMagnusB) || !std::isfinite(temperatureC) ||
        !std::isfinite(humidityPercent))
        return std::nullopt;
    const double g = std::log(humidityPercent / 100) + kMagnusA * temperatureC / (kMagnusB + temperatureC);
    return kMagnusB * g / (kMagnusA - g);
}

std::string ReadoutText(const PointReadout& r) {
    std::string text = DateTimeText(r.when);
    const std::string temperature = r.temperature ? "Temperatura: " + ValueText(*r.temperature) + " °C" : "";
    const std::string humidity = r.humidity ? "Umidità: " + ValueText(*r.humidity) + " %RH" : "";
    const std::string& first = r.temperatureFirst ? temperature : humidity;
    const std::string& second = r.temperatureFirst ? humidity : temperature;
    for (const std::string* line : {&first, &second})
        if (!line->empty()) text += "\n" + *line;
    // A dew point is added only when both values are present and DewPoint accepts them.
    if (r.temperature && r.humidity)
        if (const auto dew = DewPoint(*r.temperature, *r.humidity))
            text += "\nPunto di rugiada: " + ValueText(*dew) + " °C";
    return text;
}
