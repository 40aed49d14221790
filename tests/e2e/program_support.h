#pragma once
// The built program as a child process on a virtual X server of the test's
// own, found and clicked with xdotool.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

std::string BuildDir();
// The full path of a program on PATH, or "" when it is not installed.
std::string OnPath(const std::string& name);
void SleepMs(int ms);
// Output of a shell command, stderr dropped.
std::string Shell(const std::string& command);
// Whether process `pid` has `device` open.
bool HoldsOpen(pid_t pid, const std::string& device);

// A child process; `env` entries are set (NAME=value) or removed (NAME) in it,
// the `ignored` signals start ignored (as under nohup), its output goes to
// `output`. Killed when destroyed.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& output,
          int keepFd = -1, const std::vector<int>& ignored = {});
    ~Child();
    pid_t Pid() const { return pid_; }
    // The wait status once the child ended within `ms`, else nullopt.
    std::optional<int> WaitFor(int ms);
    void Terminate();

private:
    pid_t pid_ = -1;
};

// An X server of its own on the first free display.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& logPath);
    ~VirtualDisplay();
    const std::string& Name() const { return name_; }

private:
    std::unique_ptr<Child> server_;
    std::string name_;
    int display_ = -1;
};

// ostrel-demo on `display` with COM1 at `com1` (numbered as the program
// numbers devices when empty), its output in `output`.
class Program {
public:
    Program(const VirtualDisplay& display, const std::string& com1, const std::string& output,
            const std::vector<std::string>& env = {}, const std::vector<int>& ignoredSignals = {});
    Child& Process() { return child_; }
    // Waits for the window; false (with the reason in Failure()) if none came.
    bool WaitForWindow(int ms);
    const std::string& Window() const { return window_; }
    // Clicks "Connetti" until `device` is open (a click that reaches the
    // window before it takes input is lost; each click's effect is waited for).
    bool Connect(const std::string& device);
    void ClickExit();
    std::string Output() const;
    std::string Failure() const { return failure_ + "\n" + Output(); }

private:
    std::string output_;
    Child child_;
    std::string window_;
    std::string failure_;
};
