/*
 * Makes the temperature and humidity charts with their titles, value ranges, units and
 * screen-reader names, and writes the text shown for a point under the pointer, joining the other
 * chart's value from the same frame when the point is paired.
 */
#include "components/measurement_charts.h"

#include "core/readout.h"

TChart* MakeTemperatureChart(QWidget* parent) {
    auto* chart = new TChart(parent, QStringLiteral("Temperature °C"), -40, 60);
    chart->setAccessibleName(QStringLiteral("Grafico della temperatura"));
    chart->SetValueUnit(QStringLiteral(" °C"));
    return chart;
}

TChart* MakeHumidityChart(QWidget* parent) {
    auto* chart = new TChart(parent, QStringLiteral("Relative Umiditi %RH"), 0, 100);
    chart->setAccessibleName(QStringLiteral("Grafico dell'umidità relativa"));
    chart->SetValueUnit(QStringLiteral(" %RH"));
    return chart;
}

std::string ChartPointText(const TLineSeries* series, const TLineSeries* other, bool temperature, int index) {
    // The k-th paired point of one chart came from the same frame as the
    // k-th paired point of the other.
    PointReadout r;
    r.when = series->Time(index);
    r.temperatureFirst = temperature;
    (temperature ? r.temperature : r.humidity) = static_cast<float>(series->YValue(index));
    const SeriesData& data = series->Data();
    // An unpaired point, or one whose rank among paired points finds no partner in the other
    // chart, leaves the other quantity unset in the readout.
    if (data.Paired(static_cast<std::size_t>(index)))
        if (const auto partner = other->Data().NthPaired(data.PairedBefore(static_cast<std::size_t>(index))))
            (temperature ? r.humidity : r.temperature) = other->Data().Y(*partner);
    return ReadoutText(r);
}
