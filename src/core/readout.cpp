#include "core/readout.h"

#include <charconv>
#include <cmath>

#include "core/time_label.h"

namespace {
constexpr double kMagnusA = 17.62;
constexpr double kMagnusB = 243.12;

// Up to two decimals, trailing zeros dropped, '.' as decimal point.
std::string Number(double v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, std::round(v * 100) / 100, std::chars_format::fixed, 2);
    std::string s(text, r.ptr);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}
}  // namespace

std::optional<double> DewPoint(double temperatureC, double humidityPercent) {
    if (!(humidityPercent > 0) || !(temperatureC > -kMagnusB) || !std::isfinite(temperatureC) ||
        !std::isfinite(humidityPercent))
        return std::nullopt;
    const double g = std::log(humidityPercent / 100) + kMagnusA * temperatureC / (kMagnusB + temperatureC);
    return kMagnusB * g / (kMagnusA - g);
}

std::string ReadoutText(const PointReadout& r) {
    std::string text = DateTimeText(r.when);
    const std::string temperature = r.temperature ? "Temperatura: " + Number(*r.temperature) + " °C" : "";
    const std::string humidity = r.humidity ? "Umidità: " + Number(*r.humidity) + " %RH" : "";
    const std::string& first = r.temperatureFirst ? temperature : humidity;
    const std::string& second = r.temperatureFirst ? humidity : temperature;
    for (const std::string* line : {&first, &second})
        if (!line->empty()) text += "\n" + *line;
    if (r.temperature && r.humidity)
        if (const auto dew = DewPoint(*r.temperature, *r.humidity))
            text += "\nPunto di rugiada: " + Number(*dew) + " °C";
    return text;
}
