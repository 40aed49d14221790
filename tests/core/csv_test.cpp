// The measurement file's lines: columns, numbers under any locale, quoting,
// empty fields, value lines, and setting a torn last line aside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/csv.h"
#include "core/export.h"
#include "core/series_data.h"
#include "test_locale.h"
#include "test_zone.h"

namespace {
TMeasurement Record(const char* frame45) {
    TMeasurement m{};
    m.Byte0 = frame45[0];
    m.Byte1 = frame45[1];
    std::memcpy(m.Chars2, frame45 + 2, 2);
    std::memcpy(m.Chars4, frame45 + 4, 3);
    m.Number8 = 1;
    std::memcpy(m.Chars19, frame45 + 19, 3);
    m.Number23 = 0;
    m.Byte27 = frame45[27];
    std::memcpy(m.Chars36, frame45 + 36, 2);
    m.Number39 = -45;
    m.Byte43 = frame45[43];
    return m;
}

// The fields of a line, as RFC 4180 reads it.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') out.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else out.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else if (c != '\r' && c != '\n') {
            out.back() += c;
        }
    }
    return out;
}

const std::int64_t kWhen = 1765461787000;  // 2025-12-11T14:03:07Z
}  // namespace

TEST(Csv, HeaderNamesEveryColumn) {
    const std::vector<std::string> header = Fields(CsvHeader());
    ASSERT_EQ(header.size(), static_cast<std::size_t>(kCsvColumns));
    EXPECT_EQ(header[0], "data_ora");
    EXPECT_EQ(header[1], "temperatura_C");
    EXPECT_EQ(header[2], "umidita_RH");
    EXPECT_EQ(CsvHeader().substr(CsvHeader().size() - 2), "\r\n");
}

TEST(Csv, LinesHoldTimeValuesAndFieldsWithEmptyPlacesWhereNothingWasCharted) {
    ScopedZone utc("UTC");
    const TMeasurement plain = Record("{F00RDD!001 045.60 %RH 000 T +21.75 oC 000 ?");
    const TMeasurement awkward = Record("{\"0,RD\x07!001 045.60 %,H 000 \xB0 +21.75 oC 000 ,");
    const struct {
        const char* what;
        Reading record;
        std::vector<std::string> fields;
    } cases[] = {
        {"a frame", {kWhen, 21.75f, 45.6f, plain},
         {"2025-12-11T14:03:07.000+00:00", "21.75", "45.6", "{", "F", "00", "RDD", "1", "%RH", "0", "T", "oC", "-45", "?"}},
        {"a frame without humidity", {kWhen, 21.75f, std::nullopt, plain},
         {"2025-12-11T14:03:07.000+00:00", "21.75", "", "{", "F", "00", "RDD", "1", "%RH", "0", "T", "oC", "-45", "?"}},
        {"a value line", {kWhen, 23.5f, std::nullopt, std::nullopt},
         {"2025-12-11T14:03:07.000+00:00", "23.5", "", "", "", "", "", "", "", "", "", "", "", ""}},
        {"quotes, commas and bytes outside ASCII", {kWhen, -0.5f, 100.0f, awkward},
         {"2025-12-11T14:03:07.000+00:00", "-0.5", "100", "{", "\"", "0,", "RD[07]", "1", "%,H", "0", "[B0]", "oC", "-45", ","}},
    };
    for (const auto& c : cases) {
        const std::string line = CsvLine(c.record);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << c.what;
        EXPECT_EQ(Fields(line), c.fields) << c.what << ": " << line;
        for (unsigned char b : line) EXPECT_TRUE(b >= 0x20 || b == '\r' || b == '\n') << c.what;
    }
    // A float is written so that it reads back as the same float.
    EXPECT_EQ(Fields(CsvLine({kWhen, 45.6f, 0.1f, std::nullopt}))[1], "45.6");
}

TEST(Csv, NumbersKeepAFullStopUnderADecimalCommaLocale) {
    REQUIRE_FRENCH_LOCALE(french);
    const std::vector<std::string> f = Fields(CsvLine({kWhen, 21.75f, 45.6f, std::nullopt}));
    EXPECT_EQ(f[1], "21.75");
    EXPECT_EQ(f[2], "45.6");
    EXPECT_EQ(f.size(), static_cast<std::size_t>(kCsvColumns));
}

TEST(Csv, TheTimeCarriesTheLocalOffset) {
    ScopedZone rome("Europe/Rome");
    EXPECT_EQ(IsoLocalTime(kWhen), "2025-12-11T15:03:07+01:00");
    EXPECT_EQ(IsoLocalTime(1751378400000), "2025-07-01T16:00:00+02:00");
}

