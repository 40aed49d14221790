/*
 * Hands out rising numbers that start at the larger of the clock in microseconds and the number
 * stored in the file. The constructor reads the file, `Reserve` writes a block's upper bound
 * before any number in that block is used, `Next` spends numbers, and `NumberFor` repeats one
 * number per measurement time. After a write fails, `path_` is emptied and numbers go on in memory
 * only.
 */
#include "core/sequence.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "core/error_text.h"
#include "core/files.h"
#include "core/settings.h"

SequenceStore::SequenceStore(std::string path, std::int64_t nowMs) : path_(std::move(path)) {
    // Milliseconds times 1000 gives microseconds; a clock at or below zero starts from 0.
    next_ = static_cast<std::uint64_t>(nowMs > 0 ? nowMs : 0) * 1000;
    if (path_.empty()) return;
    std::string why;
    if (const auto text = FirstLineOf(path_, why)) {  // none: a first run
        std::uint64_t stored = 0;
        const auto r = std::from_chars(text->data(), text->data() + text->size(), stored);
        // Only a text that is entirely digits counts: "12x" stops `ptr` short and is refused.
        if (!text->empty() && r.ec == std::errc() && r.ptr == text->data() + text->size())
            next_ = std::max(next_, stored);
        else
            trouble_ = path_ + " does not hold a number; numbers go on above the clock";
    } else if (access(path_.c_str(), F_OK) == 0) {
        // A missing file is a first run and says nothing; an existing file that cannot be read is
        // reported.
        trouble_ = why + "; numbers go on above the clock";
    }
    reserved_ = next_;
    if (!Reserve(next_ + kBlock)) path_.clear();
}

bool SequenceStore::Reserve(std::uint64_t upTo) {
    if (const int error = ReplaceFileText(path_, std::to_string(upTo) + "\n"); error != 0) {
        trouble_ = "cannot keep sequence numbers in " + path_ + ": " + ErrorText(error) +
                   "; numbers go on in memory, and a restart begins above the clock";
        return false;
    }
    reserved_ = upTo;
    return true;
}

std::uint64_t SequenceStore::Next() {
    // When `next_` reaches `reserved_` (say both 3000), 4000 is written before 3000 is returned.
    if (!path_.empty() && next_ >= reserved_ && !Reserve(next_ + kBlock)) path_.clear();
    return next_++;
}

std::uint64_t SequenceStore::NumberFor(std::int64_t when) {
    // `numbered_` separates a first call with `when` 0 from a repeat of 0.
    if (!numbered_ || lastWhen_ != when) {
        numbered_ = true;
        lastWhen_ = when;
        lastNumber_ = Next();
    }
    return lastNumber_;
}
