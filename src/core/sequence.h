#pragma once
// A node's sequence numbers for its state messages: one a measurement, rising,
// never used twice, also across restarts, so that a consumer that gets a
// message twice (MQTT's at-least-once) can drop the copy by (node, seq).
//
// A run starts above the clock in microseconds, which runs a million times
// faster than numbers are used, so that it is above anything an earlier run
// can have used whatever happened to the file (a full disk, a truncated or
// foreign file), and above the file's number when that is higher (the clock
// was set back). The file holds the first number not yet handed out to any
// run; numbers are reserved in blocks: the file is written once per kBlock
// numbers (a rename over the old file, then a sync), before any of them is
// used. A file that cannot be written is said, and numbers go on in memory.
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
