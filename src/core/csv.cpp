/*
 * Turns readings into CSV text and repairs a file whose last line was cut. Float, Bytes and Field
 * make each value into field text. CsvLine writes the ISO local time to the millisecond,
 * temperature, humidity and the eleven record fields. SpreadsheetLine writes the local time and
 * the two values with the locale's decimal mark. CsvNoteLine wraps a text as a quoted "# " note,
 * which TornLineMarker uses for a cut line and RepairTornLine appends after the kept bytes.
 */
#include "core/csv.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/clock.h"
#include "core/terminal.h"

namespace {
constexpr const char* kEnd = "\r\n";

std::string Float(float v) {
    // A NaN or infinity gives an empty field, the same as a missing value.
    if (!std::isfinite(v)) return {};
    char text[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same float.
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

// Received bytes as text: printable ASCII as it is, anything else as the
// terminal shows it, so that the file stays plain UTF-8 text.
std::string Bytes(const char* bytes, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x7F)
            s.push_back(static_cast<char>(b));
        else
            AppendHexEscape(s, b);
    }
    return s;
}

// RFC 4180: a field with a comma, a quote or a line break goes in quotes,
// its quotes doubled.
std::string Field(const std::string& s) {
    // For example, a"b becomes "a""b" and 1,2 becomes "1,2".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}
}  // namespace

std::string CsvHeader() {
    return std::string("data_ora,temperatura_C,umidita_RH,Byte0,Byte1,Chars2,Chars4,Number8,Chars19,Number23,Byte27,"
                       "Chars36,Number39,Byte43") +
           kEnd;
}

std::string IsoLocalTime(std::int64_t ms) {
    const std::string text = FormatLocal("%Y-%m-%dT%H:%M:%S%z", ms);
    // strftime gives the offset as +hhmm; ISO 8601 writes +hh:mm.
    if (text.size() < 5) return text;
    // Splits off the last two characters: "+0100" becomes "+01:00".
    return text.substr(0, text.size() - 2) + ':' + text.substr(text.size() - 2);
}

std::string IsoLocalTimeMs(std::int64_t ms) {
    std::string text = IsoLocalTime(ms);
    char fraction[8];
    // Taking the remainder twice keeps negative times in step with SecondsOf: -1 ms gives 999.
    // Index 19 is just past the seconds of "YYYY-MM-DDTHH:MM:SS".
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(((ms % 1000) + 1000) % 1000));
    if (text.size() >= 19) text.insert(19, fraction);
    return text;
}

namespace {
// With a comma as decimal mark, a comma separator would split "21,5" into two fields.
char SpreadsheetSeparator(char decimal) { return decimal == ',' ? ';' : ','; }
}  // namespace

std::string SpreadsheetHeader(char decimal) {
    const char sep = SpreadsheetSeparator(decimal);
    return std::string("data_ora") + sep + "temperatura_C" + sep + "umidita_RH" + kEnd;
}

std::string SpreadsheetLine(const Reading& r, char decimal) {
    const char sep = SpreadsheetSeparator(decimal);
    const auto value = [decimal](const std::optional<float>& v) {
        std::string text = v ? Float(*v) : std::string();
        for (char& c : text)
            if (c == '.') c = decimal;
        return text;
    };
    std::string line = FormatLocal("%Y-%m-%d %H:%M:%S", r.when);
    line += sep;
    line += value(r.temperature);
    line += sep;
    line += value(r.humidity);
    return line + kEnd;
}

std::string CsvLine(const Reading& r) {
    std::string line = IsoLocalTimeMs(r.when);
    line += ',';
    if (r.temperature) line += Float(*r.temperature);
    line += ',';
    if (r.humidity) line += Float(*r.humidity);
    if (r.fields) {
        const TMeasurement& m = *r.fields;
        for (const std::string& f :
             {Bytes(&m.Byte0, 1), Bytes(&m.Byte1, 1), Bytes(m.Chars2, sizeof m.Chars2), Bytes(m.Chars4, sizeof m.Chars4),
              std::to_string(m.Number8), Bytes(m.Chars19, sizeof m.Chars19), std::to_string(m.Number23),
              Bytes(&m.Byte27, 1), Bytes(m.Chars36, sizeof m.Chars36), std::to_string(m.Number39),
              Bytes(&m.Byte43, 1)}) {
            line += ',';
            line += Field(f);
        }
    } else {
        // Fills the eleven record columns with empty fields, so that the line still has
        // kCsvColumns fields.
        line += std::string(kCsvColumns - 3, ',');
    }
    return line + kEnd;
}

int CsvColumns(std::string_view line) {
    // A doubled quote toggles the state twice and so leaves it unchanged. For example, a,"b,c",d
    // counts 3 fields.
    int fields = 1;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) ++fields;
    }
    return fields;
}

std::string CsvNoteLine(std::string_view text) {
    std::string line = "\"# ";
    for (char c : text) {
        if (c == '"') line += '"';
        line += c;
    }
    return line + '"' + kEnd;
}

std::string TornLineMarker(std::string_view torn) {
    std::string cut(torn);
    // A line cut between its CR and its LF keeps a bare CR, which Bytes would otherwise show as an
    // escape in the marker.
    if (!cut.empty() && cut.back() == '\r') cut.pop_back();
    return CsvNoteLine("riga interrotta: " + Bytes(cut.data(), cut.size()));
}

std::optional<TornLineRepair> RepairTornLine(std::string_view tail, std::uint64_t size) {
    // A tail that ends in '\n' ends with a whole line, so there is nothing to repair.
    if (tail.empty() || tail.back() == '\n') return std::nullopt;
    const auto lastEnd = tail.find_last_of('\n');
    // Nothing is cut here: keep stays at the full size, and only a CRLF is appended.
    if (lastEnd == std::string_view::npos && tail.size() < size) return TornLineRepair{size, kEnd};
    const std::size_t start = lastEnd == std::string_view::npos ? 0 : lastEnd + 1;
    // For example, with size 100 and the 10-byte tail "abcd\r\n21.7", the last '\n' is at 5 and
    // start is 6. The 4 bytes of "21.7" are dropped (keep 96), and the marker shows them.
    return TornLineRepair{size - (tail.size() - start), TornLineMarker(tail.substr(start))};
}
