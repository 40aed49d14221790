/*
 * Keeps a series of float values with arrival times in blocks, each time packed as a step offset
 * from the first point's step plus a paired bit, and times too far away kept exactly in `far_`.
 * Each `Append` fills min/max summaries over 16 points, 256 points, a block and 16 blocks. `Span`
 * combines these levels to find a range's extremes, and `SpanColumns` reduces a range to one span
 * per pixel column. Colours are kept as runs, and gaps are recorded where a time jump exceeds
 * `gapThreshold_`.
 */
#include "core/series_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/time_label.h"

namespace {
// Min at +infinity and max at -infinity, so the first value sets both; a span with no values keeps
// min above max.
constexpr ValueSpan kNoValue{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

void Widen(ValueSpan& s, float y) {
    // NaN values are left out of every span.
    if (std::isnan(y)) return;
    s.min = std::min(s.min, y);
    s.max = std::max(s.max, y);
}

void Widen(ValueSpan& s, ValueSpan other) {
    s.min = std::min(s.min, other.min);
    s.max = std::max(s.max, other.max);
}

template <class It>
ValueSpan SpanOf(It first, It last) {
    ValueSpan s = kNoValue;
    for (; first != last; ++first) Widen(s, *first);
    return s;
}

// For example, -1 ms gives step -1 rather than 0.
std::int64_t StepOf(ArrivalMs ms) {
    // Floor, also before 1970.
    return ms >= 0 ? ms / SeriesData::kTimeStepMs : -((-ms + SeriesData::kTimeStepMs - 1) / SeriesData::kTimeStepMs);
}

template <class FarList>
ArrivalMs Decode(std::uint32_t stored, std::int64_t origin, std::int64_t bias, std::uint32_t farStep,
                 const FarList& far, std::size_t i) {
    // The top bit holds the paired flag; the low 31 bits hold the step.
    const std::uint32_t step = stored & 0x7FFFFFFFu;
    if (step == farStep) {
        const auto it = std::lower_bound(far.begin(), far.end(), i,
                                         [](const auto& f, std::size_t index) { return f.index < index; });
        // `far_` is sorted by index because `Append` adds to it in order. An index missing from it
        // gives 0.
        return it != far.end() && it->index == i ? it->when : 0;
    }
    // Undoes `Append`'s encoding, giving the start of the step, so the time is rounded down to
    // `kTimeStepMs`.
    return (static_cast<std::int64_t>(step) - bias + origin) * SeriesData::kTimeStepMs;
}
}  // namespace

void SeriesData::Append(float y, ArrivalMs when, TColor color, bool paired) {
    const std::size_t i = count_;
    // Not zeroed: only points and complete spans are ever read.
    if ((i & kBlockMask) == 0) blocks_.push_back(std::shared_ptr<Block>(new Block));
    // Every later step is stored relative to this first point's step.
    if (i == 0) originStep_ = StepOf(when);
    // A run starts only when the colour changes, so run starts rise strictly, as `Color`'s binary
    // search needs.
    if (runs_.empty() || runs_.back().color != color) runs_.push_back({i, color});
    std::int64_t step = StepOf(when) - originStep_ + kTimeBias;
    // `kFarStep` itself is the marker for a time kept in `far_`, so it is excluded from the stored
    // steps.
    if (step < 0 || step >= kFarStep) {
        // Too far from the first point to be kept in it: kept exactly beside.
        far_.push_back({static_cast<std::uint32_t>(i), when});
        step = kFarStep;
    }
    Block& b = *blocks_.back();
    b.y[i & kBlockMask] = y;
    b.t[i & kBlockMask] = static_cast<std::uint32_t>(step) | (paired ? kPairedBit : 0u);
    b.paired += paired ? 1 : 0;
    // The gap test compares decoded times, which are rounded to steps unless kept in `far_`.
    if (gapThreshold_ > 0 && i > 0 && Time(i) - Time(i - 1) > gapThreshold_) gaps_.push_back(static_cast<std::uint32_t>(i));
    ++count_;
    if ((count_ & 15) == 0) Summarise();
}

void SeriesData::Summarise() {
    // Called when count_ has just reached a multiple of 16: every level whose
    // last span is now complete gets it.
    Block& b = *blocks_.back();
    // For example, `count_` 32 gives `end` 32: `per16[1]` takes `y[16..32)`, and since 32 is not a
    // multiple of 256 the summary stops there.
    const std::size_t end = ((count_ - 1) & kBlockMask) + 1;  // points in this block
    b.per16[end / 16 - 1] = SpanOf(b.y.begin() + static_cast<std::ptrdiff_t>(end - 16),
                                   b.y.begin() + static_cast<std::ptrdiff_t>(end));
    if (end % 256 != 0) return;
    b.per256[end / 256 - 1] = SpanOf(b.per16.begin() + static_cast<std::ptrdiff_t>(end / 16 - 16),
                                     b.per16.begin() + static_cast<std::ptrdiff_t>(end / 16));
    if (end != kBlockSize) return;
    b.all = SpanOf(b.per256.begin(), b.per256.end());
    if (count_ % 65536 != 0) return;
    ValueSpan s = kNoValue;
    // Runs only when `count_` is a multiple of 65536, and then takes the `all` spans of the last
    // 16 blocks.
    for (std::size_t k = blocks_.size() - 16; k < blocks_.size(); ++k) Widen(s, blocks_[k]->all);
    per65536_.push_back(s);
}

void SeriesData::Clear() {
    // `originStep_` is left as it is; the next `Append` sets it again at index 0.
    blocks_ = {};
    per65536_ = {};
    gaps_ = {};
    far_ = {};
    runs_ = {};
    count_ = 0;
}

ArrivalMs SeriesData::Time(std::size_t i) const {
    return Decode(BlockOf(i).t[i & kBlockMask], originStep_, kTimeBias, kFarStep, far_, i);
}

ArrivalMs SeriesData::Snapshot::Time(std::size_t i) const {
    return Decode(blocks_[i >> kBlockShift]->t[i & kBlockMask], originStep_, kTimeBias, kFarStep, far_, i);
}

std::string SeriesData::Label(std::size_t i) const {
    return TimeOfDayLabel(SecondsOf(Time(i)));
}

TColor SeriesData::Color(std::size_t i) const {
    auto run = std::upper_bound(runs_.begin(), runs_.end(), i,
                                [](std::size_t index, const ColorRun& r) { return index < r.begin; });
    // The first run always begins at 0, so `prev` is valid for any `i` below `count_`.
    return std::prev(run)->color;
}

std::size_t SeriesData::PairedBefore(std::size_t i) const {
    i = std::min(i, count_);
    std::size_t n = 0;
    // Whole blocks use their `paired` counters; only the partial block is scanned point by point.
    for (std::size_t b = 0; b < (i >> kBlockShift); ++b) n += blocks_[b]->paired;
    for (std::size_t k = i & ~kBlockMask; k < i; ++k) n += Paired(k) ? 1 : 0;
    return n;
}

std::optional<std::size_t> SeriesData::NthPaired(std::size_t k) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        // Blocks whose paired points all come before the k-th are skipped by their count.
        if (k >= blocks_[b]->paired) {
            k -= blocks_[b]->paired;
            continue;
        }
        for (std::size_t i = b << kBlockShift; i < count_; ++i)
            if (Paired(i) && k-- == 0) return i;
    }
    return std::nullopt;
}

