#pragma once
// The UUCP lock file of a serial device ("LCK..ttyUSB0" in /var/lock), which
// minicom, Qt and other programs respect. The folder is writable by every
// user, so whatever stands at a lock path is handled as untrusted: opened
// without following links and without blocking, read only when it is a regular
// file, and read with a bounded read.
#include <sys/types.h>

#include <string>

class PortLock {
public:
    explicit PortLock(std::string folder = "/var/lock");
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    enum class Outcome {
        Made,      // our lock file stands at the path
        Unlocked,  // no lock of our own (folder unwritable, or a dead holder's
                   // lock that cannot be removed); go on without one
        Held,      // a live process holds it, or something other than a lock
                   // file stands there
    };
    struct Result {
        Outcome outcome;
        pid_t owner = 0;         // the live holder, when the lock file names one
        std::string ownerName;   // its program name, when known
    };

    // Takes the lock of `device` (a resolved path such as /dev/ttyUSB0).
    Result Acquire(const std::string& device);
    // Removes our lock file, if we made one.
    void Release();
    const std::string& Path() const { return made_; }

private:
    std::string folder_;
    std::string made_;
};
