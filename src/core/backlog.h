#pragma once
// Measurements that the broker has not taken yet, read back from the
// recording: when the publisher's queue is full, it stops queueing and keeps
// only a mark in the recording; once the broker takes messages again, it reads
// the recording from the mark on, oldest first, and goes on live at its end.
//
// A mark names one measurement line: its second and how many measurement
// lines of that second come before it, and the file it is in by device and
// inode, so that a recording rotated away (moved, a new one made at its path)
// is followed: what waits in the rotated file is read first, then the new
// file from its start. Once the line has been found, its byte offset is
// known too and reading goes on from there; an offset that no longer fits the
// file (it was replaced) is dropped and the line is looked for from the start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/reading.h"
#include "core/recording_reader.h"  // ParseRecordingLine

struct RecordingMark {
    std::int64_t second = 0;  // seconds since the epoch
    int index = 0;            // measurement lines of that second before this one
    std::int64_t offset = -1; // the line's byte offset, -1 while not known
    std::uint64_t device = 0, inode = 0;  // the file it is in; 0: the one at the recording's path

    bool operator==(const RecordingMark&) const = default;
};

// "second index offset [device inode]", one line, as kept in the state
// folder (marks of older versions have no file).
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
    // What the last Read passed over and why (the marked file rotated away
    // and gone), "" when nothing.
    const std::string& Skipped() const { return skipped_; }
    // The device and inode of the file at the recording's path (0 when none).
    static std::pair<std::uint64_t, std::uint64_t> FileOf(const std::string& path);

private:
    std::vector<Entry> ReadFile(int fd, std::uint64_t device, std::uint64_t inode, std::int64_t size,
                                const RecordingMark& from, std::size_t most, RecordingMark& next);
    // The file of the mark in the recording's folder under another name
    // (rotated away), opened; -1 when it is not there.
    int OpenRotated(const RecordingMark& mark, std::int64_t& size) const;
    std::string path_;
    std::string trouble_, skipped_;
};
