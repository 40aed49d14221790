/*
 * Reads numbers through strtod_l, strtof_l and strtol_l in one "C" locale, made once, so a full
 * stop is the decimal point whatever locale the process uses. Each function only passes on where
 * reading stopped.
 */
#include "core/numbers.h"

#include <locale.h>

#include <cstdlib>

namespace {
locale_t CLocale() {
    // The locale is created on the first call, kept for the life of the process, and shared by
    // every reader.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

template <class T>
T Read(T (*convert)(const char*, char**, locale_t), const char* text, const char** end) {
    char* stop = nullptr;
    const T value = convert(text, &stop, CLocale());
    if (end != nullptr) *end = stop;
    return value;
}

long StrtolDecimal(const char* text, char** end, locale_t c) { return strtol_l(text, end, 10, c); }
}  // namespace

double ReadDouble(const char* text, const char** end) { return Read(strtod_l, text, end); }

float ReadFloat(const char* text, const char** end) { return Read(strtof_l, text, end); }

long ReadLong(const char* text, const char** end) { return Read(StrtolDecimal, text, end); }
