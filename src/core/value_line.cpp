#include "core/value_line.h"

#include <cmath>

#include "core/numbers.h"

namespace {
// The white space that scanf skips before a number.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// "0x" with no hexadecimal digit after it: strtof reads the "0", while scanf
// has already taken the "x" and reads nothing.
bool BareHexPrefix(const char* number, const char* end) {
    if (*number == '+' || *number == '-') ++number;
    return end == number + 1 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X');
}
}  // namespace

std::optional<float> ScanValueLine(const char* text) {
    if (text == nullptr || text[0] != '>') return std::nullopt;
    const char* number = text + 1;
    while (IsSpace(*number)) ++number;
    const char* end = nullptr;
    const float value = ReadFloat(number, &end);
    if (end == number || BareHexPrefix(number, end)) return std::nullopt;
    // "inf", "nan" and numbers beyond a float would chart a value never measured.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}