SeriesData::Snapshot SeriesData::Take() const {
    Snapshot s;
    // Copies the block pointers, so the snapshot shares blocks and reads only its own `count_`
    // points.
    s.blocks_.assign(blocks_.begin(), blocks_.end());
    s.far_ = far_;
    s.count_ = count_;
    s.originStep_ = originStep_;
    return s;
}

ValueSpan SeriesData::SpanAt(int level, std::size_t index) const {
    switch (level) {
    case -1: return {Y(index), Y(index)};
    case 0: return blocks_[index >> 8]->per16[index & 255];
    case 1: return blocks_[index >> 4]->per256[index & 15];
    case 2: return blocks_[index]->all;
    default: return per65536_[index];
    }
}

ValueSpan SeriesData::Span(std::size_t begin, std::size_t end) const {
    ValueSpan s = kNoValue;
    std::size_t lo = begin, hi = std::min(end, count_);
    // Level -1 is the points themselves. At each level the unaligned ends are
    // taken one by one and the aligned middle is left to the next level, whose
    // spans are then all complete.
    const auto take = [&](int level, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const ValueSpan v = SpanAt(level, i);
            if (level < 0)
                Widen(s, v.min);
            else
                Widen(s, v);
        }
    };
    constexpr std::size_t kFan = std::size_t{1} << kFanShift;
    constexpr int kTopLevel = 3;
    for (int level = -1; lo < hi; ++level) {
        // `loUp` rounds `lo` up and `hiUp` rounds `hi` down to the next level's units. With a fan
        // of 16, points 5 to 40 take points 5 to 15 and 32 to 39 directly and leave unit 1 (points
        // 16 to 31) to level 0.
        const std::size_t loUp = (lo + kFan - 1) / kFan, hiUp = hi / kFan;
        // When the top level is reached, or no whole unit of the next level fits, the rest is
        // taken directly.
        if (level == kTopLevel || loUp >= hiUp) {
            take(level, lo, hi);
            break;
        }
        take(level, lo, loUp * kFan);
        take(level, hiUp * kFan, hi);
        lo = loUp;
        hi = hiUp;
    }
    return s;
}

