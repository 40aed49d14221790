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

// The second of the measurement line that begins at `offset`, or -1.
std::int64_t SecondAt(int fd, std::int64_t offset) {
    std::string line(RecordingBacklog::kLongestLine + 1, '\0');
    const ssize_t n = pread(fd, line.data(), line.size(), offset);
    if (n <= 0) return -1;
    line.resize(static_cast<std::size_t>(n));
    const std::size_t end = line.find('\n');
    if (end == std::string::npos) return -1;
    const auto reading = ParseRecordingLine(std::string_view(line).substr(0, end));
    return reading ? reading->when / 1000 : -1;
}

// The offset of the last measurement line of `second` that has `index`
// lines of that second right before it, or -1. The last: a clock set back
// writes a second again later in the file, and a mark names the newest line
// of its time (one just recorded when it was made).
std::int64_t LastLineOf(int fd, std::int64_t second, int index) {
    std::int64_t found = -1, bufferStart = 0, lastSecond = -1;
    int lastIndex = 0;
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const std::size_t lineEnd = buffer.find('\n');
        if (lineEnd == std::string::npos) {
            if (buffer.size() > RecordingBacklog::kLongestLine) {  // no line of ours
                bufferStart += static_cast<std::int64_t>(buffer.size());
                buffer.clear();
            }
            const ssize_t n = pread(fd, chunk, sizeof chunk, bufferStart + static_cast<std::int64_t>(buffer.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return found;
            buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        const auto reading = ParseRecordingLine(std::string_view(buffer.data(), lineEnd));
        if (reading) {
            const std::int64_t s = reading->when / 1000;
            lastIndex = s == lastSecond ? lastIndex + 1 : 0;
            lastSecond = s;
            if (s == second && lastIndex == index) found = bufferStart;
        }
        buffer.erase(0, lineEnd + 1);
        bufferStart += static_cast<std::int64_t>(lineEnd) + 1;
    }
}
}  // namespace

std::pair<std::uint64_t, std::uint64_t> RecordingBacklog::FileOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<RecordingBacklog::File> RecordingBacklog::Files() const {
    std::vector<File> files;
    const std::string folder = FolderOf(path_), name = BaseName(path_);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return files;
    // Rotated names begin with the recording's ("log.csv.1", "log.csv-20261216").
    for (dirent* e; (e = readdir(dir)) != nullptr && files.size() < 1000;) {
        const std::string other = e->d_name;
        if (other == name || other.rfind(name, 0) != 0) continue;
        const std::string path = folder + "/" + other;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A compressed one is no text to read (gzip, bzip2, xz, zstd, lz4).
        unsigned char magic[4] = {};
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) continue;
        const bool read = pread(fd, magic, sizeof magic, 0) >= 0;
        close(fd);
        if (!read || (magic[0] == 0x1f && magic[1] == 0x8b) || (magic[0] == 'B' && magic[1] == 'Z' && magic[2] == 'h') ||
            (magic[0] == 0xfd && magic[1] == '7' && magic[2] == 'z' && magic[3] == 'X') ||
            (magic[0] == 0x28 && magic[1] == 0xb5 && magic[2] == 0x2f && magic[3] == 0xfd) ||
            (magic[0] == 0x04 && magic[1] == 0x22 && magic[2] == 0x4d && magic[3] == 0x18))
            continue;
        files.push_back({path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                         static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    closedir(dir);
    // Oldest first: the order they were written in.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path > b.path;
    });
    return files;
}

std::vector<RecordingBacklog::Entry> RecordingBacklog::ReadPath(const std::string& path, std::uint64_t device,
                                                                std::uint64_t inode, const RecordingMark& from,
                                                                std::size_t most, RecordingMark& next, Found& found) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_ino) != inode ||
        static_cast<std::uint64_t>(st.st_dev) != device) {
        if (fd >= 0) close(fd);
        found = {};
        return {};
    }
    std::vector<Entry> entries = ReadFile(fd, device, inode, st.st_size, from, most, next, found);
    close(fd);
    return entries;
}

