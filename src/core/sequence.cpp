#include "core/sequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "core/error_text.h"
#include "core/files.h"

SequenceStore::SequenceStore(std::string path, std::int64_t nowMs) : path_(std::move(path)) {
    next_ = static_cast<std::uint64_t>(nowMs > 0 ? nowMs : 0);
    if (path_.empty()) return;
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        char text[32];
        const ssize_t n = read(fd, text, sizeof text);
        close(fd);
        std::uint64_t stored = 0;
        const char* end = n > 0 ? text + n : text;
        while (end > text && (end[-1] == '\n' || end[-1] == ' ')) --end;
        const auto r = std::from_chars(text, end, stored);
        if (n > 0 && r.ec == std::errc() && r.ptr == end) next_ = stored;
        else trouble_ = path_ + " does not hold a number; numbers go on from the clock";
    }
    reserved_ = next_;
    if (!Reserve(next_ + kBlock)) {
        path_.clear();
        next_ = std::max(next_, static_cast<std::uint64_t>(nowMs > 0 ? nowMs : 0));
    }
}

bool SequenceStore::Reserve(std::uint64_t upTo) {
    if (const int error = ReplaceFileText(path_, std::to_string(upTo) + "\n"); error != 0) {
        trouble_ = "cannot keep sequence numbers in " + path_ + ": " + ErrorText(error) +
                   "; numbers go on from the clock";
        return false;
    }
    reserved_ = upTo;
    return true;
}

std::uint64_t SequenceStore::Next() {
    if (!path_.empty() && next_ >= reserved_ && !Reserve(next_ + kBlock)) path_.clear();
    return next_++;
}
