#include "logger/supervision.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>

#include "core/journal_priority.h"

namespace {
// Whether stderr is the stream systemd connected to the journal: JOURNAL_STREAM
// holds its device and inode ("8:12345"); a program it starts with its
// stderr elsewhere (a terminal, a file, a pipe) keeps the variable but not the stream.
bool StderrIsJournal() {
    static const bool journal = [] {
        const char* stream = std::getenv("JOURNAL_STREAM");
        unsigned long long dev = 0, ino = 0;
        struct stat st {};
        return stream != nullptr && std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 &&
               fstat(STDERR_FILENO, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    }();
    return journal;
}
}  // namespace

void JournalWrite(const std::string& line, int priority) {
    if (StderrIsJournal())
        std::fprintf(stderr, "<%d>%s\n", priority >= 0 ? priority : JournalPriority(line), line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

TSupervision::TSupervision(QObject* parent) : QObject(parent) {
    // Fed at half the watchdog's time, from the event loop: a loop that stops
    // turning stops feeding it.
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec >= 2000) {
        watchdog_.setInterval(static_cast<int>(std::min<std::uint64_t>(usec / 2000, 1u << 30)));
        connect(&watchdog_, &QTimer::timeout, this, [] { sd_notify(0, "WATCHDOG=1"); });
        watchdog_.start();
    }
}

void TSupervision::Ready() { sd_notify(0, "READY=1"); }

void TSupervision::Status(const std::string& line) {
    // One line: what follows a line break would not show.
    const std::string status = "STATUS=" + line.substr(0, line.find('\n'));
    sd_notify(0, status.c_str());
}

void TSupervision::Stopping() { sd_notify(0, "STOPPING=1"); }
