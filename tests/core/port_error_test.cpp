// What the failure box's details say for each reason a port did not open.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "core/port_error.h"

namespace {
PortOpenError Error(PortOpenError::Reason reason, int error, const char* device) {
    PortOpenError e;
    e.reason = reason;
    e.error = error;
    e.device = device;
    return e;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST(PortOpenErrorText, NamesTheDeviceTheReasonAndTheRemedy) {
    using R = PortOpenError::Reason;
    PortOpenError denied = Error(R::PermissionDenied, EACCES, "/dev/ttyUSB0");
    denied.group = "dialout";
    PortOpenError held = Error(R::Busy, EBUSY, "/dev/ttyACM0");
    held.ownerPid = 4321;
    held.ownerName = "minicom";
    const struct {
        const char* what;
        PortOpenError error;
        std::vector<std::string> says;
    } cases[] = {
        {"permission", denied,
         {"Permesso negato", "/dev/ttyUSB0", "gruppo dialout", "sudo usermod -aG dialout $USER", "rientrare"}},
        {"no device", Error(R::NoDevice, ENOENT, "/dev/ttyS7"), {"Nessun dispositivo", "/dev/ttyS7"}},
        {"no device behind the number", Error(R::NoDevice, ENOENT, ""), {"Nessun dispositivo"}},
        {"held, holder known", held, {"/dev/ttyACM0", "già in uso", "minicom, PID 4321"}},
        {"held, holder unknown", Error(R::Busy, EWOULDBLOCK, "/dev/ttyUSB1"), {"/dev/ttyUSB1", "già in uso"}},
        {"not a terminal", Error(R::NotSerial, ENOTTY, "/tmp/plain"), {"/tmp/plain", "non è un dispositivo seriale"}},
        {"anything else", Error(R::Other, EMFILE, "/dev/ttyUSB2"), {"/dev/ttyUSB2", "errno 24"}},
    };
    for (const auto& c : cases) {
        const std::string text = PortOpenErrorText(c.error);
        for (const std::string& part : c.says) EXPECT_TRUE(Has(text, part)) << c.what << ": " << text;
    }
    EXPECT_EQ(PortOpenErrorText(PortOpenError{}), "");
}

TEST(PortOpenCause, AKnownCauseInOneLineAndNoneForAnythingElse) {
    using R = PortOpenError::Reason;
    PortOpenError held = Error(R::Busy, EBUSY, "/dev/ttyACM0");
    held.ownerPid = 4321;
    held.ownerName = "minicom";
    const struct {
        PortOpenError error;
        std::string says;  // "" for no line at all
    } cases[] = {
        {Error(R::NoDevice, ENOENT, ""), "nessun dispositivo"},
        {Error(R::PermissionDenied, EACCES, "/dev/ttyUSB0"), "permesso negato su /dev/ttyUSB0"},
        {held, "/dev/ttyACM0 è in uso da un altro programma (minicom, PID 4321)"},
        {Error(R::NotSerial, ENOTTY, "/tmp/plain"), "/tmp/plain non è un dispositivo seriale"},
        {Error(R::Other, EMFILE, "/dev/ttyUSB2"), ""},
        {PortOpenError{}, ""},
    };
    for (const auto& c : cases) {
        const std::string line = PortOpenCause(c.error);
        if (c.says.empty()) {
            EXPECT_EQ(line, "");
        } else {
            EXPECT_TRUE(Has(line, c.says)) << line;
            EXPECT_FALSE(Has(line, "\n")) << "one line: " << line;
        }
    }
}

TEST(PortOpenErrorText, AnUnknownGroupStillGivesTheUsualOne) {
    PortOpenError e = Error(PortOpenError::Reason::PermissionDenied, EACCES, "/dev/ttyUSB0");
    EXPECT_TRUE(Has(PortOpenErrorText(e), "usermod -aG dialout"));
    e.group = "uucp";
    EXPECT_TRUE(Has(PortOpenErrorText(e), "usermod -aG uucp"));
}

// The advice follows what the device allows and where the user stands: the
// group when the group may read and write, a new session when the user is in
// the group already, an administrator otherwise; never the group root.
TEST(PortOpenErrorText, TheAdviceThatWorks) {
    const struct {
        const char* what;
        const char* group;
        unsigned mode;
        bool listed, now;
        std::vector<std::string> says, never;
    } cases[] = {
        {"not in the group", "dialout", 0660, false, false,
         {"proprietario root", "gruppo dialout", "rw-rw----", "sudo usermod -aG dialout $USER"}, {"amministratore"}},
        {"added, not logged in again", "dialout", 0660, true, false, {"già nel gruppo dialout", "rientrare"},
         {"usermod"}},
        {"root's own device", "root", 0600, false, false, {"rw-------", "amministratore", "udev"}, {"usermod"}},
        {"group may only read", "dialout", 0640, false, false, {"rw-r-----", "amministratore"}, {"usermod"}},
        {"group root, even rw", "root", 0660, false, false, {"amministratore"}, {"usermod -aG root"}},
    };
    for (const auto& c : cases) {
        PortOpenError e = Error(PortOpenError::Reason::PermissionDenied, EACCES, "/dev/ttyUSB0");
        e.owner = "root";
        e.group = c.group;
        e.mode = c.mode;
        e.userInGroup = c.listed;
        e.sessionInGroup = c.now;
        const std::string text = PortOpenErrorText(e);
        for (const std::string& part : c.says) EXPECT_TRUE(Has(text, part)) << c.what << ": " << text;
        for (const std::string& part : c.never) EXPECT_FALSE(Has(text, part)) << c.what << ": " << text;
    }
}
