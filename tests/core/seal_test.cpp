// Seals of a recording: any edit of a sealed line shows at the next seal,
// a seal signed with another key does not pass, lines after the last seal
// are never taken for sealed, and a file without seals says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/csv.h"
#include "core/seal.h"

namespace {
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l;
    return text;
}

std::string Row(int i) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "2026-12-16T10:%02d:%02d.000+01:00,21.%02d,45.6,0,,,,,,,,,,\r\n", i / 60 % 60, i % 60, i % 100);
    return line;
}

// A recording as the recorder writes it: the header, `rows` measurements, a
// seal after every `every` of them and one at the end.
std::string Sealed(const TSealKey& key, int rows, int every) {
    TSealChain chain;
    std::string file;
    const auto add = [&](const std::string& line) {
        file += line;
        chain.Line(line);
    };
    add(CsvHeader());
    for (int i = 0; i < rows; ++i) {
        add(Row(i));
        if ((i + 1) % every == 0 || i + 1 == rows) add(SealLine(chain, key, 1765875600000 + i * 1000));
    }
    return file;
}

TSealVerifier Verify(const std::string& text, std::shared_ptr<const TSealKey> key, bool stillWritten = false) {
    TSealVerifier verifier(std::move(key));
    std::uint64_t offset = 0;
    for (const auto& line : SplitLines(text)) {
        verifier.Line(line, offset);
        offset += line.size();
    }
    verifier.Finish(stillWritten);
    return verifier;
}

class SealTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-seal-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::string error;
        key_ = TSealKey::LoadOrCreate(dir_ + "/keys/seal.key", error);
        ASSERT_TRUE(key_) << error;
        other_ = TSealKey::LoadOrCreate(dir_ + "/other/seal.key", error);
        ASSERT_TRUE(other_) << error;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
    std::shared_ptr<const TSealKey> key_, other_;
};
}  // namespace

