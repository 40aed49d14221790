#pragma once
// Measurements that the broker has not taken yet, read back from the
// recording: when the publisher's queue is full, it stops queueing and keeps
// only a mark in the recording; once the broker takes messages again, it reads
// the recording from the mark on, oldest first, and goes on live at its end.
//
// A mark names one measurement line: its second (the recording's times are
// to the second) and how many measurement lines of that second come before
// it. Once the line has been found, its byte offset is known too and reading
// goes on from there; an offset that no longer fits the file (it was rotated
// or replaced) is dropped and the line is looked for from the start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reading.h"
#include "core/recording_reader.h"  // ParseRecordingLine

struct RecordingMark {
    std::int64_t second = 0;  // seconds since the epoch
    int index = 0;            // measurement lines of that second before this one
    std::int64_t offset = -1; // the line's byte offset, -1 while not known

    bool operator==(const RecordingMark&) const = default;
};

// "second index offset", one line, as kept in the state folder.
std::string MarkText(const RecordingMark& mark);
std::optional<RecordingMark> ParseMark(std::string_view text);

class RecordingBacklog {
public:
    struct Entry {
        Reading reading;
        RecordingMark mark;  // where this line is
    };
    // A line longer than this is no line of ours.
    static constexpr std::size_t kLongestLine = 4096;

    explicit RecordingBacklog(std::string path) : path_(std::move(path)) {}
    // Up to `most` measurements from `from` on, oldest first. `next` becomes
    // the mark after the last one given (or stays at `from`). An empty answer
    // means the end of the file for now: a last line without its line end is
    // still being written and is left for later.
    std::vector<Entry> Read(const RecordingMark& from, std::size_t most, RecordingMark& next);
    // Why the file could not be read, "" when it could.
    const std::string& Trouble() const { return trouble_; }

private:
    std::string path_;
    std::string trouble_;
};
