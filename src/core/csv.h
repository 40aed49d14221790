#pragma once
// The measurement file: RFC 4180 CSV in UTF-8, one line per charted
// measurement, with the date and time of its arrival in ISO 8601 local time
// to the millisecond and its UTC offset, temperature and humidity with a full stop as decimal
// point whatever the locale, then the record's other fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/reading.h"

// The number of columns of every line.
inline constexpr int kCsvColumns = 14;

// The header line, CRLF included.
std::string CsvHeader();
// One line, CRLF included. Floats are written shortest, so that they read
// back as the same float ("45.6", not "45.59999847"); text fields show bytes
// outside 0x20..0x7E with the terminal's "[XX]" escape (0x7F too, which the
// terminal shows as it is: the file stays plain text), and are quoted where
// RFC 4180 asks for it.
std::string CsvLine(const Reading& reading);
// The same measurements for a spreadsheet in the user's locale: the local
// time as "2026-12-11 14:03:07", which spreadsheets read as a date and time,
// then temperature and humidity only, with `decimal` as the decimal mark;
// the fields are separated by ';' where that mark is a comma, else by ','.
std::string SpreadsheetHeader(char decimal);
std::string SpreadsheetLine(const Reading& reading, char decimal);
// "2026-12-11T14:03:07+01:00" in the local time zone.
std::string IsoLocalTime(std::int64_t ms);
// "2026-12-11T14:03:07.312+01:00": a measurement's time as the recording
// keeps it, to the millisecond that every consumer is handed.
std::string IsoLocalTimeMs(std::int64_t ms);

// A line cut short by a crash or a full disk: what of the file to keep and
// what to write after it. The cut line's bytes are taken off the end and
// written again as one quoted field behind "# riga interrotta: ", a line that
// no reader takes for a measurement (a "21.7" cut from "21.75" must never read
// as 21.7 °C) and that still shows what was there.
struct TornLineRepair {
    std::uint64_t keep = 0;  // bytes of the file to keep: up to its last line end
    std::string append;      // then this
};
// For a file of `size` bytes whose last bytes are `tail`; none when it ends
// with a whole line (or is empty). A tail without any line end that is not the
// whole file holds no line of ours: it is only ended.
std::optional<TornLineRepair> RepairTornLine(std::string_view tail, std::uint64_t size);
// A note among the measurements (an event, a torn line), CRLF included: one
// quoted field that begins with "# ", so that no reader takes it for a
// measurement. `text` is UTF-8 without line breaks.
std::string CsvNoteLine(std::string_view text);
// The marker line of a torn line, CRLF included.
std::string TornLineMarker(std::string_view torn);
// The number of fields of a line (a header, say).
int CsvColumns(std::string_view line);