void SpanColumns(const SeriesData& data, std::size_t begin, std::size_t end, double keyLower,
                 double pixelsPerKey, std::vector<ColumnSpan>& out) {
    end = std::min(end, data.Count());
    // A NaN or non-positive scale also returns nothing.
    if (!(pixelsPerKey > 0)) return;
    const auto columnOf = [&](std::size_t i) {
        return static_cast<long>(std::floor((static_cast<double>(i) - keyLower) * pixelsPerKey));
    };
    if (begin >= end) return;
    // Below 32 points per column, one pass over the points is used.
    if (pixelsPerKey * 32 > 1) {
        // A few points a column: one pass over them is quicker than the summary.
        ColumnSpan current{columnOf(begin), data.Y(begin), data.Y(begin), kNoValue};
        // columnOf decides near each column's right edge only; half a point
        // early, so that rounding cannot carry a point past it.
        double edge = -std::numeric_limits<double>::infinity();
        for (std::size_t i = begin; i < end; ++i) {
            const float y = data.Y(i);
            if (static_cast<double>(i) >= edge) {
                const long column = columnOf(i);
                if (column != current.column) {
                    out.push_back(current);
                    current = {column, y, y, kNoValue};
                }
                // The column is checked again only half a point before its right edge.
                edge = keyLower + static_cast<double>(column + 1) / pixelsPerKey - 0.5;
            }
            current.last = y;
            Widen(current.span, y);
        }
        out.push_back(current);
        return;
    }
    std::size_t start = begin;
    while (start < end) {
        const long column = columnOf(start);
        // First guess from the column's right edge, then settle it on columnOf
        // itself so that rounding never moves a point to a neighbouring column.
        const double edge = keyLower + static_cast<double>(column + 1) / pixelsPerKey;
        // The guess is at least `start + 1`; the two loops below then move it until `columnOf`
        // agrees.
        std::size_t next = edge >= static_cast<double>(end) ? end
                                                            : std::max(start + 1, static_cast<std::size_t>(std::ceil(std::max(edge, 0.0))));
        while (next < end && columnOf(next) <= column) ++next;
        while (next > start + 1 && columnOf(next - 1) > column) --next;
        // Each column gets its first and last values and the `Span` of its points.
        out.push_back({column, data.Y(start), data.Y(next - 1), data.Span(start, next)});
        start = next;
    }
}
