#include "io/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/numbers.h"
#include "core/ports.h"

namespace {
// Enough for the pid line and the program name of any lock format in use.
constexpr std::size_t kLockReadLimit = 128;

bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

struct Existing {
    bool lockFile = false;  // a regular file we could read
    pid_t pid = 0;          // 0 when it names none
    std::string name;       // second line, the holder's program name
};

// What stands at `path`, opened so that neither a link nor a FIFO nor a
// device can lead anywhere or make us wait.
Existing ReadExisting(const std::string& path) {
    Existing e;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return e;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char text[kLockReadLimit + 1] = {};
        const ssize_t n = read(fd, text, kLockReadLimit);
        if (n >= 0) {
            e.lockFile = true;
            // Four bytes are the old binary form unless they read as a short
            // text one ("123\n"): a binary pid may hold a newline byte (PID
            // 10, 266, 2570...), never in its last byte (pids stay far below 2^24).
            const bool shortText = text[3] == '\n' && std::strspn(text, "0123456789 ") == 3;
            if (n == static_cast<ssize_t>(sizeof(int)) && !shortText) {
                int binary = 0;  // the old binary form: a bare int
                std::memcpy(&binary, text, sizeof binary);
                e.pid = binary;
            } else {
                const long pid = ReadLong(text);
                e.pid = pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
                if (const char* nl = std::strchr(text, '\n')) {
                    const char* end = std::strchr(nl + 1, '\n');
                    e.name.assign(nl + 1, end != nullptr ? end : text + n);
                }
            }
        }
    }
    close(fd);
    return e;
}

std::string ProgramName(pid_t pid, const std::string& fallback) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fallback;
    char name[32] = {};
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    std::string s(name, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s.empty() ? fallback : s;
}

bool WriteOurs(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    char text[400];
    const int len =
        std::snprintf(text, sizeof text, "%10d\n%s\n%s\n", static_cast<int>(getpid()), "ostrel-demo", host);
    const bool written = write(fd, text, static_cast<std::size_t>(len)) == len;
    close(fd);
    if (!written) unlink(path.c_str());
    return written;
}
}  // namespace

PortLock::PortLock(std::string folder) : folder_(std::move(folder)) {}

PortLock::~PortLock() { Release(); }

PortLock::Result PortLock::Acquire(const std::string& device) {
    Release();
    const std::string path = folder_ + "/" + LockFileName(device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (WriteOurs(path)) {
            made_ = path;
            return Result{Outcome::Made, 0, {}};
        }
        // An unwritable or missing lock folder is no reason to refuse the port.
        if (errno != EEXIST) return Result{Outcome::Unlocked, 0, {}};
        const Existing e = ReadExisting(path);
        if (!e.lockFile) return Result{Outcome::Held, 0, {}};
        if (e.pid > 0 && Alive(e.pid)) return {Outcome::Held, e.pid, ProgramName(e.pid, e.name)};
        // Left behind by a process that is gone. Another user's lock in the
        // sticky folder cannot be removed: the port is free all the same.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return Result{Outcome::Unlocked, 0, {}};
    }
    return Result{Outcome::Held, 0, {}};
}

void PortLock::Release() {
    // Only while it is still ours: the folder is everybody's.
    if (!made_.empty() && ReadExisting(made_).pid == getpid()) unlink(made_.c_str());
    made_.clear();
}
