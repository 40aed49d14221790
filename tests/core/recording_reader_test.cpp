// Measurement files read back into the charts' points: ours in every form the
// program writes them, and what else a user may open.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/csv.h"
#include "core/export.h"
#include "core/recording_reader.h"
#include "test_zone.h"

namespace {
constexpr TColor kT = 0x0000FF, kRH = 0xFF0000;

struct Loaded {
    SeriesData t, rh;
    std::size_t lines = 0, skipped = 0, firstSkipped = 0;
    bool header = false;
};

// The file fed in pieces of `piece` bytes (0: whole).
Loaded Read(const std::string& file, std::size_t piece = 0) {
    Loaded l;
    RecordingReader reader(l.t, l.rh, kT, kRH);
    for (std::size_t at = 0; at < file.size(); at += piece == 0 ? file.size() : piece)
        reader.Feed(std::string_view(file).substr(at, piece == 0 ? file.size() : piece));
    reader.Finish();
    l.lines = reader.Lines();
    l.skipped = reader.Skipped();
    l.firstSkipped = reader.FirstSkipped();
    l.header = reader.HasOurHeader();
    return l;
}

const std::string kRecording = CsvHeader() +
                               "2026-12-11T14:03:07+01:00,21.75,45.6,F,0,0R,DD!0,1,45.60 %RH,0,T,21.75 oC ,0,?\r\n"
                               "\"# allarme 2026-12-11T14:03:08+01:00: Temperatura 31 °C sopra il limite di 30 °C\"\r\n"
                               "2026-12-11T14:03:08+01:00,23.5,,,,,,,,,,,,\r\n"
                               "2026-12-11T14:03:09+01:00,22.5,46,F,0,0R,DD!0,1,46.00 %RH,0,T,22.50 oC ,0,?\r\n"
                               "\"# riga interrotta: 2026-12-11T14:03:1\"\r\n"
                               "2026-12-11T14:03:10+01:00,,47.25,,,,,,,,,,,\r\n";
}  // namespace

TEST(RecordingReader, TimesInTheFormatWeWriteAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    for (const Case& c : std::vector<Case>{
             {"1970-01-01T00:00:00Z", 0},
             {"1970-01-01T01:00:00+01:00", 0},
             {"2026-12-11T14:03:07+01:00", 1796994187000},
             {"2026-12-11T08:33:07-04:30", 1796994187000},
             {"2024-02-29T12:00:00Z", 1709208000000},  // a leap day
             {"2026-12-11T14:03:07.312+01:00", 1796994187312},
             {"2026-12-11T14:03:07.007Z", 1796997787007},
             {"2026-12-11T14:03:07.31+01:00", std::nullopt},
             {"2026-12-11T14:03:07.3121+01:00", std::nullopt},
             {"2026-12-11T14:03:07.+01:00", std::nullopt},
             {"2026-12-11T14:03:07.312", std::nullopt},
             {"2026-13-01T00:00:00Z", std::nullopt},
             {"2026-12-11 14:03:07+01:00", std::nullopt},
             {"2026-12-11T14:03:07", std::nullopt},
             {"2026-12-11T14:03:07+0100", std::nullopt},
             {"2026-12-11T14:03:07+01:00x", std::nullopt},
             {"", std::nullopt},
         })
        EXPECT_EQ(ParseIsoTime(c.text), c.ms) << c.text;
    ScopedZone rome("Europe/Rome");
    EXPECT_EQ(ParseIsoTime(IsoLocalTime(1796994187000)), 1796994187000) << "what the recorder writes reads back";
    EXPECT_EQ(ParseIsoTime(IsoLocalTimeMs(1796994187009)), 1796994187009) << "to the millisecond";
    EXPECT_EQ(IsoLocalTimeMs(1796994187009), "2026-12-11T14:03:07.009+01:00");
    EXPECT_EQ(ParseRecordingLine(CsvLine({1796994187312, 21.5f, 45.f, std::nullopt}))->when, 1796994187312);
}

