// Reading measurements back from a recording from a mark on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/backlog.h"
#include "core/csv.h"

namespace {
namespace fs = std::filesystem;

struct Folder {
    Folder() : path(fs::temp_directory_path() / ("ostrel-backlog-" + std::to_string(getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

Reading At(std::int64_t ms, float humidity) {
    Reading r;
    r.when = ms;
    r.temperature = 20.0f;
    r.humidity = humidity;
    return r;
}

constexpr std::int64_t kStart = 1797097800000;  // a whole second

// Humidities of what came back, in order.
std::vector<float> Humidities(const std::vector<RecordingBacklog::Entry>& entries) {
    std::vector<float> h;
    for (const auto& e : entries) h.push_back(*e.reading.humidity);
    return h;
}
}  // namespace

TEST(RecordingMark, GoesToTextAndBackAndRefusesGarbage) {
    const RecordingMark m{1797097800, 3, 123456};
    EXPECT_EQ(ParseMark(MarkText(m)), m);
    EXPECT_EQ(ParseMark("1797097800 0 -1"), (RecordingMark{1797097800, 0, -1}));
    const RecordingMark withFile{1797097800, 3, 123456, 2049, 918273};
    EXPECT_EQ(ParseMark(MarkText(withFile)), withFile) << "the file it is in goes along";
    for (const char* bad : {"", "x", "1 2", "1 2 3 4", "-5 0 0", "1 -1 0", "1 2 -7", "1 9999999 0", "1 2 3x",
                            "1 2 3 4 x", "1 2 3 4 5 6"})
        EXPECT_FALSE(ParseMark(bad).has_value()) << bad;
}

TEST(RecordingLine, OursIsAMeasurementAndNothingElseIs) {
    Reading both = At(kStart, 55.5f);
    const auto parsed = ParseRecordingLine(CsvLine(both));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->when, kStart);
    EXPECT_FLOAT_EQ(*parsed->humidity, 55.5f);
    EXPECT_FLOAT_EQ(*parsed->temperature, 20.0f);
    Reading temperatureOnly;
    temperatureOnly.when = kStart;
    temperatureOnly.temperature = -3.5f;
    const auto one = ParseRecordingLine(CsvLine(temperatureOnly));
    ASSERT_TRUE(one.has_value());
    EXPECT_FALSE(one->humidity.has_value());
    EXPECT_FLOAT_EQ(*one->temperature, -3.5f);
    for (const std::string& other :
         {CsvHeader(), CsvNoteLine("riga interrotta: 2026-12"), TornLineMarker("2026-12-12T17:5"), std::string("2026"),
          std::string("2026-12-12T17:50:00+00:00,abc,50"), std::string("yesterday,20,50")})
        EXPECT_FALSE(ParseRecordingLine(other).has_value()) << other;
}

// A recording with notes, a torn line, two measurements in one second and a
// last line still being written: read from a mark in batches, each batch
// going on from the last one's mark, gives each measurement once.
TEST(RecordingBacklog, ReadsFromTheMarkInBatchesEachMeasurementOnce) {
    Folder folder;
    const std::string path = (folder.path / "log.csv").string();
    {
        std::ofstream out(path);
        out << CsvHeader();
        for (int i = 0; i < 10; ++i) {
            out << CsvLine(At(kStart + i * 1000, 40.0f + i));
            if (i == 4) out << CsvLine(At(kStart + i * 1000 + 500, 44.5f));  // a second with two
            if (i == 6) out << CsvNoteLine("allarme") << TornLineMarker("2026-12-12T17:5");
        }
        out << "2026-12-12T17:50:1";  // being written
    }
    RecordingBacklog backlog(path);
    RecordingMark next;
    // From the second measurement of second 4.
    auto first = backlog.Read({kStart / 1000 + 4, 1, -1}, 3, next);
    EXPECT_TRUE(backlog.Trouble().empty()) << backlog.Trouble();
    EXPECT_EQ(Humidities(first), (std::vector<float>{44.5f, 45, 46}));
    std::vector<float> rest;
    for (int guard = 0; guard < 10; ++guard) {
        const auto batch = backlog.Read(next, 2, next);
        if (batch.empty()) break;
        for (float h : Humidities(batch)) rest.push_back(h);
    }
    EXPECT_EQ(rest, (std::vector<float>{47, 48, 49})) << "the line being written waits";

    // The line finished and another added: reading goes on from the same mark.
    std::ofstream(path, std::ios::app) << "0+00:00,20,50\n" << CsvLine(At(kStart + 11000, 51));
    const auto later = backlog.Read(next, 10, next);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_FLOAT_EQ(*later[1].reading.humidity, 51);
}

// The file replaced under the mark (a rotation): the offset no longer names
// the marked line, and the measurement is looked for from the start; a
// missing file is said.
TEST(RecordingBacklog, AnOffsetThatNoLongerFitsIsDroppedAndAMissingFileSaid) {
    Folder folder;
    const std::string path = (folder.path / "log.csv").string();
    {
        std::ofstream out(path);
        out << CsvHeader();
        for (int i = 0; i < 6; ++i) out << CsvLine(At(kStart + i * 1000, 40.0f + i));
    }
    RecordingBacklog backlog(path);
    RecordingMark next;
    const auto two = backlog.Read({kStart / 1000 + 2, 0, -1}, 2, next);
    ASSERT_EQ(Humidities(two), (std::vector<float>{42, 43}));
    EXPECT_GT(next.offset, 0);
    {
        // Older lines first now: the offset lands on a line before the mark.
        std::ofstream out(path, std::ios::trunc);
        out << CsvHeader();
        for (int i = -20; i < 6; ++i) out << CsvLine(At(kStart + i * 1000, 40.0f + i));
    }
    EXPECT_EQ(Humidities(backlog.Read(next, 10, next)), (std::vector<float>{44, 45}));

    RecordingBacklog missing((folder.path / "gone.csv").string());
    EXPECT_TRUE(missing.Read({1, 0, -1}, 10, next).empty());
    EXPECT_NE(missing.Trouble().find("gone.csv"), std::string::npos) << missing.Trouble();
}

// The clock set back an hour while measurements waited: the lines after the
// step hold earlier times than those before, and times that the file already
// held an hour before. Read in batches from a mark before the step or after
// it, each comes once, in the recording's order, from the marked line (the
// newest of its time), and the reading ends at the file's end (by position,
// never by time).
TEST(RecordingBacklog, AClockSetBackIsReadByPositionEachMeasurementOnce) {
    Folder folder;
    const std::string path = (folder.path / "log.csv").string();
    constexpr std::int64_t kHour = 3600 * 1000;
    {
        std::ofstream out(path);
        out << CsvHeader();
        for (int j = 0; j < 6; ++j) out << CsvLine(At(kStart - kHour + 3000 + j * 500, 30.0f + j));  // an hour ago
        for (int i = 0; i < 12; ++i) out << CsvLine(At(kStart + i * 500 - (i >= 6 ? kHour : 0), 40.0f + i));
    }
    struct Case {
        const char* name;
        RecordingMark mark;
        std::vector<float> expected;
    };
    const std::vector<Case> cases{
        {"marked before the step", {kStart / 1000 + 1, 0, -1}, {42, 43, 44, 45, 46, 47, 48, 49, 50, 51}},
        {"marked after it", {(kStart - kHour) / 1000 + 4, 0, -1}, {48, 49, 50, 51}},
    };
    for (const Case& c : cases) {
        RecordingBacklog backlog(path);
        RecordingMark next = c.mark;
        std::vector<float> read;
        int batches = 0;
        for (; batches < 50; ++batches) {
            const auto batch = backlog.Read(next, 3, next);
            EXPECT_TRUE(backlog.Skipped().empty()) << c.name << ": " << backlog.Skipped();
            if (batch.empty()) break;
            for (float h : Humidities(batch)) read.push_back(h);
        }
        EXPECT_EQ(read, c.expected) << c.name;
        EXPECT_LT(batches, 50) << c.name << ": the reading never came to an end";
    }
}

// The recording rotated while measurements waited in it, in each way
// logrotate does it, once or twice: what waits comes out once each, oldest
// first, from the moved file, the files rotated after it and the file at the
// path; or from the copy of a file emptied in place. A rotated file that is
// compressed is not read, and what it held is said.
TEST(RecordingBacklog, ARotatedRecordingIsFollowedByItsFileNotItsName) {
    Folder folder;
    const std::string path = (folder.path / "log.csv").string();
    const auto write = [&](const std::string& file, int from, int to) {
        std::ofstream out(file, std::ios::app);
        for (int i = from; i < to; ++i) out << CsvLine(At(kStart + i * 1000, 40.0f + i));
    };
    // Files written in one tick of the file system's clock share their time:
    // each step is given a later one, as an hour between rotations would.
    int tick = 0;
    const auto touch = [&](const std::string& file) {
        fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(++tick));
    };
    const auto moveAway = [&](const std::string& to) {
        touch(path);
        fs::rename(path, to);
        std::ofstream(path) << CsvHeader();
    };
    const auto copyTruncate = [&](const std::string& to) {
        fs::copy_file(path, to, fs::copy_options::overwrite_existing);
        touch(to);
        fs::resize_file(path, 0);
        std::ofstream(path, std::ios::app) << CsvHeader();
    };
    const auto compress = [&](const std::string& file) {
        fs::remove(file);
        std::ofstream(file + ".gz") << "\x1f\x8b\x08" << std::string(40, 'z');
    };
    const std::vector<float> all{43, 44, 45, 46, 47, 48, 49};
    struct Case {
        const char* name;
        bool markRead;  // the mark was moved on by a read (its offset known) before rotating
        std::function<void()> rotate;
        std::vector<float> expected;
        bool said;
    };
    const std::string one = path + ".1", two = path + ".2";
    const std::vector<Case> cases{
        {"moved", true, [&] { write(path, 5, 7); moveAway(one); write(one, 7, 8); write(path, 8, 10); }, all, false},
        {"moved twice", true,
         [&] {
             write(path, 5, 7);
             moveAway(one);
             write(path, 7, 9);
             fs::rename(one, two);
             moveAway(one);
             write(path, 9, 10);
         },
         all, false},
        {"copied and emptied", true, [&] { write(path, 5, 7); copyTruncate(one); write(path, 7, 10); }, all, false},
        {"copied and emptied, mark not read yet", false,
         [&] { write(path, 5, 7); copyTruncate(one); write(path, 7, 10); }, all, false},
        {"copied and emptied twice", true,
         [&] {
             write(path, 5, 7);
             copyTruncate(one);
             write(path, 7, 9);
             fs::rename(one, two);
             copyTruncate(one);
             write(path, 9, 10);
         },
         all, false},
        {"moved and compressed", true,
         [&] {
             write(path, 5, 7);
             moveAway(one);
             compress(one);
             write(path, 7, 10);
         },
         {47, 48, 49}, true},
        {"moved twice, the older compressed", true,
         [&] {
             write(path, 5, 7);
             moveAway(one);
             write(path, 7, 9);
             fs::rename(one, two);
             compress(two);
             moveAway(one);
             write(path, 9, 10);
         },
         {47, 48, 49}, true},
        {"copied, emptied and compressed", true,
         [&] {
             write(path, 5, 7);
             copyTruncate(one);
             compress(one);
             write(path, 7, 10);
         },
         {47, 48, 49}, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder.path);
        fs::create_directories(folder.path);
        std::ofstream(path) << CsvHeader();
        write(path, 0, 5);
        RecordingBacklog backlog(path);
        RecordingMark next;
        const auto [device, inode] = RecordingBacklog::FileOf(path);
        if (c.markRead) {
            ASSERT_EQ(Humidities(backlog.Read({kStart / 1000 + 1, 0, -1, device, inode}, 2, next)),
                      (std::vector<float>{41, 42}));
            EXPECT_EQ(next.inode, inode);
        } else {
            next = {kStart / 1000 + 3, 0, -1, device, inode};
        }
        c.rotate();
        std::vector<float> rest;
        bool said = false;
        for (int guard = 0; guard < 20; ++guard) {
            const auto batch = backlog.Read(next, 2, next);
            if (!backlog.Skipped().empty()) {
                EXPECT_TRUE(c.said) << c.name << ": " << backlog.Skipped();
                said = true;
            }
            if (batch.empty()) break;
            for (float h : Humidities(batch)) rest.push_back(h);
        }
        EXPECT_EQ(rest, c.expected) << c.name;
        EXPECT_EQ(said, c.said) << c.name;
    }
}
