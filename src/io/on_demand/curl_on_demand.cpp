// The HTTP client library (libcurl) for the window, loaded when the database
// writer first calls it rather than when the program starts, as the MQTT
// client is: a window that never writes to a database never maps libcurl and
// the TLS and protocol libraries it brings. Each function here stands in for
// the library's own of the same name and type. If the library cannot be
// loaded, that is said once on stderr and each call returns the library's own
// failure: no handle is made, and the writer says its database is away.
#define CURL_DISABLE_TYPECHECK  // the stand-ins below take the place of the checked calls
#include <curl/curl.h>

#include <cstdarg>

#include "library.h"

namespace {
void* Library() {
    static void* const handle = on_demand::Open(OSTREL_CURL_LIBRARY, "HTTP client library");
    return handle;
}

template <typename F>
F* Find(const char* name) {
    return on_demand::Find<F>(Library(), name);
}
}  // namespace

// The real function's address, found at the first call (thread-safe: the
// writer calls from its request thread).
#define OSTREL_REAL(name) static auto* const real = Find<decltype(name)>(#name)

extern "C" CURL* curl_easy_init(void) {
    OSTREL_REAL(curl_easy_init);
    return real == nullptr ? nullptr : real();
}

extern "C" void curl_easy_cleanup(CURL* handle) {
    OSTREL_REAL(curl_easy_cleanup);
    if (real != nullptr) real(handle);
}

extern "C" void curl_easy_reset(CURL* handle) {
    OSTREL_REAL(curl_easy_reset);
    if (real != nullptr) real(handle);
}

extern "C" CURLcode curl_easy_perform(CURL* handle) {
    OSTREL_REAL(curl_easy_perform);
    return real == nullptr ? CURLE_FAILED_INIT : real(handle);
}

extern "C" const char* curl_easy_strerror(CURLcode code) {
    OSTREL_REAL(curl_easy_strerror);
    return real == nullptr ? "HTTP client library not loaded" : real(code);
}

extern "C" curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    OSTREL_REAL(curl_slist_append);
    return real == nullptr ? list : real(list, text);
}

extern "C" void curl_slist_free_all(curl_slist* list) {
    OSTREL_REAL(curl_slist_free_all);
    if (real != nullptr) real(list);
}

// The library declares these two with an enum before the "...", and defines
// them so itself: its enums are ints, which promote to themselves, and clang's
// warning about enums before va_start does not apply.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// An option's one argument is of the type its number's range says.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    OSTREL_REAL(curl_easy_setopt);
    if (real == nullptr) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) rc = real(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT) rc = real(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T) rc = real(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB) rc = real(handle, option, va_arg(args, curl_off_t));
    else rc = real(handle, option, va_arg(args, void*));
    va_end(args);
    return rc;
}

// Every piece of information is written through the one pointer that follows.
extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    OSTREL_REAL(curl_easy_getinfo);
    if (real == nullptr) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    const CURLcode rc = real(handle, info, va_arg(args, void*));
    va_end(args);
    return rc;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
