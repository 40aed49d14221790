// The recorder on real files: a header for a new file, one line per write,
// a second run appending, a torn end set aside, another program's file left
// alone, trouble reported once and outlived with no line lost or doubled, a
// file moved away or deleted, and paths that are no place for a recording.
#include <QTest>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/error_text.h"
#include "io/recorder.h"
#include "serial/link_support.h"
#include "support/file_size_limit.h"
#include "support/modal.h"

namespace {
const std::string kHeader = "a,b\r\n";

class Recording : public ::testing::Test {
protected:
    std::unique_ptr<TRecorder> Make() {
        auto r = std::make_unique<TRecorder>(nullptr, kHeader);
        r->OnTrouble = [this](TObject*, const std::string& message) { troubles.push_back(message); };
        return r;
    }
    TempDir dir;
    const std::string file = dir / "log.csv";
    std::vector<std::string> troubles;
};
}  // namespace

TEST_F(Recording, ANewFileGetsTheHeaderThenEachLineAtOnceAndASecondRunAppends) {
    {
        auto r = Make();
        r->Start(file);
        EXPECT_TRUE(r->Recording());
        EXPECT_EQ(ReadFile(file), kHeader);
        r->Append("1,2\r\n");
        EXPECT_EQ(ReadFile(file), kHeader + "1,2\r\n") << "the line waited";
    }
    auto again = Make();
    again->Start(file);
    again->Append("3,4\r\n");
    EXPECT_EQ(ReadFile(file), kHeader + "1,2\r\n3,4\r\n");
    EXPECT_TRUE(troubles.empty());
}

TEST_F(Recording, ATornEndIsSetAsideBeforeMoreGoesIn) {
    std::ofstream(file, std::ios::binary) << kHeader << "1,2\r\n3,4";
    auto r = Make();
    r->Start(file);
    r->Append("5,6\r\n");
    // "3,4" may be cut from "3,45": kept as a marker, never as a row.
    EXPECT_EQ(ReadFile(file), kHeader + "1,2\r\n\"# riga interrotta: 3,4\"\r\n5,6\r\n");
}

TEST_F(Recording, AFileAnotherProgramRecordsIntoIsLeftAloneAndSaidOnce) {
    const int other = open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(write(other, "theirs\n", 7), 7);
    auto r = Make();
    r->Start(file);
    EXPECT_FALSE(r->Recording());
    r->Append("1,2\r\n");
    EXPECT_FALSE(r->RetryDue()) << "a retry would write it later";
    EXPECT_EQ(ReadFile(file), "theirs\n");
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_NE(troubles[0].find(file), std::string::npos);
    close(other);
}

TEST_F(Recording, TroubleIsSaidOnceAndRecordingResumesWhenTheFileCanBeWritten) {
    const std::string later = dir / "not-yet/log.csv";
    auto r = Make();
    r->Start(later);
    EXPECT_TRUE(r->Recording());
    for (int i = 0; i < 5; ++i) r->Append(std::to_string(i) + ",x\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->Retries() >= 2; }, 5000)) << "no retries";
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_NE(troubles[0].find(later), std::string::npos);
    EXPECT_EQ(r->PendingLines(), 5u);

    std::filesystem::create_directory(dir / "not-yet");
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->PendingLines() == 0; }, 5000)) << "recording did not resume";
    r->Append("5,x\r\n");
    EXPECT_EQ(ReadFile(later), kHeader + "0,x\r\n1,x\r\n2,x\r\n3,x\r\n4,x\r\n5,x\r\n");
    EXPECT_EQ(troubles.size(), 1u);
}

TEST_F(Recording, StoppingLetsAnotherProgramHaveTheFile) {
    auto r = Make();
    r->Start(file);
    r->Stop();
    EXPECT_FALSE(r->Recording());
    // Our lock goes with our descriptor, at once.
    const int other = open(file.c_str(), O_RDWR);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

namespace {
std::string Numbered(int i) { return std::to_string(i) + ",measurement\r\n"; }
}  // namespace

// Lines that come while the file cannot grow wait, then go out in order,
// each once: none lost, none doubled, no part of one left behind.
TEST_F(Recording, AWriteFailureIsOutlivedWithEveryLineOnceInOrder) {
    auto r = Make();
    r->Start(file);
    std::string expected = kHeader;
    for (int i = 0; i < 3; ++i) {
        r->Append(Numbered(i));
        expected += Numbered(i);
    }
    {
        // Room for half a line more: the next write is cut short, the ones after fail.
        FileSizeLimit limit(expected.size() + Numbered(3).size() / 2);
        for (int i = 3; i < 10; ++i) {
            r->Append(Numbered(i));
            expected += Numbered(i);
            QTest::qWait(150);
        }
        EXPECT_TRUE(r->Recording());
        EXPECT_EQ(r->State(), TRecorder::TState::Retrying);
        EXPECT_GT(r->PendingLines(), 0u);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->PendingLines() == 0; }, 5000)) << "recording did not resume";
    EXPECT_EQ(r->State(), TRecorder::TState::Open) << "our own descriptors never keep us out";
    r->Append(Numbered(10));
    expected += Numbered(10);
    EXPECT_EQ(ReadFile(file), expected);
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_NE(troubles[0].find(file), std::string::npos);
}

