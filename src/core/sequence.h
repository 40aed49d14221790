#pragma once
// A node's sequence numbers for its state messages: one a measurement, rising,
// never used twice, also across restarts, so that a consumer that gets a
// message twice (MQTT's at-least-once) can drop the copy by (node, seq).
//
// The file holds the first number not yet handed out to any run. Numbers are
// reserved in blocks: the file is written once per kBlock numbers (a rename
// over the old file, then a sync), and a restart goes on from the file,
// leaving at most a block unused. Without a file (or one that cannot be
// written) the numbers start from the clock in milliseconds, which also rises
// across restarts as long as the clock is not set back.
#include <cstdint>
#include <string>

class SequenceStore {
public:
    static constexpr std::uint64_t kBlock = 1000;

    // `path` "" for none; `nowMs` the start's time for a start without a file.
    SequenceStore(std::string path, std::int64_t nowMs);
    std::uint64_t Next();
    // The number of the live measurement of time `when`: the same for every
    // sink that asks about the same measurement (a measurement's time is its
    // own), a new one for the next.
    std::uint64_t NumberFor(std::int64_t when);
    // Why the file could not be used, "" when it could.
    const std::string& Trouble() const { return trouble_; }

private:
    bool Reserve(std::uint64_t upTo);

    std::string path_;
    bool numbered_ = false;  // a live measurement has its number: lastWhen_'s
    std::int64_t lastWhen_ = 0;
    std::uint64_t lastNumber_ = 0;
    std::uint64_t next_ = 0, reserved_ = 0;
    std::string trouble_;
};
