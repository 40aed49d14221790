#pragma once
// Measurements that the broker has not taken yet, read back from the
// recording: when the publisher's queue is full, it stops queueing and keeps
// only a mark in the recording; once the broker takes messages again, it reads
// the recording from the mark on, oldest first, and goes on live at its end.
//
// A mark names one measurement line: its second and how many measurement
// lines of that second come before it, and the file it is in by device and
// inode, so that a recording rotated away (moved, a new one made at its path)
// is followed: what waits in the rotated file is read first, then the files
// rotated after it (oldest first, by when they were last written), then the
// file at the path from its start. A recording emptied in place after a copy
// was made (logrotate's copytruncate) holds only lines later than the mark:
// the copy that holds the marked line is read instead. A rotated file that
// is compressed is not read: what it held is said, from when to when.
// Once the line has been found, its byte offset is known too and reading goes
// on from there; an offset that no longer fits the file (it was replaced) is
// dropped and the line is looked for from the start.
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
    // Up to `most` measurements from `from` on, oldest first (`next` may be `from`). `next` becomes
    // the mark after the last one given (or stays at `from`). An empty answer
    // means the end of the file for now: a last line without its line end is
    // still being written and is left for later.
    std::vector<Entry> Read(RecordingMark from, std::size_t most, RecordingMark& next);
    // Why the file could not be read, "" when it could.
    const std::string& Trouble() const { return trouble_; }
    // What the last Read passed over and why (the marked file rotated away
    // and gone), "" when nothing.
    const std::string& Skipped() const { return skipped_; }
    // The device and inode of the file at the recording's path (0 when none).
    static std::pair<std::uint64_t, std::uint64_t> FileOf(const std::string& path);

private:
    // A file rotated from the recording: in its folder, its name beginning
    // with the recording's, not compressed.
    struct File {
        std::string path;
        std::uint64_t device = 0, inode = 0;
        std::int64_t modified = 0;  // ns since the epoch
    };
    // What a read found of the mark in a file.
    struct Found {
        bool located = false;  // the mark is in it (its line, or its place between two)
        bool beyond = false;   // every line of it is later than the mark
    };
    // Those there now, oldest first.
    std::vector<File> Files() const;
    std::vector<Entry> ReadFile(int fd, std::uint64_t device, std::uint64_t inode, std::int64_t size,
                                const RecordingMark& from, std::size_t most, RecordingMark& next, Found& found);
    // The same by path, when the path still names that file.
    std::vector<Entry> ReadPath(const std::string& path, std::uint64_t device, std::uint64_t inode,
                                const RecordingMark& from, std::size_t most, RecordingMark& next, Found& found);
    // The files from `first` on (those rotated after the one read to its
    // end), then the one at the path (`current`), each from its start.
    std::vector<Entry> FromStartOf(const std::vector<File>& files, std::vector<File>::const_iterator first,
                                   std::size_t most, RecordingMark& next,
                                   std::pair<std::uint64_t, std::uint64_t> current);
    std::string path_;
    std::string trouble_, skipped_;
};