// Stopping while lines wait: what the file can take now is written, the rest
// is counted, never dropped without a word.
TEST_F(Recording, StoppingWritesWhatItCanAndCountsWhatNeverWasWritten) {
    for (const bool roomAtStop : {false, true}) {
        SCOPED_TRACE(roomAtStop ? "room again at the stop" : "still no room at the stop");
        std::filesystem::remove(file);
        auto r = Make();
        r->Start(file);
        std::string written = kHeader;
        r->Append(Numbered(0));
        written += Numbered(0);
        std::size_t lost = 0;
        {
            FileSizeLimit limit(written.size());
            for (int i = 1; i <= 4; ++i) r->Append(Numbered(i));
            ASSERT_EQ(r->PendingLines(), 4u);
            if (!roomAtStop) lost = r->Stop();
        }
        if (roomAtStop) {
            lost = r->Stop();  // before the retry's second: the stop itself writes them
            for (int i = 1; i <= 4; ++i) written += Numbered(i);
        }
        EXPECT_EQ(lost, roomAtStop ? 0u : 4u);
        EXPECT_EQ(ReadFile(file), written);
        EXPECT_EQ(r->State(), TRecorder::TState::Closed);
    }
}

// A write cut short by the file's size limit says so (EFBIG), not "no space";
// the log's line is English and names the file.
TEST_F(Recording, AShortWriteSaysItsRealCauseAndTheLogLineIsEnglish) {
    auto r = Make();
    std::vector<std::string> lines;
    r->OnTroubleLine = [&](TObject*, const std::string& line) { lines.push_back(line); };
    r->Start(file);
    {
        FileSizeLimit limit(kHeader.size() + Numbered(0).size() / 2);
        r->Append(Numbered(0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !troubles.empty() && !lines.empty(); }, 5000));
    }
    EXPECT_NE(troubles[0].find(ErrorText(EFBIG)), std::string::npos) << troubles[0];
    EXPECT_EQ(troubles[0].find(ErrorText(ENOSPC)), std::string::npos) << troubles[0];
    EXPECT_EQ(lines[0].rfind("cannot write " + file + ": ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("Impossibile"), std::string::npos) << lines[0];
    r->Stop();
}

TEST_F(Recording, StopThenStartAtOnceRecordsAgain) {
    auto r = Make();
    for (int round = 0; round < 5; ++round) {
        r->Start(file);
        ASSERT_EQ(r->State(), TRecorder::TState::Open) << round;
        r->Append(Numbered(round));
        r->Stop();
    }
    EXPECT_EQ(ReadFile(file), kHeader + Numbered(0) + Numbered(1) + Numbered(2) + Numbered(3) + Numbered(4));
    EXPECT_TRUE(troubles.empty());
}

// Log rotation moves the file away (or deletes it): the next line starts a
// new file at the path, with its header; nothing goes into the old one.
TEST_F(Recording, AFileMovedOrDeletedStartsAgainAtThePath) {
    for (const bool deleted : {false, true}) {
        auto r = Make();
        r->Start(file);
        r->Append(Numbered(1));
        if (deleted)
            std::filesystem::remove(file);
        else
            std::filesystem::rename(file, file + ".1");
        r->Append(Numbered(2));
        EXPECT_EQ(ReadFile(file), kHeader + Numbered(2)) << "deleted=" << deleted;
        if (!deleted) {
            EXPECT_EQ(ReadFile(file + ".1"), kHeader + Numbered(1));
        }
        r->Stop();
        std::filesystem::remove(file);
    }
    EXPECT_TRUE(troubles.empty());
}

TEST_F(Recording, ADeletedFolderIsSaidOnceAndLinesWait) {
    const std::filesystem::path folder = dir / "sub";
    std::filesystem::create_directory(folder);
    auto r = Make();
    r->Start(folder / "log.csv");
    r->Append(Numbered(1));
    std::filesystem::remove_all(folder);
    r->Append(Numbered(2));
    r->Append(Numbered(3));
    EXPECT_EQ(troubles.size(), 1u);
    EXPECT_EQ(r->PendingLines(), 2u);
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->PendingLines() == 0; }, 5000));
    EXPECT_EQ(ReadFile(folder / "log.csv"), kHeader + Numbered(2) + Numbered(3));
}

