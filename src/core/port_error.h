#pragma once
// Why a serial port could not be opened, and the text that tells the user.
#include <optional>
#include <string>

struct PortOpenError {
    enum class Reason {
        None,              // no failure
        NoDevice,          // nothing at the device path, or no device behind it
        PermissionDenied,  // the user may not open the device
        Busy,              // another program holds the port
        NotSerial,         // the path is not a terminal device
        Other,             // any other failure; `error` says which
    };
    Reason reason = Reason::None;
    int error = 0;            // errno of the step that failed
    std::string device;       // the path that was opened
    // For a permission failure: what the device allows and who the user is.
    std::string group;              // the device's group
    std::string owner;              // the device's owner, "" when unknown
    std::optional<unsigned> mode;   // its permission bits; none when unknown
    bool userInGroup = false;       // the group lists the user (/etc/group)
    bool sessionInGroup = false;    // this process has the group
    long ownerPid = 0;        // the holder named by the port's lock file, when alive
    std::string ownerName;    // its program name, when known
    // Busy by the kernel's exclusive flag alone: no lock file and no flock
    // names a holder (the flag of a program that was killed stays on a
    // terminal whose other side is still open).
    bool exclusiveFlagOnly = false;
};

// The reason, in Italian, for the "details" part of the failure box: what
// happened to which device and, where the user can mend it, how.
std::string PortOpenErrorText(const PortOpenError& e);

// The cause in one short Italian line, under the failure box's headline; ""
// when no cause is known (the details say what the system said).
std::string PortOpenCause(const PortOpenError& e);

// The same in one English line, for a service's journal.
std::string PortOpenErrorLine(const PortOpenError& e);
