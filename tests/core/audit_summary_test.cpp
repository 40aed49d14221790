// A recording's trail read back for a report: the instrument and program of
// its first start, the limits it began with in words, and each change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/audit.h"
#include "core/recording_reader.h"

namespace {
// Checks that the notes RecordingStartedNote and LimitsChangedNote write into a recording are read
// back by RecordingReader and summed up by SummaryOfNotes in two texts. The first text describes
// the instrument and program of the first start. The second gives the limits that start began
// with, in words, followed by each change. Notes that do not parse add nothing. The fixture sets
// the Rome zone, with tzset, so note times read back in Rome local time.
class AuditSummaryInRome : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Europe/Rome", 1);
        tzset();
    }
};

// Runs a whole file through a reader, Finish included, and returns only the audit notes it
// gathered; the series it fills are thrown away.
std::vector<std::string> NotesOf(const std::string& file) {
    SeriesData t, rh;
    RecordingReader reader(t, rh, 0, 0);
    reader.Feed(file);
    reader.Finish();
    return reader.AuditNotes();
}

constexpr std::int64_t kWhen = 1765000000000;  // 06/12/2025 06:46:40 in Rome
}  // namespace

TEST_F(AuditSummaryInRome, TheFirstStartAndEachChangeOfTheLimitsReadBackFromTheFile) {
    AuditSource source{"mario", "ostrel-logger 1.1.0", "/dev/serial/by-id/usb-FTDI", "/dev/ttyUSB0", 1000,
                       "T>21~0.3@60s,silence>30"};
    // The file holds a header, a start, a data row, a change one minute later and a second start
    // two minutes later, so three notes come back.
    const std::string file = "data_ora,temperatura_C,umidita_RH\r\n" + RecordingStartedNote(kWhen, source) +
                             "2025-12-06T06:46:41.000+01:00,21.5,45\r\n" +
                             LimitsChangedNote(kWhen + 60000, "T>21~0.3@60s,silence>30", "T>22", "anna \"qa\"") +
                             RecordingStartedNote(kWhen + 120000, source);
    const std::vector<std::string> notes = NotesOf(file);
    ASSERT_EQ(notes.size(), 3u);
    const AuditSummary s = SummaryOfNotes(notes);
    // Only the first start is described, with a remark that the file holds another start. The
    // limits spell out hysteresis and delay, and the new T>22 shows the default 0.5 °C. The change
    // is dated kWhen plus 60 s, and the quotes in the user's name are kept.
    EXPECT_EQ(s.instrument,
              "Registrazione: utente mario, ostrel-logger 1.1.0, porta /dev/serial/by-id/usb-FTDI (/dev/ttyUSB0), una "
              "richiesta ogni 1 s (e un'altra partenza nel file)");
    EXPECT_EQ(s.limits,
              "Limiti (dalla registrazione): T>21 (isteresi 0.3 °C, ritardo 60 s), silenzio oltre 30 s; cambiati il "
              "06/12/2025 06:47:40 da T>21~0.3@60s,silence>30 a T>22 (isteresi 0.5 °C) (utente anna \"qa\")");
}

TEST(AuditSummary, FilesWithoutATrailOrWithBrokenNotesGiveNothingFalse) {
    const struct {
        const char* name;
        std::vector<std::string> notes;
        const char* instrument;
        const char* limits;
    } cases[] = {
        {"no notes", {}, "", ""},
        {"a start without limits", {"registrazione iniziata 2025-12-06T06:46:40+01:00: utente u, x, porta p"},
         "Registrazione: utente u, x, porta p", ""},
        {"a start with no limits", {"registrazione iniziata 2025-12-06T06:46:40+01:00: utente u, x, porta p, limiti nessuno"},
         "Registrazione: utente u, x, porta p", "Limiti (dalla registrazione): nessuno"},
        {"a change that is not one", {"limiti cambiati ieri da a"}, "", ""},
        {"a start cut short", {"registrazione iniziata "}, "", ""},
    };
    // A start with no limits part gives the instrument text but no limits text, whereas "limiti
    // nessuno" gives a limits text saying none; a change or start that does not parse adds
    // nothing.
    for (const auto& c : cases) {
        const AuditSummary s = SummaryOfNotes(c.notes);
        EXPECT_EQ(s.instrument, c.instrument) << c.name;
        EXPECT_EQ(s.limits, c.limits) << c.name;
    }
}