std::vector<RecordingBacklog::Entry> RecordingBacklog::Read(RecordingMark from, std::size_t most,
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
    const std::int64_t size = st.st_size;
    Found found;
    if (from.inode == 0 || (from.inode == inode && from.device == device)) {
        std::vector<Entry> entries = ReadFile(fd, device, inode, size, from, most, next, found);
        close(fd);
        if (!found.beyond || from.offset == 0) return entries;
        // Everything here is later than the mark: the file was emptied under
        // it (logrotate's copytruncate) and the marked lines are in a copy.
        const std::vector<File> files = Files();
        for (auto f = files.begin(); f != files.end(); ++f) {
            RecordingMark there;
            Found in;
            std::vector<Entry> copied = ReadPath(f->path, f->device, f->inode, from, most, there, in);
            if (!in.located) continue;
            next = there;
            if (!copied.empty()) return copied;
            return FromStartOf(files, f + 1, most, next, {device, inode});
        }
        skipped_ = "measurements from " + IsoLocalTime(from.second * 1000) + " to " +
                   IsoLocalTime(entries.front().reading.when) + " are in neither " + path_ +
                   " nor a file rotated from it (compressed?): they are not sent";
        return entries;
    }
    close(fd);
    // The marked file is not at the path any more: rotated away. What waits
    // in it comes first; then the files rotated after it, oldest first; then
    // the file at the path, from its start.
    const std::vector<File> files = Files();
    const auto marked = std::find_if(files.begin(), files.end(), [&](const File& f) {
        return f.inode == from.inode && f.device == from.device;
    });
    if (marked == files.end()) {
        // Gone: the next one is the oldest written since the mark's time.
        const auto after = std::find_if(files.begin(), files.end(),
                                        [&](const File& f) { return f.modified / 1000000 >= from.second * 1000; });
        skipped_ = "the recording that held the mark was rotated away and is gone (compressed?): "
                   "measurements from " + IsoLocalTime(from.second * 1000) + " to the start of " +
                   (after != files.end() ? after->path : path_) + " are not sent";
        return FromStartOf(files, after, most, next, {device, inode});
    }
    std::vector<Entry> entries = ReadPath(marked->path, marked->device, marked->inode, from, most, next, found);
    if (!entries.empty()) return entries;
    return FromStartOf(files, marked + 1, most, next, {device, inode});
}

std::vector<RecordingBacklog::Entry> RecordingBacklog::FromStartOf(const std::vector<File>& files,
                                                                   std::vector<File>::const_iterator first,
                                                                   std::size_t most, RecordingMark& next,
                                                                   std::pair<std::uint64_t, std::uint64_t> current) {
    // Each rotated file from `first` on, oldest first, until one has lines
    // to give; then the file at the path.
    Found found;
    for (auto f = first; f != files.end(); ++f) {
        next = {0, 0, 0, f->device, f->inode};
        std::vector<Entry> entries = ReadPath(f->path, f->device, f->inode, next, most, next, found);
        if (!entries.empty()) return entries;
    }
    next = {0, 0, 0, current.first, current.second};
    return ReadPath(path_, current.first, current.second, next, most, next, found);
}

std::vector<RecordingBacklog::Entry> RecordingBacklog::ReadFile(int fd, std::uint64_t device, std::uint64_t inode,
                                                                std::int64_t size, const RecordingMark& from,
                                                                std::size_t most, RecordingMark& next, Found& found) {
    std::vector<Entry> entries;
    // From the known offset when the measurement just before it is the one
    // the mark follows (a mark a batch left): then what follows is read by
    // position, whatever times it holds (a clock set back writes earlier
    // times after later ones). Otherwise the file is another one now, or
    // was emptied and written again: the marked line is looked for from the
    // start.
    found = {};
    // A mark of a line that begins its second (one a queue held) is the
    // line at the offset when that line is of the mark's second and the one
    // before it is not.
    bool atOffset = from.offset == 0, trusted = false;
    if (from.offset > 0 && from.offset <= size) {
        char before = 0;
        trusted = pread(fd, &before, 1, from.offset - 1) == 1 && before == '\n' &&
                  (from.index > 0 ? SecondBefore(fd, from.offset) == from.second
                                  : SecondAt(fd, from.offset) == from.second && SecondBefore(fd, from.offset) != from.second);
        atOffset = trusted;
    }
    std::string buffer;
    std::int64_t bufferStart = atOffset ? from.offset : 0;
    std::int64_t second = trusted ? from.second : -1;  // of the last measurement line met, and its index
    int index = trusted ? from.index - 1 : 0;
    if (!atOffset) {
        // The marked line itself, wherever it is.
        if (const std::int64_t at = LastLineOf(fd, from.second, from.index); at >= 0) {
            atOffset = true;
            bufferStart = at;
            second = from.second;
            index = from.index - 1;
        }
    }
    found.located = atOffset;
    bool metBefore = false;  // a line older than the mark was passed over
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
        index = s == second ? index + 1 : 0;
        second = s;
        if (!atOffset) {
            if (s < from.second || (s == from.second && index < from.index)) {
                metBefore = true;
                continue;
            }
            // The first after the marked line, which is not in the file.
            // Nothing before it either: the mark is not in this file.
            found.located = metBefore;
            found.beyond = !metBefore;
        }
        atOffset = true;  // found: what follows comes in order
        entries.push_back({*reading, {s, index, lineStart, device, inode}});
        // The next line is the measurement after this one: of this second
        // (index + 1) or of a later one, which its own first line tells.
        next = {s, index + 1, bufferStart, device, inode};
    }
    return entries;
}
