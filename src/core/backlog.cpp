#include "core/backlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/csv.h"
#include "core/error_text.h"
#include "core/files.h"
#include "core/recording_reader.h"

std::string MarkText(const RecordingMark& m) {
    std::string text = std::to_string(m.second);
    for (const std::int64_t field : {static_cast<std::int64_t>(m.index), m.offset}) {
        text += ' ';
        text += std::to_string(field);
    }
    // The file, when it is known.
    if (m.inode != 0)
        for (const std::uint64_t field : {m.device, m.inode}) {
            text += ' ';
            text += std::to_string(field);
        }
    text += '\n';
    return text;
}

std::optional<RecordingMark> ParseMark(std::string_view text) {
    RecordingMark m;
    const char* p = text.data();
    const char* end = p + text.size();
    for (std::int64_t* field : {&m.second, static_cast<std::int64_t*>(nullptr), &m.offset}) {
        while (p < end && *p == ' ') ++p;
        std::int64_t value = 0;
        const auto r = std::from_chars(p, end, value);
        if (r.ec != std::errc()) return std::nullopt;
        p = r.ptr;
        if (field != nullptr) *field = value;
        else if (value < 0 || value > 1000000) return std::nullopt;
        else m.index = static_cast<int>(value);
    }
    // The file, in a mark of this version.
    while (p < end && *p == ' ') ++p;
    if (p < end && *p != '\n') {
        for (std::uint64_t* field : {&m.device, &m.inode}) {
            while (p < end && *p == ' ') ++p;
            const auto r = std::from_chars(p, end, *field);
            if (r.ec != std::errc()) return std::nullopt;
            p = r.ptr;
        }
    }
    while (p < end && (*p == '\n' || *p == ' ')) ++p;
    if (p != end || m.second < 0 || m.offset < -1) return std::nullopt;
    return m;
}

namespace {
// The second of the measurement line that ends just before `offset`, or -1.
std::int64_t SecondBefore(int fd, std::int64_t offset) {
    const std::int64_t from = std::max<std::int64_t>(0, offset - static_cast<std::int64_t>(RecordingBacklog::kLongestLine));
    std::string tail(static_cast<std::size_t>(offset - from), '\0');
    if (pread(fd, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size()) || tail.empty()) return -1;
    tail.pop_back();  // its line end
    const std::size_t start = tail.rfind('\n');
    if (start == std::string::npos && from > 0) return -1;  // longer than any line of ours
    const auto reading = ParseRecordingLine(std::string_view(tail).substr(start == std::string::npos ? 0 : start + 1));
    return reading ? reading->when / 1000 : -1;
}
}  // namespace

std::pair<std::uint64_t, std::uint64_t> RecordingBacklog::FileOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int RecordingBacklog::OpenRotated(const RecordingMark& mark, std::int64_t& size) const {
    const std::string folder = FolderOf(path_), name = BaseName(path_);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return -1;
    int found = -1;
    // Rotated names begin with the recording's ("log.csv.1", "log.csv-20261216").
    for (dirent* e; found < 0 && (e = readdir(dir)) != nullptr;) {
        const std::string other = e->d_name;
        if (other == name || other.rfind(name, 0) != 0) continue;
        const std::string path = folder + "/" + other;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_ino) != mark.inode ||
            static_cast<std::uint64_t>(st.st_dev) != mark.device)
            continue;
        found = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        size = st.st_size;
    }
    closedir(dir);
    return found;
}

