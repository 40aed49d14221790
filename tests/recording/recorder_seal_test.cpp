// The recorder's seals on real files: what it wrote verifies and an edit of
// it does not, a second run goes on from the last seal, a crash leaves its
// lines unsealed and the next run opens a chain of its own, seals come while
// lines come and when the file is moved away (each file opened with what
// started the recording), a recording without a key
// says so in the file, and a silence and the answer after it are noted.
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/csv.h"
#include "core/seal.h"
#include "io/recorder.h"
#include "io/sinks.h"
#include "serial/link_support.h"

namespace {
std::string Row(int i) { return "2026-12-16T10:00:" + std::to_string(10 + i) + ".000+01:00,21.5,45.6\r\n"; }

class SealedRecording : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        key = TSealKey::LoadOrCreate(dir / "state/seal.key", error);
        ASSERT_TRUE(key) << error;
    }
    std::unique_ptr<TRecorder> Make() {
        auto r = std::make_unique<TRecorder>(nullptr, CsvHeader());
        r->SetSeal(key);
        return r;
    }
    TSealVerifier Verify(const std::string& path) {
        TSealVerifier v(key);
        std::string error;
        EXPECT_TRUE(VerifyRecordingFile(path, v, error)) << error;
        return v;
    }
    static std::string Why(const TSealVerifier& v) { return v.Problems().empty() ? "" : v.Problems()[0].why; }
    TempDir dir;
    const std::string file = dir / "log.csv";
    std::shared_ptr<const TSealKey> key;
};
}  // namespace

TEST_F(SealedRecording, WhatWasWrittenVerifiesAndAnEditDoesNot) {
    {
        auto r = Make();
        r->Start(file);
        for (int i = 0; i < 5; ++i) r->Append(Row(i));
        // Written, not yet sealed: the file's lock says that it is still being written.
        const auto live = Verify(file);
        EXPECT_EQ(live.Verdict(), TSealVerifier::TVerdict::Intact) << Why(live);
        EXPECT_EQ(live.Waiting(), 6u);
    }
    const auto v = Verify(file);
    EXPECT_EQ(v.Verdict(), TSealVerifier::TVerdict::Intact) << Why(v);
    EXPECT_EQ(v.Seals(), 1u);
    EXPECT_EQ(v.SealedTo(), 7u);
    EXPECT_TRUE(v.OurHeader());

    std::string text = ReadFile(file);
    text.replace(text.find("21.5"), 4, "21.4");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    const auto edited = Verify(file);
    EXPECT_EQ(edited.Verdict(), TSealVerifier::TVerdict::Altered);
    ASSERT_FALSE(edited.Problems().empty());
    EXPECT_EQ(edited.Problems()[0].first, 1u);
    EXPECT_EQ(edited.Problems()[0].time, "2026-12-16T10:00:10.000+01:00");
}

TEST_F(SealedRecording, ASecondRunGoesOnFromTheLastSealAndACrashOpensAChain) {
    {
        auto r = Make();
        r->Start(file);
        r->Append(Row(0));
    }
    {
        auto r = Make();
        r->Start(file);
        r->Append(Row(1));
    }
    const std::string twoRuns = ReadFile(file);
    EXPECT_EQ(twoRuns.find("catena nuova"), std::string::npos) << twoRuns;
    const auto v = Verify(file);
    EXPECT_EQ(v.Verdict(), TSealVerifier::TVerdict::Intact) << Why(v);
    EXPECT_EQ(v.Seals(), 2u);

    // A crash: lines after the last seal, the last of them torn.
    std::ofstream(file, std::ios::binary | std::ios::app) << Row(2) << "2026-12-16T10:00:13.000+01:00,21";
    {
        auto r = Make();
        r->Start(file);
        r->Append(Row(4));
    }
    const auto after = Verify(file);
    EXPECT_EQ(after.Verdict(), TSealVerifier::TVerdict::NotSealed) << ReadFile(file);
    ASSERT_EQ(after.Problems().size(), 1u) << Why(after);
    // Line 6 the row the crash left, 7 its torn line set aside.
    EXPECT_EQ(after.Problems()[0].first, 6u) << Why(after);
    EXPECT_EQ(after.Problems()[0].last, 7u) << Why(after);
    EXPECT_EQ(after.Seals(), 3u);
}

TEST_F(SealedRecording, SealsComeWhileLinesComeAndWhenTheFileIsMovedAway) {
    auto r = Make();
    r->SetSealEvery(100);
    // What started the recording opens each of its files, once.
    r->SetOpeningNote([] { return CsvNoteLine("registrazione iniziata"); });
    r->Start(file);
    r->Append(Row(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->SealsWritten() == 1; }, 5000)) << "no seal came";
    QTest::qWait(300);  // no line since: no seal either
    EXPECT_EQ(r->SealsWritten(), 1u);

    r->Append(Row(1));
    const std::string moved = dir / "log.csv.1";
    std::filesystem::rename(file, moved);
    r->Append(Row(2));  // noticed here: the old file's seal, then a new file
    const auto old = Verify(moved);
    EXPECT_EQ(old.Verdict(), TSealVerifier::TVerdict::Intact) << Why(old);
    EXPECT_EQ(old.Seals(), 2u);
    r->Stop();
    const auto fresh = Verify(file);
    EXPECT_EQ(fresh.Verdict(), TSealVerifier::TVerdict::Intact) << Why(fresh);
    EXPECT_NE(ReadFile(file).find(Row(2)), std::string::npos);
    for (const std::string& path : {moved, file}) {
        const std::string text = ReadFile(path);
        EXPECT_EQ(text.find(CsvNoteLine("registrazione iniziata")), CsvHeader().size()) << text;
        EXPECT_EQ(text.find("registrazione iniziata"), text.rfind("registrazione iniziata")) << text;
    }
}

TEST_F(SealedRecording, WithoutAKeyEachOpeningSaysWhy) {
    {
        auto r = std::make_unique<TRecorder>(nullptr, CsvHeader());
        r->SetSeal(nullptr, "the key cannot be made");
        r->Start(file);
        r->Append(Row(0));
    }
    const std::string text = ReadFile(file);
    EXPECT_EQ(text, CsvHeader() + CsvNoteLine("registrazione non sigillata: the key cannot be made") + Row(0));
    const auto v = Verify(file);
    EXPECT_EQ(v.Verdict(), TSealVerifier::TVerdict::NotSealed);
}

// The recording sink's trail: a silence once it counts, once however many
// looks find it, and the answer after it, each before the measurement.
TEST_F(SealedRecording, ASilenceIsNotedOnceAndTheAnswerAfterIt) {
    auto r = Make();
    r->Start(file);
    TSink sink = RecordingSink(*r);
    Reading reading;
    reading.when = 1765875600000;
    reading.temperature = 21.5f;
    sink.OnMeasurement(reading);
    sink.OnSilence(0);
    sink.OnSilence(12000);
    sink.OnSilence(13000);
    reading.when += 14000;
    sink.OnMeasurement(reading);
    sink.OnMeasurement(reading);
    const std::string text = ReadFile(file);
    std::vector<std::string> notes;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("\"# ", 0) == 0) notes.push_back(line.substr(0, line.find(' ', 3)));
    EXPECT_EQ(notes, (std::vector<std::string>{"\"# nessuna", "\"# risponde"})) << text;
    EXPECT_NE(text.find(" da 12 s\""), std::string::npos) << text;
    EXPECT_LT(text.find("risponde di nuovo"), text.rfind("21.5")) << text;
}
