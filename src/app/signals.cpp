#include "app/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

namespace {
int wakeFd = -1;  // write end of the self-pipe
std::function<void()> handler;

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = write(wakeFd, &byte, 1);
    errno = saved;
}
}  // namespace

void EndOnSignals(std::function<void()> onSignal) {
    handler = std::move(onSignal);
    if (wakeFd >= 0) return;  // installed by an earlier start in this process
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wakeFd = fds[1];
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [read = fds[0]] {
        char bytes[16];
        while (::read(read, bytes, sizeof bytes) > 0) {
        }
        if (handler) handler();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        // Found ignored (nohup, trap '' HUP): whoever started us wants it so.
        struct sigaction found {};
        if (sigaction(sig, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    // A reader that went away or a file size limit is a write error to
    // handle, never an end without closing the port.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
