#pragma once
// The measurement file: RFC 4180 CSV in UTF-8, one line per charted
// measurement, with the date and time of its arrival in ISO 8601 local time
// and its UTC offset, temperature and humidity with a full stop as decimal
// point whatever the locale, then the record's other fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/measurement.h"

struct CsvRecord {
    std::int64_t when = 0;              // arrival, ms since the epoch
    std::optional<float> temperature;   // °C; empty when not charted
    std::optional<float> humidity;      // %RH; empty when not charted
    std::optional<TMeasurement> fields; // the frame's record; empty for a value line
};

// The number of columns of every line.
inline constexpr int kCsvColumns = 14;

// The header line, CRLF included.
std::string CsvHeader();
// One line, CRLF included. Floats are written shortest, so that they read
// back as the same float ("45.6", not "45.59999847"); text fields show bytes
// outside 0x20..0x7E as "[XX]" as the terminal does, and are quoted where
// RFC 4180 asks for it.
std::string CsvLine(const CsvRecord& record);
// "2026-12-11T14:03:07+01:00" in the local time zone.
std::string IsoLocalTime(std::int64_t ms);

// What to append to a file of lines of `columns` fields whose end is `tail`
// (its last bytes) so that a line cut short by a crash becomes a whole line:
// an open quote closed, the missing fields left empty, the line ended. Empty
// when the file ends with a whole line (or is empty).
std::string CompleteTornLine(std::string_view tail, int columns = kCsvColumns);
// The number of fields of a line (a header, say).
int CsvColumns(std::string_view line);
