// The recorder on real files: a header for a new file, one line per write,
// a second run appending, a torn end made whole, another program's file left
// alone, and trouble reported once and outlived.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "components/recorder.h"
#include "serial/link_support.h"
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

TEST_F(Recording, ATornEndIsMadeWholeBeforeMoreGoesIn) {
    std::ofstream(file, std::ios::binary) << kHeader << "1,2\r\n3,";
    auto r = Make();
    r->Start(file);
    r->Append("5,6\r\n");
    EXPECT_EQ(ReadFile(file), kHeader + "1,2\r\n3,\r\n5,6\r\n");  // "3," has both fields
}

TEST_F(Recording, AFileAnotherProgramRecordsIntoIsLeftAloneAndSaidOnce) {
    const int other = open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(write(other, "theirs\n", 7), 7);
    auto r = Make();
    r->Start(file);
    EXPECT_FALSE(r->Recording());
    r->Append("1,2\r\n");
    PumpEvents(2500);  // and no retry writes it later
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
    PumpEvents(2500);  // retries fail meanwhile
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_NE(troubles[0].find(later), std::string::npos);
    EXPECT_EQ(r->PendingLines(), 5u);

    std::filesystem::create_directory(dir / "not-yet");
    ASSERT_TRUE(PumpUntil([&] { return r->PendingLines() == 0; }, 5000)) << "recording did not resume";
    r->Append("5,x\r\n");
    EXPECT_EQ(ReadFile(later), kHeader + "0,x\r\n1,x\r\n2,x\r\n3,x\r\n4,x\r\n5,x\r\n");
    EXPECT_EQ(troubles.size(), 1u);
}

TEST_F(Recording, StoppingLetsAnotherProgramHaveTheFile) {
    auto r = Make();
    r->Start(file);
    r->Stop();
    EXPECT_FALSE(r->Recording());
    // Our lock goes with the syncing thread's copy of the descriptor.
    const int other = open(file.c_str(), O_RDWR);
    EXPECT_TRUE(PumpUntil([&] { return flock(other, LOCK_EX | LOCK_NB) == 0; }, 5000));
    close(other);
}
