/*
 * Implements the serial tests' peers: a pseudo-terminal whose master the test keeps, child
 * processes started with fork and execv (the simulator, a pyserial holder or one-shot probe, a
 * sleeping process), and helpers for files, CPU time and terminal settings. Every child is reaped
 * through WaitExit; Simulator, PyHolder and Sleeper end and wait for theirs in their destructors.
 * PtyPeer needs WatchInput before Arrived or Unread, which throw otherwise. The termios helpers
 * read and set a terminal's kernel state, which tests compare before and after the component opens
 * and closes it.
 */
#include "link_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QTest>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/modal.h"

namespace {
const char* kPython = "/usr/bin/python3";  // Debian's, with python3-serial

// Forks and execs argv[0] with argv as its arguments, so argv[0] must be a full path, since execv
// does no PATH search. With quiet, the child's stdout and stderr go to /dev/null. An exec that
// fails ends the child with 127.
pid_t Spawn(const std::vector<std::string>& argv, bool quiet) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> args;
        // execv wants a null-terminated char* array; the strings stay owned by argv until the exec
        // replaces the process.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // _exit, not exit, so the forked copy runs no atexit handlers and does not flush the
        // parent's stdio buffers a second time.
        _exit(127);
    }
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    // Retries waitpid when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, as after Stop's SIGTERM or a SIGKILL, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

PtyPeer::PtyPeer() {
    // The non-blocking master lets WriteSome and ReadAvailable return at once when the terminal is
    // full or empty. O_NOCTTY keeps it from becoming the test's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slave_ = ptsname(master_);
}

PtyPeer::~PtyPeer() {
    if (watch_ >= 0) close(watch_);
    close(master_);
}

