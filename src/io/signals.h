#pragma once
// Signals handled from the event loop, never inside a signal handler, so that
// the port is closed, its lock removed and its settings restored on these
// ways out too.
#include <functional>
#include <initializer_list>

// Installs handlers for the signals `which`; `onSignal(sig)` then runs on the event
// loop's thread for each signal that came (one that came several times before
// the loop looked counts once). A signal found ignored at start (nohup, trap
// '' HUP) stays ignored: whoever started the program wants it so. SIGPIPE and
// SIGXFSZ are ignored: a reader that went away or a file size limit is a write
// error to handle (EPIPE, EFBIG), never an end without closing the port. A
// later call replaces `onSignal`. Call once the application object exists.
void HandleSignals(std::initializer_list<int> which, std::function<void(int sig)> onSignal);
