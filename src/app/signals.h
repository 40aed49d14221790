#pragma once
// SIGTERM, SIGHUP and SIGINT end the program the way "Uscita" does: from the
// event loop, never from inside a signal handler, so that the port is closed,
// its lock removed and its settings restored on these ways out too.
#include <functional>

// Installs the handlers, leaving a signal that was found ignored ignored, and
// ignores SIGPIPE and SIGXFSZ (their writes fail with EPIPE and EFBIG instead); `onSignal` then runs on the UI thread when signals
// have come (several at once count once). A later call replaces `onSignal`.
// Call before the loop runs.
void EndOnSignals(std::function<void()> onSignal);
