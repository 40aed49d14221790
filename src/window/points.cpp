// Points of the temperature and humidity charts, and the value line that adds
// a temperature point of its own.
#include "core/clock.h"
#include "window/Unit1.h"
#include "components/measurement_charts.h"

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

std::string TForm1::PointText(const TLineSeries* series, int index) const {
    const bool temperature = series == Series1;
    return ChartPointText(series, temperature ? LineSeries1 : Series1, temperature, index);
}

