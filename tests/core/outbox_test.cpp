// What waits for a consumer that is away: the mark left in the state folder
// by the last run, in every state a disk or a hand can leave it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/csv.h"
#include "core/outbox.h"

namespace {
namespace fs = std::filesystem;
constexpr std::int64_t kStart = 1797097800000;  // a whole second

Reading At(std::int64_t ms, float humidity) {
    Reading r;
    r.when = ms;
    r.temperature = 20.0f;
    r.humidity = humidity;
    return r;
}
}  // namespace

TEST(Outbox, AMarkThatCannotBeReadIsSaidAndTheRecordingIsReadAgainFromItsStart) {
    const fs::path dir = fs::temp_directory_path() / ("ostrel-outbox-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string recording = (dir / "log.csv").string(), mark = (dir / "node.mark").string();
    {
        std::ofstream out(recording);
        out << CsvHeader();
        for (int i = 0; i < 6; ++i) out << CsvLine(At(kStart + i * 1000 + 250, 40.0f + i));
    }
    enum class Left { Nothing, Folder, Huge, Garbage, Mark };
    const struct {
        const char* what;
        Left left;
        const char* said;          // "" for nothing
        std::vector<float> first;  // what goes out first, from the recording
    } cases[] = {
        {"no mark: nothing waits", Left::Nothing, "", {}},
        {"a folder in its place", Left::Folder, "is read again from its start", {40, 41, 42, 43, 44, 45}},
        {"a 1 GB sparse file", Left::Huge, "is read again from its start", {40, 41, 42, 43, 44, 45}},
        {"text that is no mark", Left::Garbage, "holds no mark", {}},
        {"a mark at the fourth line", Left::Mark, "wait in the recording", {43, 44, 45}},
    };
    for (const auto& c : cases) {
        fs::remove_all(mark);
        switch (c.left) {
        case Left::Nothing: break;
        case Left::Folder: fs::create_directory(mark); break;
        case Left::Huge: {
            const int fd = open(mark.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_EQ(ftruncate(fd, 1LL << 30), 0);
            close(fd);
            break;
        }
        case Left::Garbage: std::ofstream(mark) << "what is this\n"; break;
        case Left::Mark: std::ofstream(mark) << MarkText({kStart / 1000 + 3, 0, -1}); break;
        }
        std::vector<std::string> said;
        Outbox::Options options;
        options.recording = recording;
        options.markFile = mark;
        options.consumer = "the broker";
        Outbox outbox(options, std::make_shared<SequenceStore>("", 1), [&](const std::string& l) { said.push_back(l); },
                      [] { return true; });
        outbox.Resume();
        std::string all;
        for (const std::string& l : said) all += l + "\n";
        if (*c.said == '\0') {
            EXPECT_TRUE(said.empty()) << c.what << ": " << all;
        } else {
            EXPECT_EQ(said.size(), 1u) << c.what << ": " << all;
            EXPECT_NE(all.find(c.said), std::string::npos) << c.what << ": " << all;
        }
        EXPECT_EQ(outbox.Backfilling(), !c.first.empty()) << c.what;
        outbox.Fill(0);
        std::vector<float> first;
        for (const Outbox::Item& item : outbox.Items()) first.push_back(*item.reading.humidity);
        EXPECT_EQ(first, c.first) << c.what;
        for (const Outbox::Item& item : outbox.Items())
            EXPECT_EQ(item.reading.when % 1000, 250) << c.what << ": the recording's own milliseconds";
    }
    fs::remove_all(dir);
}
