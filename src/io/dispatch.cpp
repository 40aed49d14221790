/*
 * Keeps one process-wide exception handler in a function-local static and runs each event handler
 * under a catch-all that passes whatever it threw to that handler.
 */
#include "io/dispatch.h"

namespace {
std::function<void()>& Handler() {
    static std::function<void()> handler;
    return handler;
}
}  // namespace

void SetExceptionHandler(std::function<void()> handler) { Handler() = std::move(handler); }

void HandleDispatchException() {
    if (Handler()) Handler()();
}

void Dispatch(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        HandleDispatchException();
    }
}