// A cut line is taken off the end and kept as a marker line that no reader
// takes for a measurement: a number cut short never becomes data.
TEST(Csv, ATornLastLineIsSetAsideNeverMadeIntoData) {
    const std::string whole = "2025-12-11T14:03:07+00:00,21.75,45.6,{,F,00,RDD,1,%RH,0,T,oC,-45,?\r\n";
    const struct {
        const char* what;
        std::string tail;
        std::uint64_t size;  // of the whole file; 0: the tail is the file
        std::optional<std::string> keptEnd, marker;
    } cases[] = {
        {"an empty file", "", 0, {}, {}},
        {"whole lines", whole + whole, 0, {}, {}},
        {"cut in a number", whole + "2025-12-11T14:03:08+00:00,2", 0, whole,
         "\"# riga interrotta: 2025-12-11T14:03:08+00:00,2\"\r\n"},
        {"cut after the humidity's first digit", whole + "2025-12-11T14:03:08+00:00,21.04,4", 0, whole,
         "\"# riga interrotta: 2025-12-11T14:03:08+00:00,21.04,4\"\r\n"},
        {"cut inside quotes", whole + "2025-12-11T14:03:08+00:00,1,2,{,\"\"\",0", 0, whole,
         "\"# riga interrotta: 2025-12-11T14:03:08+00:00,1,2,{,\"\"\"\"\"\",0\"\r\n"},
        {"cut between CR and LF", whole + whole.substr(0, whole.size() - 1), 0, whole,
         "\"# riga interrotta: " + whole.substr(0, whole.size() - 2) + "\"\r\n"},
        {"the file is one cut line", "2025-12-11T14:03:08+00:00", 0, "",
         "\"# riga interrotta: 2025-12-11T14:03:08+00:00\"\r\n"},
        {"a foreign line longer than the tail", "xxxx", 9000, {}, "\r\n"},
    };
    for (const auto& c : cases) {
        const std::uint64_t size = c.size ? c.size : c.tail.size();
        const auto repair = RepairTornLine(c.tail, size);
        ASSERT_EQ(repair.has_value(), c.marker.has_value()) << c.what;
        if (!repair) continue;
        EXPECT_EQ(repair->append, *c.marker) << c.what;
        if (!c.keptEnd) {
            EXPECT_EQ(repair->keep, size) << c.what;
            continue;
        }
        ASSERT_LE(repair->keep, size) << c.what;
        const std::string kept = c.tail.substr(0, static_cast<std::size_t>(repair->keep - (size - c.tail.size())));
        EXPECT_EQ(kept, *c.keptEnd) << c.what;
        // The marker is one field: no temperature or humidity column to read.
        EXPECT_EQ(Fields(repair->append).size(), 1u) << c.what;
    }
}

TEST(ExportLines, EveryPointInArrivalOrderAFramesTwoValuesOnOneLine) {
    ScopedZone utc("UTC");
    SeriesData humidity, temperature;
    // t0: a frame; t1: a value line; t2: a frame without temperature;
    // t3: a value line in the same tenth of a second as the frame after it.
    humidity.Append(45.6f, kWhen, 0, true);
    temperature.Append(21.75f, kWhen, 0, true);
    temperature.Append(23.5f, kWhen + 1000, 0);
    humidity.Append(46.0f, kWhen + 2000, 0);
    temperature.Append(24.0f, kWhen + 3000, 0);
    humidity.Append(47.0f, kWhen + 3000, 0, true);
    temperature.Append(22.0f, kWhen + 3000, 0, true);
    std::vector<std::vector<std::string>> lines;
    std::size_t lastDone = 0, total = 0;
    ExportLines(humidity.Take(), temperature.Take(), [&](const std::string& line, std::size_t done, std::size_t all) {
        std::vector<std::string> f = Fields(line);
        f.resize(3);
        lines.push_back(f);
        lastDone = done;
        total = all;
        return true;
    });
    const std::vector<std::vector<std::string>> expected = {
        {"2025-12-11T14:03:07.000+00:00", "21.75", "45.6"},
        {"2025-12-11T14:03:08.000+00:00", "23.5", ""},
        {"2025-12-11T14:03:09.000+00:00", "", "46"},
        {"2025-12-11T14:03:10.000+00:00", "24", ""},
        {"2025-12-11T14:03:10.000+00:00", "22", "47"},
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(lastDone, 7u);
    EXPECT_EQ(total, 7u);
}

// For a spreadsheet: local time without offset (read as a date), the two
// values with the locale's decimal mark, ';' between fields where that mark is
// a comma, so that the mark never splits a value.
TEST(Csv, SpreadsheetLinesFollowTheDecimalMark) {
    ScopedZone rome("Europe/Rome");
    const Reading frame{kWhen, -0.5f, 45.6f, Record("{F00RDD!001 045.60 %RH 000 T +21.75 oC 000 ?")};
    const Reading valueLine{kWhen + 1000, 23.5f, std::nullopt, std::nullopt};
    const struct {
        char decimal;
        const char* header;
        const char* frame;
        const char* valueLine;
    } cases[] = {
        {',', "data_ora;temperatura_C;umidita_RH\r\n", "2025-12-11 15:03:07;-0,5;45,6\r\n", "2025-12-11 15:03:08;23,5;\r\n"},
        {'.', "data_ora,temperatura_C,umidita_RH\r\n", "2025-12-11 15:03:07,-0.5,45.6\r\n", "2025-12-11 15:03:08,23.5,\r\n"},
    };
    for (const auto& c : cases) {
        const CsvStyle style{true, c.decimal};
        EXPECT_EQ(style.Header(), c.header) << c.decimal;
        EXPECT_EQ(style.Line(frame), c.frame) << c.decimal;
        EXPECT_EQ(style.Line(valueLine), c.valueLine) << c.decimal;
    }
    // The program's form is the measurement file's line, whatever the mark.
    EXPECT_EQ((CsvStyle{false, ','}.Line(frame)), CsvLine(frame));
}
