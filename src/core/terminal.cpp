/*
 * Turns received bytes into terminal text. RenderChunk empties the output, puts the stamp first
 * when `stampPending` was left set, then lets AppendChunkText write each byte. A byte is written
 * as itself when printable and through AppendHexEscape otherwise, and a trigger byte is followed
 * by '\r'. The caller keeps `stampPending` from chunk to chunk, so a trigger byte only arms the
 * stamp for the next chunk and never inserts one mid-chunk. TriggerValue reads the user's trigger
 * text into the number TerminalSettings::trigger holds.
 */
#include "core/terminal.h"

#include <limits>

#include "core/clock.h"

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsPrintable(std::uint8_t b) { return b >= 0x20 && b <= 0x7F; }
}  // namespace

long TriggerValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // The sign is read before the "0x" prefix, so "-0x10" gives -16 while "0x-10" gives
    // kDefaultTrigger.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Also taken by an empty text, a lone sign or a bare "0x".
    if (i == text.size()) return kDefaultTrigger;  // no digits
    // Kept in 64 bits and checked per digit so that long texts cannot overflow.
    constexpr long long kLimit = std::numeric_limits<std::int32_t>::max();
    long long value = 0;
    for (; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        // A digit too large for the base, as in the decimal "1a", rejects the whole text.
        if (d < 0 || d >= base) return kDefaultTrigger;
        value = value * base + d;
        // One past the limit is allowed so that "-2147483648" (value 2147483648, then negated)
        // still reads; "2147483648" gets through here and is rejected by the range check after the
        // sign.
        if (value > kLimit + 1) return kDefaultTrigger;
    }
    if (negative) value = -value;
    if (value > kLimit || value < -kLimit - 1) return kDefaultTrigger;
    return static_cast<long>(value);
}

std::string StampText(bool dateStamp, bool timeStamp, const std::tm& now) {
    std::string stamp;
    if (dateStamp) stamp = DateText(now) + " ";
    if (timeStamp) {
        if (dateStamp)
            stamp += " - " + TimeText(now) + " ";
        else
            stamp = TimeText(now) + " ";
    }
    return stamp;
}

void AppendHexEscape(std::string& out, std::uint8_t b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Example: 0x1B gives "[1B]" (high nibble first).
    const char escape[4] = {'[', kHex[b >> 4], kHex[b & 0x0F], ']'};
    out.append(escape, sizeof escape);
}

void AppendChunkText(std::string& out, const std::uint8_t* bytes, std::size_t size,
                     const TerminalSettings& settings, bool& stampPending) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = bytes[i];
        // A trigger outside 0..255 never equals a byte and so never breaks the line.
        const bool trigger = settings.lineBreaks && settings.trigger == b;
        if (IsPrintable(b)) {
            out.push_back(static_cast<char>(b));
        } else if (!trigger) {
            AppendHexEscape(out, b);
        }
        if (trigger) {
            stampPending = true;
            out.push_back('\r');
        }
    }
}

void RenderChunk(std::string& out, const std::uint8_t* bytes, std::size_t size,
                 const TerminalSettings& settings, bool& stampPending, const std::tm& now) {
    out.clear();
    if (settings.lineBreaks && stampPending) {
        // Cleared before the bytes are appended, so a trigger inside this chunk arms the stamp
        // again for the next one.
        stampPending = false;
        out = StampText(settings.dateStamp, settings.timeStamp, now);
    }
    AppendChunkText(out, bytes, size, settings, stampPending);
}
