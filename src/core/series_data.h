#pragma once
// The points of one line series, small enough for months of data, and the
// min/max summary by blocks from which a view of any width is drawn without
// visiting every point.
//
// A point is its value (a float), its arrival time and one "paired" flag that
// the owner may give it, in 8 bytes; its time-of-day label is made from the
// time when it is shown. Points live in blocks of 4096 that never move or
// change once full, so a snapshot of the points so far costs a few pointers
// and stays valid on another thread while new points are appended.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/color.h"

// Milliseconds since the epoch, as the system clock gives them.
using ArrivalMs = std::int64_t;

struct ValueSpan {
    float min, max;  // min > max: no value (empty, or NaN only)
    bool Empty() const { return !(min <= max); }
};

class SeriesData {
public:
    // Arrival times are kept to a tenth of a second: in the point itself
    // within about 1.7 years of the series' first point, and to the
    // millisecond in a list of their own beyond (a clock set wrong, then right).
    static constexpr ArrivalMs kTimeStepMs = 100;
    // A time as a point keeps it (to the step below it), to compare with the points' times.
    static constexpr ArrivalMs Stepped(ArrivalMs ms) {
        return (ms >= 0 ? ms / kTimeStepMs : -((-ms + kTimeStepMs - 1) / kTimeStepMs)) * kTimeStepMs;
    }

    void Append(float y, ArrivalMs when, TColor color, bool paired = false);
    void Clear();
    std::size_t Count() const { return count_; }
    float Y(std::size_t i) const { return BlockOf(i).y[i & kBlockMask]; }
    ArrivalMs Time(std::size_t i) const;
    bool Paired(std::size_t i) const { return (BlockOf(i).t[i & kBlockMask] & kPairedBit) != 0; }
    // The time of day of the point's arrival, as the locale writes it.
    std::string Label(std::size_t i) const;
    TColor Color(std::size_t i) const;
    // Min and max of y[begin, end). NaN values are left out.
    ValueSpan Span(std::size_t begin, std::size_t end) const;

    // A point that arrived more than `ms` after the one before it starts a
    // gap (0: no gaps). Set before the points come; Clear keeps it.
    void SetGapThreshold(ArrivalMs ms) { gapThreshold_ = ms; }
    ArrivalMs GapThreshold() const { return gapThreshold_; }
    // The points that start a gap, in order.
    const std::vector<std::uint32_t>& Gaps() const { return gaps_; }

    // The owner's pairing: the k-th paired point of one series goes with the
    // k-th paired point of another. How many paired points come before i,
    // and which point is the k-th paired one (none if there are fewer).
    std::size_t PairedBefore(std::size_t i) const;
    std::optional<std::size_t> NthPaired(std::size_t k) const;

    // Colours change rarely along a series, so they are kept as runs.
    struct ColorRun {
        std::size_t begin;
        TColor color;
    };
    const std::vector<ColorRun>& ColorRuns() const { return runs_; }

    // The points appended so far, readable on any thread for as long as the
    // snapshot lives, whatever happens to the series meanwhile.
    class Snapshot;
    Snapshot Take() const;

private:
    static constexpr int kBlockShift = 12;
    static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockShift;
    static constexpr std::size_t kBlockMask = kBlockSize - 1;
    static constexpr std::uint32_t kPairedBit = 0x80000000u;
    static constexpr std::int64_t kTimeBias = std::int64_t{1} << 29;  // steps before the origin that fit
    static constexpr std::uint32_t kFarStep = 0x7FFFFFFFu;            // the time is in far_
    struct Far {
        std::uint32_t index;
        ArrivalMs when;
    };

    // The summary: min and max of every 16, 256 and 4096 points (in the
    // block) and of every 65536 (in the series), each filled in once its
    // points are all there. A range query visits at most 15 points or spans
    // per level at each end, whatever the range's length.
    static constexpr int kFanShift = 4;
    struct Block {
        std::array<float, kBlockSize> y;
        std::array<std::uint32_t, kBlockSize> t;  // time step from the origin, biased; top bit: paired
        std::array<ValueSpan, kBlockSize / 16> per16;
        std::array<ValueSpan, kBlockSize / 256> per256;
        ValueSpan all;
        std::uint32_t paired = 0;  // paired points in the block
    };
    const Block& BlockOf(std::size_t i) const { return *blocks_[i >> kBlockShift]; }
    ValueSpan SpanAt(int level, std::size_t index) const;
    void Summarise();

    std::vector<std::shared_ptr<Block>> blocks_;
    std::vector<ValueSpan> per65536_;
    std::vector<std::uint32_t> gaps_;
    std::vector<Far> far_;  // by index
    ArrivalMs gapThreshold_ = 0;
    std::size_t count_ = 0;
    std::int64_t originStep_ = 0;
    std::vector<ColorRun> runs_;

    friend class Snapshot;
};

class SeriesData::Snapshot {
public:
    std::size_t Count() const { return count_; }
    float Y(std::size_t i) const { return blocks_[i >> kBlockShift]->y[i & kBlockMask]; }
    ArrivalMs Time(std::size_t i) const;
    bool Paired(std::size_t i) const { return (blocks_[i >> kBlockShift]->t[i & kBlockMask] & kPairedBit) != 0; }

private:
    friend class SeriesData;
    std::vector<std::shared_ptr<const Block>> blocks_;
    std::vector<Far> far_;
    std::size_t count_ = 0;
    std::int64_t originStep_ = 0;
};

// What one pixel column of a view shows: the first and last value of the
// points that fall into it, and all values between their min and max.
struct ColumnSpan {
    long column;
    float first, last;
    ValueSpan span;
};

// Splits the points [begin, end) into pixel columns: point i lies in column
// floor((i - keyLower) * pixelsPerKey). Appends one entry per non-empty column.
void SpanColumns(const SeriesData& data, std::size_t begin, std::size_t end, double keyLower,
                 double pixelsPerKey, std::vector<ColumnSpan>& out);