// A FIFO would block the first write that finds its buffer full, and with it
// the window; a terminal is no file either.
TEST_F(Recording, OnlyARegularFileIsWritten) {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/null")}) {
        troubles.clear();
        auto r = Make();
        r->Start(path);
        for (int i = 0; i < 2000; ++i) r->Append(Numbered(i));  // more than a pipe holds
        EXPECT_NE(r->State(), TRecorder::TState::Open) << path;
        ASSERT_EQ(troubles.size(), 1u) << path;
        EXPECT_NE(troubles[0].find("non è un file normale"), std::string::npos) << troubles[0];
    }
}

// A link that the user made is followed; one that another user left at the
// path is not (as root, it could point into anybody's file).
TEST_F(Recording, ALinkIsFollowedOnlyWhenTheUserMadeIt) {
    const std::string target = dir / "target.csv", link = dir / "link.csv";
    std::filesystem::create_symlink(target, link);
    {
        auto r = Make();
        r->Start(link);
        r->Append(Numbered(1));
        EXPECT_EQ(ReadFile(target), kHeader + Numbered(1));
    }
    if (geteuid() != 0) GTEST_SKIP() << "a link owned by another user needs root to make";
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    auto r = Make();
    r->Start(link);
    r->Append(Numbered(2));
    EXPECT_EQ(ReadFile(target), kHeader + Numbered(1));
    ASSERT_EQ(troubles.size(), 1u);
    // And as root, a file that belongs to another user is not written either.
    troubles.clear();
    std::filesystem::remove(link);
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    r->Start(target);
    r->Append(Numbered(3));
    EXPECT_EQ(ReadFile(target), kHeader + Numbered(1));
    EXPECT_EQ(troubles.size(), 1u);
}

namespace {
// The recorder's syncing thread, found by its name among this program's.
struct SyncThread {
    std::string dir;
    SyncThread() {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            if (ReadFile(task.path() / "comm") == "ostrel-sync\n") dir = task.path();
    }
    // Times it went to sleep of its own accord: waits and disk syncs.
    long Sleeps() const {
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
        return -1;
    }
    bool Asleep() const {
        const std::string stat = ReadFile(dir + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && stat.compare(close + 2, 1, "S") == 0;
    }
};
}  // namespace

// Lines that follow a sync share the next one at the gap's end, a note goes at once, closing syncs
// the rest; a file with nothing new costs the thread no wake-up at all.
TEST_F(Recording, LinesShareASyncANoteGoesAtOnceAndNothingWrittenCostsNoWakeUp) {
    using namespace std::chrono_literals;
    auto r = Make();
    SyncThread sync;
    ASSERT_FALSE(sync.dir.empty()) << "no thread named ostrel-sync";
    r->Start(file);
    r->Append(Numbered(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->AllOnDisk(); }, 10000)) << "a line never reached the disk";
    r->SetSyncGap(1h);  // from now on only a note or the close may sync
    const std::size_t first = r->Syncs();

    for (int i = 2; i <= 50; ++i) r->Append(Numbered(i));
    EXPECT_FALSE(r->AllOnDisk()) << "lines within the gap were synced on their own";
    r->Append("# nota\r\n", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->AllOnDisk(); }, 5000)) << "a note waited for the gap";
    EXPECT_EQ(r->Syncs(), first + 1) << "49 lines and a note, one sync";

    r->Append(Numbered(51));
    r->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->AllOnDisk(); }, 5000)) << "the close left a line off the disk";
    EXPECT_EQ(r->Syncs(), first + 2);

    // A short gap: a line on its own reaches the disk at the gap's end, then
    // the thread sleeps until something is written.
    r->SetSyncGap(200ms);
    r->Start(file);
    r->Append(Numbered(52));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->AllOnDisk(); }, 5000));
    r->Append(Numbered(53));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->AllOnDisk(); }, 5000)) << "a line waited past the gap";
    // Absence is waited for in time: past the gap's end, then five gaps more.
    QTest::qWait(600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync.Asleep(); }, 5000));
    const long settled = sync.Sleeps();
    QTest::qWait(1000);
    EXPECT_EQ(sync.Sleeps(), settled) << "woke while nothing was written";
    r->Append(Numbered(54));
    EXPECT_TRUE(QTest::qWaitFor([&] { return r->AllOnDisk(); }, 5000)) << "a line after a quiet spell waited";
    EXPECT_GT(sync.Sleeps(), settled);
    std::string all = kHeader;
    for (int i = 1; i <= 54; ++i) all += Numbered(i) + (i == 50 ? "# nota\r\n" : "");
    EXPECT_EQ(ReadFile(file), all);
}
