// Points of the temperature and humidity charts, and the value line that adds
// a temperature point of its own.
#include "core/clock.h"
#include "core/readout.h"
#include "window/Unit1.h"
#include "window/chart_readout.h"

namespace {

// The fixed range is set again for every point, so that a zoom or drag of the
// user lasts only until the next point. Both bounds at once: a range dragged
// wholly above the fixed one could refuse a lone maximum and lose the point.
void AddPoint(TLineSeries* series, float value, double minimum, double maximum, TColor color, const Reading* from) {
    TChartAxis& axis = series->GetVertAxis();
    axis.SetAutomatic(false);
    axis.SetMinMax(minimum, maximum);
    series->Add(value, from ? from->when : NowMs(), color, from && from->Paired());
}
}  // namespace

void TForm1::AddTemperaturePoint(float value) { AddPoint(Series1, value, -40, 60, kTemperatureColor, nullptr); }

void TForm1::AddHumidityPoint(float value) { AddPoint(LineSeries1, value, 0, 100, kHumidityColor, nullptr); }

void TForm1::AddTemperaturePoint(float value, const Reading& reading) {
    AddPoint(Series1, value, -40, 60, kTemperatureColor, &reading);
}

void TForm1::AddHumidityPoint(float value, const Reading& reading) {
    AddPoint(LineSeries1, value, 0, 100, kHumidityColor, &reading);
}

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
    if (data.Paired(static_cast<std::size_t>(index)))
        if (const auto partner = other->Data().NthPaired(data.PairedBefore(static_cast<std::size_t>(index))))
            (temperature ? r.humidity : r.temperature) = other->Data().Y(*partner);
    return ReadoutText(r);
}

std::string TForm1::PointText(const TLineSeries* series, int index) const {
    const bool temperature = series == Series1;
    return ChartPointText(series, temperature ? LineSeries1 : Series1, temperature, index);
}