TEST(RecordingReader, ARecordingGivesEveryChartedValueWithItsPairAndNoteLinesAreNoFault) {
    for (std::size_t piece : {0, 1, 7, 64}) {
        const Loaded l = Read(kRecording, piece);
        EXPECT_TRUE(l.header);
        EXPECT_EQ(l.lines, 7u) << piece;
        EXPECT_EQ(l.skipped, 0u) << piece;
        ASSERT_EQ(l.t.Count(), 3u) << piece;
        ASSERT_EQ(l.rh.Count(), 3u) << piece;
        EXPECT_EQ(l.t.Y(1), 23.5f);
        EXPECT_FALSE(l.t.Paired(1)) << "a value line has no humidity";
        EXPECT_TRUE(l.t.Paired(2));
        EXPECT_EQ(l.rh.Y(2), 47.25f);
        EXPECT_EQ(l.t.Time(0), 1796994187000);
        EXPECT_EQ(l.t.Color(0), kT);
    }
}

TEST(RecordingReader, WhatIsNotAMeasurementOfOursIsSkippedAndCounted) {
    const std::string good = "2026-12-11T14:03:07+01:00,21.75,45.6\r\n";
    struct Case {
        const char* name;
        std::string file;
        std::size_t points, skipped, firstSkipped;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", "", 0, 0, 0},
             {"a torn last line", CsvHeader() + good + "2026-12-11T14:03:08+01:00,21.7", 1, 1, 3},
             {"bad lines", CsvHeader() + good + "2026-12-11T14:03:08+01:00,21,7x\r\nciao\r\n" + good, 2, 2, 3},
             {"a comma decimal", good + "2026-12-11T14:03:08+01:00;21,5;45,6\r\n", 1, 1, 2},
             {"a spreadsheet's ';' with a full stop", good + "2026-12-11 14:03:08;21.5;45.6\r\n", 1, 1, 2},
             {"a spreadsheet's time with an offset", good + "2026-12-11 14:03:08+01:00,21.5,45.6\r\n", 1, 1, 2},
             {"not CSV", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 0, 3, 1},
             {"a huge line", good + std::string(100000, 'x') + "\n" + good, 2, 1, 2},
             {"a huge last line", good + std::string(100000, '7'), 1, 1, 2},
             // A value that is not finite is no measurement, in either field.
             {"nan", good + "2026-12-11T14:03:08+01:00,nan,45.6\r\n", 1, 1, 2},
             {"inf", good + "2026-12-11T14:03:08+01:00,21.5,inf\r\n", 1, 1, 2},
             {"-inf", good + "2026-12-11T14:03:08+01:00,-inf,\r\n", 1, 1, 2},
             {"NaN(123)", good + "2026-12-11T14:03:08+01:00,NaN(123),45\r\n", 1, 1, 2},
             {"INFINITY", good + "2026-12-11T14:03:08+01:00,INFINITY,45\r\n", 1, 1, 2},
             {"too big for a float", good + "2026-12-11T14:03:08+01:00,1e39,45\r\n", 1, 1, 2},
             {"a spreadsheet's nan", good + "2026-12-11 14:03:08;nan;45,6\r\n", 1, 1, 2},
         }) {
        for (std::size_t piece : {0, 1000}) {
            const Loaded l = Read(c.file, piece);
            EXPECT_EQ(l.t.Count(), c.points) << c.name;
            EXPECT_EQ(l.skipped, c.skipped) << c.name;
            EXPECT_EQ(l.firstSkipped, c.firstSkipped) << c.name;
        }
    }
}

TEST(RecordingReader, FilesJoinedNewestFirstComeOutInTimeOrder) {
    // "cat misure.csv misure.csv.1": the 13th before the 12th, each in order.
    std::string newer, older;
    for (int i = 0; i < 24; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "2026-12-13T%02d:00:00+01:00,%d.5,40\r\n", i, i);
        newer += line;
        std::snprintf(line, sizeof line, "2026-12-12T%02d:00:00+01:00,%d.25,\r\n", i, i);
        older += line;
    }
    for (std::size_t piece : {0, 7}) {
        Loaded l;
        RecordingReader reader(l.t, l.rh, kT, kRH);
        const std::string file = CsvHeader() + newer + older;
        for (std::size_t at = 0; at < file.size(); at += piece == 0 ? file.size() : piece)
            reader.Feed(std::string_view(file).substr(at, piece == 0 ? file.size() : piece));
        reader.Finish();
        ASSERT_EQ(l.t.Count(), 48u);
        EXPECT_EQ(reader.Reordered(), 1u);
        EXPECT_EQ(reader.FirstTime(), *ParseIsoTime("2026-12-12T00:00:00+01:00"));
        EXPECT_EQ(reader.LastTime(), *ParseIsoTime("2026-12-13T23:00:00+01:00"));
        for (std::size_t i = 1; i < l.t.Count(); ++i) EXPECT_LT(l.t.Time(i - 1), l.t.Time(i)) << i;
        EXPECT_FLOAT_EQ(l.t.Y(0), 0.25f);
        EXPECT_FLOAT_EQ(l.t.Y(24), 0.5f);
        // Pairs stay pairs: the humidity points are the 13th's, paired with its temperatures.
        ASSERT_EQ(l.rh.Count(), 24u);
        EXPECT_FALSE(l.t.Paired(0));
        EXPECT_TRUE(l.t.Paired(24));
        EXPECT_EQ(l.t.Time(*l.t.NthPaired(0)), l.rh.Time(*l.rh.NthPaired(0)));
        // In time order the hours follow each other: no gap anywhere.
        EXPECT_TRUE(l.t.Gaps().empty());
    }
}