void PtyPeer::WatchInput() {
    // A second call keeps the descriptor opened by the first.
    if (watch_ < 0) watch_ = open(slave_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (watch_ < 0) throw std::runtime_error("cannot open " + slave_);
}

bool PtyPeer::Arrived(int ms) const {
    if (watch_ < 0) throw std::runtime_error("WatchInput() first");
    pollfd p{watch_, POLLIN, 0};
    // poll gives 0 on timeout and -1 on error, and both read as false.
    return poll(&p, 1, ms) > 0;
}

std::size_t PtyPeer::Unread() const {
    int n = 0;
    // FIONREAD counts the bytes waiting in the slave's input queue, which this descriptor shares
    // with the component's own.
    if (watch_ < 0 || ioctl(watch_, FIONREAD, &n) != 0) throw std::runtime_error("WatchInput() first");
    return static_cast<std::size_t>(n);
}

std::size_t PtyPeer::WriteSome(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // When the terminal is full, the non-blocking write fails and the loop ends with the count
        // written so far.
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void PtyPeer::WriteAll(const std::string& bytes) {
    std::size_t done = 0;
    // qWaitFor runs the event loop between tries so the component can read and make room, and each
    // try sends only the rest from done on. Example: takes of 4,096, 4,096 and 1,808 bytes move
    // done to 4,096, 8,192 and then 10,000, which ends the wait.
    if (!QTest::qWaitFor([&] { return (done += WriteSome(bytes.substr(done))) == bytes.size(); }, 20000))
        ADD_FAILURE() << "the terminal took " << done << " of " << bytes.size() << " bytes in 20 s";
}

std::string PtyPeer::ReadAvailable() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TempDir::TempDir() {
    // mkdtemp fills in the six X's in place and creates the folder with mode 0700.
    char templ[] = "/tmp/ostrel-serial-XXXXXX";
    if (mkdtemp(templ) == nullptr) throw std::runtime_error("no temp dir");
    path_ = templ;
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

std::string SimulatorBinary() {
    // ctest names the build folder; run by hand, the test sits in <build>/tests/serial.
    const char* dir = std::getenv("OSTREL_BUILD_DIR");
    // Example: a test run as <build>/tests/serial/t gives
    // <build>/tests/serial/../../tools/ostrel-sim/ostrel-sim.
    const std::string build = dir != nullptr ? std::string(dir)
                                             : std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
                                                   "/../..";
    return build + "/tools/ostrel-sim/ostrel-sim";
}

Simulator::Simulator(std::string link, std::vector<std::string> options)
    : link_(std::move(link)), options_(std::move(options)) {
    Start();
}

Simulator::~Simulator() { Stop(); }

void Simulator::Start() {
    std::vector<std::string> argv{SimulatorBinary(), "--link", link_};
    argv.insert(argv.end(), options_.begin(), options_.end());
    pid_ = Spawn(argv, true);
    // Polls for up to 500 × 10 ms = 5 s for the link. lstat counts a link as present even before
    // its target exists.
    for (int i = 0; i < 500 && !FileExists(link_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!FileExists(link_)) throw std::runtime_error("simulator did not start: " + SimulatorBinary());
}

void Simulator::Stop() {
    // Stop sets pid_ back to -1, so the destructor after an explicit Stop does nothing, and Start
    // sets it again.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitExit(pid_);
    pid_ = -1;
}

PyHolder::PyHolder(const std::string& path) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        // The script opens the path given after it (sys.argv[1]) with exclusive=True, prints
        // "held" and sleeps, so the port stays held until the destructor kills it.
        execl(kPython, kPython, "-c",
              "import serial, sys, time\n"
              "s = serial.Serial(sys.argv[1], exclusive=True)\n"
              "print('held', flush=True)\n"
              "time.sleep(600)\n",
              path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its copy of the write end, so that end of file reaches it once the child
    // has ended.
    close(out[1]);
    pollfd p{out[0], POLLIN, 0};
    char buf[8] = {};
    // Holding only when a line arrives within 20 s and its first four bytes are "held". A child
    // whose exec failed leaves end of file, so read gives 0.
    holding_ = poll(&p, 1, 20000) > 0 && read(out[0], buf, 4) == 4 && std::string(buf, 4) == "held";
    // Kept open until the end: the rest of its line must not meet a closed pipe.
    output_ = out[0];
}

PyHolder::~PyHolder() {
    if (output_ >= 0) close(output_);
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    WaitExit(pid_);
}

bool PyCanOpenExclusive(const std::string& path) {
    // Exit 0 means the exclusive open worked and 3 means pyserial refused it. Any other code, such
    // as 127 from a failed exec, throws rather than reading as a refusal.
    const pid_t pid = Spawn({kPython, "-c",
                             "import serial, sys\n"
                             "try:\n"
                             "    serial.Serial(sys.argv[1], exclusive=True).close()\n"
                             "except serial.SerialException:\n"
                             "    sys.exit(3)\n",
                             path},
                            true);
    const int rc = WaitExit(pid);
    if (rc != 0 && rc != 3) throw std::runtime_error("pyserial not usable: exit " + std::to_string(rc));
    return rc == 0;
}

Sleeper::Sleeper() : pid_(Spawn({"/bin/sleep", "600"}, true)) {}

Sleeper::~Sleeper() {
    kill(pid_, SIGKILL);
    WaitExit(pid_);
}

pid_t DeadPid() {
    // The pid of a process that has already ended and been reaped, for lock files naming a holder
    // that no longer runs.
    const pid_t pid = Spawn({"/bin/true"}, true);
    WaitExit(pid);
    return pid;
}

void IdleFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double ProcessCpuSeconds() {
    timespec ts{};
    // CPU time of all the process's threads together.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // lstat, not stat: a symlink counts as existing even when its target does not.
    return lstat(path.c_str(), &st) == 0;
}

std::string LoggedBytes(const std::string& logPath) {
    std::istringstream in(ReadFile(logPath));
    std::string out, hex;
    while (in >> hex) out.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
    return out;
}

bool ExclusiveFlagSet(const std::string& device) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // EBUSY is the flag refusing a plain open; anything else says nothing
        // about it, and must not read as "not set".
        if (errno == EBUSY) return true;
        throw std::runtime_error("cannot open " + device + " to look at its exclusive flag: " + std::strerror(errno));
    }
    int exclusive = 0;
    // errno is saved before close, which may overwrite it.
    const int read = ioctl(fd, TIOCGEXCL, &exclusive);
    const int error = errno;
    close(fd);
    if (read != 0) throw std::runtime_error("TIOCGEXCL on " + device + ": " + std::strerror(error));
    return exclusive != 0;
}

termios TtySettings(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

bool SameTtySettings(const termios& a, const termios& b) {
    // Compares field by field, so bytes outside these fields do not count.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void SetUnusualSettings(int fd) {
    termios t = TtySettings(fd);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    // Clears the size bits before OR-ing in CS7, which would otherwise mix with the old size;
    // HUPCL and CREAD are added to the rest.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | HUPCL | CREAD;
    t.c_lflag |= ICANON | ECHO;
    t.c_iflag |= ICRNL;
    tcsetattr(fd, TCSANOW, &t);
}
