// Random bytes as a measurement file read back: fed whole and fed in pieces
// (cut where the first byte says) must give the same points, counts and
// times, alarm events and confirmations; every point is finite and the points come out in
// time order. The file's seals, checked the same two ways, give the same
// verdict and stretches. Run
// with TZ=Europe/Rome so that the spreadsheet form meets both clock changes.
// Input layout: byte 0: piece size (1 + value), then the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/recording_reader.h"
#include "core/seal.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}

struct Read {
    SeriesData t, rh;
    std::size_t lines = 0, skipped = 0, firstSkipped = 0, measurements = 0, reordered = 0;
    std::vector<AlarmEvent> alarms;
    std::vector<AlarmConfirmation> confirmations;
};

void Load(std::string_view file, std::size_t piece, Read& r) {
    RecordingReader reader(r.t, r.rh, 0x0000FF, 0xFF0000);
    for (std::size_t at = 0; at < file.size(); at += piece) reader.Feed(file.substr(at, piece));
    reader.Finish();
    r.lines = reader.Lines();
    r.skipped = reader.Skipped();
    r.firstSkipped = reader.FirstSkipped();
    r.measurements = reader.Measurements();
    r.reordered = reader.Reordered();
    r.alarms = reader.AlarmNotes();
    r.confirmations = reader.Confirmations();
}

void Same(const SeriesData& a, const SeriesData& b) {
    Check(a.Count() == b.Count());
    for (std::size_t i = 0; i < a.Count(); ++i) {
        Check(a.Time(i) == b.Time(i) && a.Paired(i) == b.Paired(i));
        Check(std::isfinite(a.Y(i)) && a.Y(i) == b.Y(i));
        if (i > 0) Check(a.Time(i - 1) <= a.Time(i));
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0];
    const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
    Read whole, pieces;
    Load(file, file.size() + 1, whole);
    Load(file, piece, pieces);
    Check(whole.lines == pieces.lines && whole.skipped == pieces.skipped &&
          whole.firstSkipped == pieces.firstSkipped && whole.measurements == pieces.measurements &&
          whole.reordered == pieces.reordered);
    Same(whole.t, pieces.t);
    Same(whole.rh, pieces.rh);
    // The alarms' event lines: the same, in time order, with finite figures.
    Check(whole.alarms.size() == pieces.alarms.size());
    for (std::size_t i = 0; i < whole.alarms.size(); ++i) {
        const AlarmEvent& a = whole.alarms[i];
        const AlarmEvent& b = pieces.alarms[i];
        Check(a.when == b.when && a.side == b.side && a.quantity == b.quantity && a.value == b.value);
        Check(std::isfinite(a.value) && std::isfinite(a.limit));
        if (i > 0) Check(whole.alarms[i - 1].when <= a.when);
    }
    // The alarms' confirmations: the same, and written out again without harm.
    Check(whole.confirmations.size() == pieces.confirmations.size());
    for (std::size_t i = 0; i < whole.confirmations.size(); ++i) {
        const AlarmConfirmation& a = whole.confirmations[i];
        const AlarmConfirmation& b = pieces.confirmations[i];
        Check(a.when == b.when && a.by == b.by && a.via == b.via && a.comment == b.comment &&
              a.alarms.size() == b.alarms.size());
        const std::string line = AlarmConfirmedLine(a);
        Check(line.size() >= 2 && line.find('\n') == line.size() - 1);
        Check(CleanAckText(a.comment).size() <= kLongestAckComment);
    }
    TSealVerifier sealsWhole(nullptr), sealsPieces(nullptr);
    sealsWhole.Feed(file);
    for (std::size_t at = 0; at < file.size(); at += piece) sealsPieces.Feed(file.substr(at, piece));
    sealsWhole.Finish(false);
    sealsPieces.Finish(false);
    Check(sealsWhole.Verdict() == sealsPieces.Verdict() && sealsWhole.Lines() == sealsPieces.Lines() &&
          sealsWhole.Seals() == sealsPieces.Seals() && sealsWhole.ProblemCount() == sealsPieces.ProblemCount());
    for (std::size_t i = 0; i < sealsWhole.Problems().size(); ++i) {
        const SealProblem& a = sealsWhole.Problems()[i];
        Check(a.first == sealsPieces.Problems()[i].first && a.last == sealsPieces.Problems()[i].last);
        Check(a.first >= 1 && a.first <= a.last && a.last <= sealsWhole.Lines());
    }
    return 0;
}
