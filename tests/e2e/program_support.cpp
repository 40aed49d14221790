/*
 * Helpers that run the built program as a child process under a virtual X server for end-to-end
 * tests, along with small helpers for the build directory, PATH lookup, shell commands and
 * checking which files a process holds open. Child forks and execs with a changed environment and
 * redirected output. It is reaped by WaitFor, or killed and reaped in its destructor.
 * VirtualDisplay starts Xvfb, which reports its display number through a pipe. Program starts
 * ostrel-demo on that display and drives its window with xdotool. WaitForWindow must succeed
 * before Connect or ClickExit, which use the window id it stores.
 */
#include "program_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "serial/link_support.h"

std::string BuildDir() {
    const char* dir = std::getenv("OSTREL_BUILD_DIR");
    // Without the variable, the directory two levels above the running test binary's own directory
    // is used.
    return dir != nullptr ? dir : std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/../..";
}

std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // The bound includes size so the entry after the last colon is tried. For "/a:/b" it tries
    // "/a/name" at 0, then "/b/name" at 3, and stops at 6.
    for (std::size_t from = 0; from <= dirs.size();) {
        // find gives npos when no colon is left, and min clamps that to the end of the string.
        const std::size_t colon = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, colon - from) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        from = colon + 1;
    }
    return "";
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Shell(const std::string& command) {
    std::string out;
    // A failed popen returns the same empty string as a command with no output.
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool HoldsOpen(pid_t pid, const std::string& device) {
    std::error_code ec;
    // With ec set, a process that has ended or cannot be read yields an empty listing and false
    // instead of throwing.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec) == device) return true;
    return false;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& output,
             int keepFd, const std::vector<int>& ignored) {
    pid_ = fork();
    // The parent returns here with the pid, or -1 if fork failed. Everything below runs only in
    // the child.
    if (pid_ != 0) return;
    for (const int sig : ignored) signal(sig, SIG_IGN);
    for (const auto& e : env) {
        const auto eq = e.find('=');
        if (eq == std::string::npos)
            unsetenv(e.c_str());
        else
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    // Clearing FD_CLOEXEC lets keepFd survive execv; the Xvfb pipe is created with O_CLOEXEC.
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; 127 is the status the shell uses for a command it cannot run.
    _exit(127);
}

Child::~Child() {
    // pid_ is -1 once WaitFor has reaped the child, so a pid that may have been reused is never
    // signalled.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::optional<int> Child::WaitFor(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        int status = 0;
        // The do-while checks at least once, so WaitFor(0) is a single non-blocking check.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        SleepMs(20);
    } while (t.elapsed() < ms);
    return std::nullopt;
}

void Child::Terminate() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A child that outlives SIGTERM by 5 s is killed. It is reaped later by the destructor.
    if (!WaitFor(5000)) kill(pid_, SIGKILL);
}

VirtualDisplay::VirtualDisplay(const std::string& logPath) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    server_ = std::make_unique<Child>(std::vector<std::string>{OnPath("Xvfb"), "-displayfd", std::to_string(fds[1]),
                                                               "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                      std::vector<std::string>{}, logPath, fds[1]);
    // Only Xvfb keeps the write end, so a server that dies closes the pipe and ends the read
    // below.
    close(fds[1]);
    // The server writes the number and the line end apart and dies if the
    // pipe has gone: read up to the line end, keep the pipe open.
    display_ = fds[0];
    std::string number;
    pollfd p{display_, POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 30000) > 0 && read(display_, &c, 1) == 1 && c != '\n') number += c;
    // name_ stays empty unless a complete, non-empty line arrived.
    if (c == '\n' && !number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (server_) server_->Terminate();
    if (display_ >= 0) close(display_);
}

Program::Program(const VirtualDisplay& display, const std::string& com1, const std::string& output,
                 const std::vector<std::string>& env, const std::vector<int>& ignoredSignals)
    : output_(output), child_([&] { return std::vector<std::string>{BuildDir() + "/src/ostrel-demo"}; }(),
                              [&] {
                                  std::vector<std::string> all{"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Name(),
                                                               com1.empty() ? "OSTREL_COM1" : "OSTREL_COM1=" + com1};
                                  all.insert(all.end(), env.begin(), env.end());
                                  return all;
                              }(),
                              output, -1, ignoredSignals) {}

bool Program::WaitForWindow(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (window_.empty() && clock.elapsed() < ms) {
        if (const auto ended = child_.WaitFor(0)) {
            failure_ = "the program ended at the start, wait status " + std::to_string(*ended);
            return false;
        }
        // The program's own window: several test programs may share a display.
        const std::string found =
            Shell("xdotool search --onlyvisible --pid " + std::to_string(child_.Pid()) + " --name 'Ostrel'");
        // Only the first id is kept when xdotool lists several windows.
        window_ = found.substr(0, found.find('\n'));
        if (window_.empty()) SleepMs(100);
    }
    // The seconds are truncated: 1500 ms reads "1 s".
    if (window_.empty()) failure_ = "no window in " + std::to_string(ms / 1000) + " s";
    return !window_.empty();
}

bool Program::Connect(const std::string& device) {
    // A second click only when the first was lost (a window not yet taking
    // input): a slow open must not be switched off again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The coordinates are relative to the window's own origin.
        Shell("xdotool mousemove --window " + window_ + " 336 18 click 1");
        QElapsedTimer clock;
        clock.start();
        // Each click gets 20 s to open the device before the next one.
        while (clock.elapsed() < 20000) {
            if (HoldsOpen(child_.Pid(), device)) return true;
            SleepMs(50);
        }
    }
    failure_ = "the clicks on \"Connetti\" did not open " + device;
    return false;
}

void Program::ClickExit() { Shell("xdotool mousemove --window " + window_ + " 760 19 click 1"); }

std::string Program::Output() const { return "program output:\n" + ReadFile(output_); }
