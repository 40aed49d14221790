#pragma once
// Peers for serial tests: an in-process pseudo-terminal whose far side the test
// drives byte by byte, the transmitter simulator as a child process, and a
// second program (pyserial) that holds or tries a port.
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

// A pseudo-terminal; the test keeps the master, the code under test opens Path().
class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    const std::string& Path() const { return slave_; }
    int Master() const { return master_; }
    // Writes what the terminal takes now (non-blocking); returns the count.
    std::size_t WriteSome(const std::string& bytes);
    void WriteAll(const std::string& bytes);
    // Everything the code under test has written so far.
    std::string ReadAvailable();
    // Keeps a descriptor of the far side, opened now (before the code under
    // test takes the terminal for itself), that only counts what waits there.
    void WatchInput();
    // Bytes written here that the code under test has not read yet.
    std::size_t Unread() const;
    // Waits, without running the event loop (so that nobody reads them), for
    // bytes written here to reach the far side; false after `ms`.
    bool Arrived(int ms) const;

private:
    int master_ = -1;
    int watch_ = -1;
    std::string slave_;
};

// A private folder for links, logs and the like, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// ostrel-sim running with a link at `link`.
class Simulator {
public:
    Simulator(std::string link, std::vector<std::string> options = {});
    ~Simulator();
    void Start();
    // SIGTERM and wait: the simulator removes its link and closes the terminal.
    void Stop();
    pid_t Pid() const { return pid_; }

private:
    std::string link_;
    std::vector<std::string> options_;
    pid_t pid_ = -1;
};

std::string SimulatorBinary();

// A pyserial program holding `path` with exclusive=True until destroyed.
class PyHolder {
public:
    explicit PyHolder(const std::string& path);
    ~PyHolder();
    bool Holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool holding_ = false;
};

// Whether pyserial can open `path` with exclusive=True right now.
bool PyCanOpenExclusive(const std::string& path);

// A live process to name in lock files, ended with the object.
class Sleeper {
public:
    Sleeper();
    ~Sleeper();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_;
};
pid_t DeadPid();

// Lets the event loop sleep for `ms` (no spinning), so that CPU use can be measured.
void IdleFor(int ms);
double ProcessCpuSeconds();
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The frames in a simulator --log (hex, one line per read) joined into bytes.
std::string LoggedBytes(const std::string& logPath);

// Whether the kernel's exclusive flag is set on a terminal: as root a second
// open gets in and reads the flag; for anyone else the flag refuses the open.
// Whether the kernel's exclusive flag is set on the device; throws when it
// cannot tell (the device cannot be opened for another reason).
bool ExclusiveFlagSet(const std::string& device);
termios TtySettings(int fd);
// Modes, control characters and speeds alike.
bool SameTtySettings(const termios& a, const termios& b);
// Settings no serial tool would leave behind (9600 baud, 7 bits, canonical
// input with echo, HUPCL), to see whether they come back.
void SetUnusualSettings(int fd);
