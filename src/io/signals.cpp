/*
 * Runs signal handling through a self-pipe. The async handler only writes the signal number as one
 * byte into a non-blocking pipe. A QSocketNotifier on the read end, running on the event loop,
 * drains the pipe and then calls the stored handler once for each distinct signal, in ascending
 * signal order rather than order of arrival.
 */
#include "io/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

namespace {
int wakeFd = -1;  // write end of the self-pipe
std::function<void(int)> handler;

void OnSignal(int sig) {
    // write may change errno, which the interrupted code could be about to read, so it is saved
    // and put back.
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    // A full pipe already holds wake-ups.
    [[maybe_unused]] const ssize_t n = write(wakeFd, &byte, 1);
    errno = saved;
}
}  // namespace

void HandleSignals(std::initializer_list<int> which, std::function<void(int)> onSignal) {
    handler = std::move(onSignal);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    if (wakeFd < 0) {
        int fds[2];
        // If the pipe cannot be made, no handler is installed and these signals keep their default
        // action.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        wakeFd = fds[1];
        auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [read = fds[0]] {
            char bytes[16];
            bool seen[NSIG] = {};
            // Reads until the non-blocking pipe is empty, so one activation takes every byte
            // waiting.
            for (ssize_t n; (n = ::read(read, bytes, sizeof bytes)) > 0;)
                for (ssize_t i = 0; i < n; ++i)
                    if (static_cast<unsigned char>(bytes[i]) < NSIG) seen[static_cast<unsigned char>(bytes[i])] = true;
            for (int sig = 1; sig < NSIG; ++sig)
                if (seen[sig] && handler) handler(sig);
        });
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets slow system calls interrupted by a signal resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    for (const int sig : which) {
        struct sigaction found {};
        if (sigaction(sig, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}