std::vector<RecordingBacklog::Entry> RecordingBacklog::Read(const RecordingMark& from, std::size_t most,
                                                            RecordingMark& next) {
    next = from;
    trouble_.clear();
    skipped_.clear();
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        trouble_ = "cannot read " + path_ + ": " + (fd < 0 ? ErrorText(errno) : std::string("not a regular file"));
        if (fd >= 0) close(fd);
        return {};
    }
    const auto device = static_cast<std::uint64_t>(st.st_dev), inode = static_cast<std::uint64_t>(st.st_ino);
    RecordingMark here = from;
    if (from.inode != 0 && (from.inode != inode || from.device != device)) {
        // The marked file is not at the path any more: rotated away. What
        // waits in it comes first; then the file at the path, from its start.
        std::int64_t size = 0;
        if (const int rotated = OpenRotated(from, size); rotated >= 0) {
            std::vector<Entry> entries = ReadFile(rotated, from.device, from.inode, size, from, most, next);
            close(rotated);
            if (!entries.empty()) {
                close(fd);
                return entries;
            }
        } else {
            skipped_ = "the recording that held the mark was rotated away and is gone (compressed?): "
                       "measurements from " + IsoLocalTime(from.second * 1000) + " to the start of " + path_ +
                       " are not sent";
        }
        here = {0, 0, 0, device, inode};
    }
    std::vector<Entry> entries = ReadFile(fd, device, inode, st.st_size, here, most, next);
    close(fd);
    if (entries.empty() && here.offset == 0 && from.offset != 0) next = here;  // the new file, nothing in it yet
    return entries;
}

std::vector<RecordingBacklog::Entry> RecordingBacklog::ReadFile(int fd, std::uint64_t device, std::uint64_t inode,
                                                                std::int64_t size, const RecordingMark& from,
                                                                std::size_t most, RecordingMark& next) {
    std::vector<Entry> entries;
    // From the known offset when it is a line's start. The measurement just
    // before it is the one the mark follows (a mark a batch left) when the file
    // is still the one read: then what follows is read by position, whatever
    // times it holds (a clock set back writes earlier times after later
    // ones). Otherwise the first measurement at the offset must not be older
    // than the mark, or the file is another one now.
    bool atOffset = false, trusted = false;
    if (from.offset == 0) {
        atOffset = true;
    } else if (from.offset > 0 && from.offset <= size) {
        char before = 0;
        atOffset = pread(fd, &before, 1, from.offset - 1) == 1 && before == '\n';
        trusted = atOffset && from.index > 0 && SecondBefore(fd, from.offset) == from.second;
        if (from.offset == size && !trusted) atOffset = false;
    }
    std::string buffer;
    std::int64_t bufferStart = atOffset ? from.offset : 0;
    std::int64_t second = trusted ? from.second : -1;  // of the last measurement line met, and its index
    int index = trusted ? from.index - 1 : 0;
    bool checked = !atOffset || trusted;
    bool overlong = false;
    char chunk[65536];
    while (entries.size() < most) {
        const std::size_t lineEnd = buffer.find('\n');
        if (lineEnd == std::string::npos) {
            if (buffer.size() > kLongestLine) {  // no line of ours: skipped to its end
                bufferStart += static_cast<std::int64_t>(buffer.size());
                buffer.clear();
                overlong = true;
            }
            const ssize_t n = pread(fd, chunk, sizeof chunk, bufferStart + static_cast<std::int64_t>(buffer.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the end, or a line still being written
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        const std::int64_t lineStart = bufferStart;
        const auto reading = overlong ? std::nullopt : ParseRecordingLine(std::string_view(buffer.data(), lineEnd));
        overlong = false;
        buffer.erase(0, lineEnd + 1);
        bufferStart += static_cast<std::int64_t>(lineEnd) + 1;
        if (!reading) continue;
        const std::int64_t s = reading->when / 1000;
        if (!checked) {
            checked = true;
            if (s < from.second) {  // not the marked line: look for it from the start
                buffer.clear();
                bufferStart = 0;
                atOffset = false;
                continue;
            }
            second = s;
            index = s == from.second ? from.index : 0;
        } else {
            index = s == second ? index + 1 : 0;
            second = s;
        }
        if (!atOffset && (s < from.second || (s == from.second && index < from.index))) continue;
        atOffset = true;  // found: what follows comes in order
        entries.push_back({*reading, {s, index, lineStart, device, inode}});
        // The next line is the measurement after this one: of this second
        // (index + 1) or of a later one, which its own first line tells.
        next = {s, index + 1, bufferStart, device, inode};
    }
    return entries;
}
