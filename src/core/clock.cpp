#include "core/clock.h"

#include <chrono>

namespace {
std::string Format(const char* format, const std::tm& when) {
    // Locale date and time texts are short; an empty result means it did not fit.
    char text[128];
    const std::size_t n = std::strftime(text, sizeof text, format, &when);
    return std::string(text, n);
}
}  // namespace

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string DateText(const std::tm& when) { return Format("%x", when); }

std::string TimeText(const std::tm& when) { return Format("%X", when); }
