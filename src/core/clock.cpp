/*
 * Wraps std::chrono and the C library's time functions. It gives millisecond wall and steady
 * clocks, a floor of ms to whole seconds, and strftime texts of the local time from localtime_r in
 * the current locale.
 */
#include "core/clock.h"

#include <chrono>

std::time_t SecondsOf(std::int64_t ms) {
    // Negative times round toward the past: -1 ms gives -((1 + 999) / 1000) = -1, where plain
    // division would give 0 and land a second late.
    return static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
}

std::string FormatTime(const char* format, const std::tm& when) {
    // Locale date and time texts are short; an empty result means it did not fit.
    char text[128];
    // strftime returns 0 both when the text does not fit and when the result is empty, so either
    // case gives "".
    const std::size_t n = std::strftime(text, sizeof text, format, &when);
    return std::string(text, n);
}

std::string FormatLocal(const char* format, std::int64_t ms) {
    const std::time_t t = SecondsOf(ms);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    return FormatTime(format, local);
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string DateText(const std::tm& when) { return FormatTime("%x", when); }

std::string TimeText(const std::tm& when) { return FormatTime("%X", when); }