TEST_F(SealTest, EveryEditShowsAtTheSealAfterIt) {
    // 30 rows, a seal after every 10: line 1 the header, 2–11 rows, 12 a seal (of 1–11),
    // 13–22 rows, 23 a seal, 24–33 rows, 34 a seal.
    const std::string file = Sealed(*key_, 30, 10);
    using Lines = std::vector<std::string>;
    const struct {
        const char* name;
        std::function<void(Lines&)> edit;
        TSealVerifier::TVerdict verdict;
        std::uint64_t first, last;  // of the first bad stretch
    } cases[] = {
        {"intact", [](Lines&) {}, TSealVerifier::TVerdict::Intact, 0, 0},
        {"one digit changed", [](Lines& l) { l[15][30] = l[15][30] == '5' ? '6' : '5'; },
         TSealVerifier::TVerdict::Altered, 13, 22},
        {"a row removed", [](Lines& l) { l.erase(l.begin() + 4); }, TSealVerifier::TVerdict::Altered, 1, 10},
        {"two rows swapped", [](Lines& l) { std::swap(l[25], l[26]); }, TSealVerifier::TVerdict::Altered, 24, 33},
        {"a row put in", [](Lines& l) { l.insert(l.begin() + 14, Row(99)); }, TSealVerifier::TVerdict::Altered, 13, 23},
        {"a seal removed", [](Lines& l) { l.erase(l.begin() + 11); }, TSealVerifier::TVerdict::Altered, 1, 21},
        {"a block moved after another",
         [](Lines& l) { std::rotate(l.begin() + 12, l.begin() + 23, l.begin() + 34); },
         TSealVerifier::TVerdict::Altered, 13, 22},
        {"cut at the end", [](Lines& l) { l.resize(28); }, TSealVerifier::TVerdict::NotSealed, 24, 28},
        {"cut inside the last seal", [](Lines& l) { l.back().resize(40); }, TSealVerifier::TVerdict::NotSealed, 24, 34},
        {"a row added after the last seal", [](Lines& l) { l.push_back(Row(40)); },
         TSealVerifier::TVerdict::NotSealed, 35, 35},
    };
    for (const auto& c : cases) {
        Lines lines = SplitLines(file);
        c.edit(lines);
        const auto v = Verify(Join(lines), key_);
        EXPECT_EQ(v.Verdict(), c.verdict) << c.name;
        if (c.verdict == TSealVerifier::TVerdict::Intact) {
            EXPECT_EQ(v.Seals(), 3u) << c.name;
            EXPECT_EQ(v.SealedTo(), 34u) << c.name;
            EXPECT_TRUE(v.Problems().empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(v.Problems().empty()) << c.name;
        EXPECT_EQ(v.Problems()[0].first, c.first) << c.name << ": " << v.Problems()[0].why;
        EXPECT_EQ(v.Problems()[0].last, c.last) << c.name << ": " << v.Problems()[0].why;
    }
}

TEST_F(SealTest, TheBadStretchNamesItsFirstMeasurementsTime) {
    auto lines = SplitLines(Sealed(*key_, 30, 10));
    lines[15][30] = lines[15][30] == '5' ? '6' : '5';
    const auto v = Verify(Join(lines), key_);
    ASSERT_EQ(v.Problems().size(), 1u);
    EXPECT_EQ(v.Problems()[0].time, "2026-12-16T10:00:10.000+01:00");
    EXPECT_NE(v.Problems()[0].why.find("lines 13–22"), std::string::npos) << v.Problems()[0].why;
    EXPECT_NE(v.Problems()[0].why.find("seal at line 23"), std::string::npos) << v.Problems()[0].why;
    EXPECT_NE(v.Problems()[0].perche.find("righe 13–22"), std::string::npos) << v.Problems()[0].perche;
}

TEST_F(SealTest, ASealForgedWithAnotherKeyDoesNotPass) {
    // The editor changes a row, works the chain out again and signs it: all
    // that is missing is the key.
    auto lines = SplitLines(Sealed(*key_, 20, 10));
    lines[14][30] = lines[14][30] == '5' ? '6' : '5';
    TSealChain chain;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (ParseSealLine(lines[i])) {
            if (i >= 12) lines[i] = SealLine(chain, *other_, 1765875600000);
            else chain.Value();  // the chain goes on from each seal, as the recorder's does
        }
        chain.Line(lines[i]);
    }
    for (const auto& key : {key_, std::shared_ptr<const TSealKey>()}) {
        // With no key given, the file's first seal names it, and the forged one differs.
        const auto v = Verify(Join(lines), key);
        EXPECT_EQ(v.Verdict(), TSealVerifier::TVerdict::Altered);
        ASSERT_FALSE(v.Problems().empty());
        EXPECT_EQ(v.Problems()[0].first, 13u);
        EXPECT_NE(v.Problems()[0].why.find("not signed by the key " + key_->Public()), std::string::npos)
            << v.Problems()[0].why;
        EXPECT_EQ(v.Seals(), 1u);
    }
    // A whole file sealed by another key passes only with that key, and says where the key came from.
    const std::string foreign = Sealed(*other_, 20, 10);
    EXPECT_EQ(Verify(foreign, key_).Verdict(), TSealVerifier::TVerdict::Altered);
    const auto own = Verify(foreign, nullptr);
    EXPECT_EQ(own.Verdict(), TSealVerifier::TVerdict::Intact);
    EXPECT_TRUE(own.KeyFromFile());
    EXPECT_EQ(own.Key(), other_->Public());
}

TEST_F(SealTest, LinesWithoutASealAreSaid) {
    // A file of an older version: no seal anywhere.
    std::string old = CsvHeader();
    for (int i = 0; i < 5; ++i) old += Row(i);
    const auto v = Verify(old, key_);
    EXPECT_EQ(v.Verdict(), TSealVerifier::TVerdict::NotSealed);
    ASSERT_EQ(v.Problems().size(), 1u);
    EXPECT_NE(v.Problems()[0].why.find("no seal in the file"), std::string::npos) << v.Problems()[0].why;

    // Still being written: lines after the last seal wait for theirs.
    const auto live = Verify(Sealed(*key_, 20, 10) + Row(30) + Row(31), key_, true);
    EXPECT_EQ(live.Verdict(), TSealVerifier::TVerdict::Intact);
    EXPECT_EQ(live.Waiting(), 2u);

    // A crash left lines without their seal, then the file was written again
    // with a chain of its own: the stretch is said, the rest verifies.
    std::string crashed = Sealed(*key_, 10, 10) + Row(20) + Row(21);
    TSealChain chain;
    const auto add = [&](const std::string& line) {
        crashed += line;
        chain.Line(line);
    };
    add(ChainOpeningLine(crashed.size(), *key_));
    add(Row(22));
    add(SealLine(chain, *key_, 1765875700000));
    const auto after = Verify(crashed, key_);
    EXPECT_EQ(after.Verdict(), TSealVerifier::TVerdict::NotSealed);
    ASSERT_EQ(after.Problems().size(), 1u);
    EXPECT_EQ(after.Problems()[0].first, 13u);
    EXPECT_EQ(after.Problems()[0].last, 14u);
    EXPECT_EQ(after.Seals(), 2u);

    // Bytes taken out before the chain's opening make its offset false.
    auto lines = SplitLines(crashed);
    lines.erase(lines.begin() + 12);
    const auto cut = Verify(Join(lines), key_);
    EXPECT_EQ(cut.Verdict(), TSealVerifier::TVerdict::Altered);
    ASSERT_EQ(cut.Problems().size(), 2u);
    EXPECT_TRUE(cut.Problems()[1].altered);
    EXPECT_EQ(cut.Problems()[1].first, 14u);
}

TEST_F(SealTest, AChainGoesOnFromTheFilesLastSeal) {
    const std::string file = Sealed(*key_, 10, 10);
    auto chain = ChainAfterLastSeal(file.substr(file.size() - 600), *key_);
    ASSERT_TRUE(chain);
    std::string more = file;
    const auto add = [&](const std::string& line) {
        more += line;
        chain->Line(line);
    };
    add(Row(11));
    add(SealLine(*chain, *key_, 1765875700000));
    const auto v = Verify(more, key_);
    EXPECT_EQ(v.Verdict(), TSealVerifier::TVerdict::Intact) << (v.Problems().empty() ? "" : v.Problems()[0].why);
    EXPECT_EQ(v.Seals(), 2u);
    // Not from another key's seal, a line that is no seal, or a torn end.
    EXPECT_FALSE(ChainAfterLastSeal(file, *other_));
    EXPECT_FALSE(ChainAfterLastSeal(file + Row(12), *key_));
    EXPECT_FALSE(ChainAfterLastSeal(file.substr(0, file.size() - 3), *key_));
}

TEST_F(SealTest, TheKeyIsMadeOnceAndKeptFromOthers) {
    const std::string path = dir_ + "/keys/seal.key";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ + "/keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string error;
    const auto again = TSealKey::LoadOrCreate(path, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->Public(), key_->Public());
    // The public key beside it, and as the seals write it, verify alike.
    const auto pub = TSealKey::FromFile(path + ".pub", error);
    ASSERT_TRUE(pub) << error;
    EXPECT_FALSE(pub->CanSign());
    EXPECT_EQ(pub->Public(), key_->Public());
    const auto text = TSealKey::FromText(key_->Public());
    ASSERT_TRUE(text);
    const std::string file = Sealed(*key_, 12, 5);
    EXPECT_EQ(Verify(file, pub).Verdict(), TSealVerifier::TVerdict::Intact);
    EXPECT_EQ(Verify(file, text).Verdict(), TSealVerifier::TVerdict::Intact);
    // A key others can read seals nothing; garbage is no key.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    EXPECT_FALSE(TSealKey::LoadOrCreate(path, error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    for (const char* garbage : {"", "AAAA", "-----BEGIN PRIVATE KEY-----\nnonsense\n-----END PRIVATE KEY-----\n",
                                "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"})
        EXPECT_FALSE(TSealKey::FromText(garbage)) << garbage;
}
