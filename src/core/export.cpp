#include "core/export.h"

#include "core/csv.h"

std::string CsvStyle::Header() const { return spreadsheet ? SpreadsheetHeader(decimal) : CsvHeader(); }

std::string CsvStyle::Line(const Reading& reading) const {
    return spreadsheet ? SpreadsheetLine(reading, decimal) : CsvLine(reading);
}

void ExportLines(const SeriesData::Snapshot& humidity, const SeriesData::Snapshot& temperature,
                 const std::function<bool(const std::string& line, std::size_t done, std::size_t total)>& out,
                 const TimeSpan& span, const CsvStyle& style) {
    const std::size_t nh = humidity.Count(), nt = temperature.Count(), total = nh + nt;
    std::size_t i = 0, j = 0;
    while (i < nh || j < nt) {
        Reading r;
        // The earlier point first. On equal times (a tenth of a second) a
        // frame's humidity point comes before its temperature point, and a
        // lone temperature point (a value line) before both.
        bool takeHumidity = j >= nt;
        if (i < nh && j < nt)
            takeHumidity = humidity.Time(i) != temperature.Time(j) ? humidity.Time(i) < temperature.Time(j)
                                                                    : temperature.Paired(j);
        if (takeHumidity) {
            r.when = humidity.Time(i);
            r.humidity = humidity.Y(i);
            // Its frame's temperature point is the next temperature point,
            // and is paired too (nothing is charted between the two).
            if (humidity.Paired(i) && j < nt && temperature.Paired(j)) r.temperature = temperature.Y(j++);
            ++i;
        } else {
            r.when = temperature.Time(j);
            r.temperature = temperature.Y(j++);
        }
        if (span.Contains(r.when) && !out(style.Line(r), i + j, total)) return;
    }
}