// An export read back gives the charts that produced it: the same values,
// times (to the second the file keeps) and pairs.
TEST(RecordingReader, AnExportReadsBackAsTheChartsThatWroteIt) {
    ScopedZone rome("Europe/Rome");
    SeriesData t, rh;
    const ArrivalMs t0 = 1796994187000;
    for (int i = 0; i < 5000; ++i) {
        const bool both = i % 7 != 3;
        const ArrivalMs when = t0 + 1000LL * i + (i > 2000 ? 60000 : 0);  // a minute's gap
        rh.Append(40.0f + static_cast<float>(i % 100) / 8, when, kRH, both);
        if (both) t.Append(20.0f + static_cast<float>(i % 37) / 4, when, kT, true);
    }
    // Both forms of the export; the spreadsheet's with either decimal mark.
    for (const CsvStyle style : {CsvStyle{false, '.'}, CsvStyle{true, '.'}, CsvStyle{true, ','}}) {
        const std::string form = style.spreadsheet ? std::string("spreadsheet ") + style.decimal : "programs";
        std::string file = style.Header();
        ExportLines(rh.Take(), t.Take(), [&](const std::string& line, std::size_t, std::size_t) {
            file += line;
            return true;
        }, {}, style);
        const Loaded l = Read(file, 65536);
        EXPECT_TRUE(l.header) << form;
        EXPECT_EQ(l.skipped, 0u) << form;
        ASSERT_EQ(l.t.Count(), t.Count()) << form;
        ASSERT_EQ(l.rh.Count(), rh.Count()) << form;
        for (std::size_t i = 0; i < t.Count(); ++i) {
            ASSERT_EQ(l.t.Y(i), t.Y(i)) << form << " " << i;
            ASSERT_EQ(l.t.Time(i), t.Time(i)) << form << " " << i;
            ASSERT_EQ(l.t.Paired(i), t.Paired(i)) << form << " " << i;
        }
        for (std::size_t i = 0; i < rh.Count(); ++i) ASSERT_EQ(l.rh.Paired(i), rh.Paired(i)) << form << " " << i;
        EXPECT_EQ(l.rh.Gaps(), std::vector<std::uint32_t>{2001}) << form << ": the minute without answers is a gap";
    }
}

// The spreadsheet form writes local time without an offset. Across both
// changes in Europe/Rome (an hour skipped in March, an hour twice in
// October) every time reads back as written, in order: the second 02:xx of
// October is the later one.
TEST(RecordingReader, SpreadsheetTimesKeepTheirOrderAcrossDaylightSavingChanges) {
    ScopedZone rome("Europe/Rome");
    for (const ArrivalMs midnightUtc : {1774742400000LL, 1792886400000LL}) {
        SeriesData t, rh;
        for (int i = 0; i < 30; ++i) {  // five hours, every ten minutes
            const ArrivalMs when = midnightUtc + 600000LL * i;
            t.Append(20.0f + static_cast<float>(i) / 4, when, kT, true);
            rh.Append(40.0f + static_cast<float>(i) / 4, when, kRH, true);
        }
        std::string file = CsvStyle{true, ','}.Header();
        ExportLines(rh.Take(), t.Take(), [&](const std::string& line, std::size_t, std::size_t) {
            file += line;
            return true;
        }, {}, CsvStyle{true, ','});
        const Loaded l = Read(file, 65536);
        ASSERT_EQ(l.t.Count(), t.Count());
        for (std::size_t i = 0; i < t.Count(); ++i)
            EXPECT_EQ(l.t.Time(i), t.Time(i)) << "row " << i << " of the change after " << midnightUtc;
    }
}
