/*
 * Builds a snapshot of this machine's serial devices from the links in /dev/serial/by-id, the tty
 * entries under /sys/class/tty, the kernel's active consoles and the OSTREL_COMn environment
 * variables, and looks a "COMn" name up in the numbering made from that snapshot. Each read is
 * tolerant: an attribute that cannot be read comes back as "", and a folder that cannot be listed
 * gives no entries, so a scan never throws. PortOf scans afresh on each call.
 */
#include "io/serial_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/ports.h"

namespace {
constexpr const char* kById = "/dev/serial/by-id";
constexpr const char* kTtyClass = "/sys/class/tty";

// A small attribute file: its first line, at most a few hundred bytes.
std::string ReadAttribute(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    // Zero-filled, and at most 255 bytes are read; a failed read (n is -1) or an empty file gives
    // "", and a longer attribute is cut at 255 bytes.
    char text[256] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    std::string s(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    // Only the first line is kept, so the trailing newline that attributes end with is gone and
    // "4\n" compares equal to "4".
    if (const auto nl = s.find('\n'); nl != std::string::npos) s.erase(nl);
    return s;
}

std::vector<std::string> Entries(const char* folder) {
    std::vector<std::string> names;
    // A folder that is not there (or goes while it is read) holds no more
    // devices; nothing here throws.
    std::error_code error;
    // With the error_code overloads, the first failure ends the loop, and the names gathered up to
    // then are kept.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

// "FTDI FT232R USB UART": the USB device's maker and product, found above the
// tty in the device tree.
std::string UsbProduct(const std::string& ttyName) {
    std::string dir = ResolvedPath(std::string(kTtyClass) + "/" + ttyName + "/device");
    // Walks up from the resolved device folder by dropping its last component, at most six levels.
    // The first ancestor with a non-empty product file wins. If the resolve failed, dir is "" and
    // the loop never runs; at "/x" the erase leaves "" and the loop stops.
    for (int up = 0; up < 6 && dir.size() > 1; ++up, dir.erase(dir.rfind('/'))) {
        const std::string product = ReadAttribute(dir + "/product");
        if (product.empty()) continue;
        const std::string maker = ReadAttribute(dir + "/manufacturer");
        // The maker is put in front unless it is empty or the product already starts with it:
        // maker "M" and product "P" give "M P", while product "M P" stays as it is.
        return maker.empty() || product.rfind(maker, 0) == 0 ? product : maker + " " + product;
    }
    return {};
}
}  // namespace

std::string ResolvedPath(const std::string& path) {
    // With a null buffer, realpath allocates the result, which is released with free. A missing
    // target or a broken link gives "".
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string s = real;
    std::free(real);
    return s;
}

DeviceTree ScanDeviceTree() {
    DeviceTree tree;
    for (const std::string& name : Entries(kById)) {
        const std::string path = std::string(kById) + "/" + name;
        // Each by-id link is kept with its resolved target, which is "" when the link is dangling.
        tree.byId.push_back({path, ResolvedPath(path)});
    }
    for (const std::string& name : Entries(kTtyClass)) {
        DeviceTree::Tty tty{name, true, {}};
        // Only ttyS, ttyUSB and ttyACM names go into the tree; any other tty entry is skipped.
        if (name.rfind("ttyS", 0) == 0) {
            // Port type 0 is "unknown": a place for a port with nothing behind it.
            const std::string type = ReadAttribute(std::string(kTtyClass) + "/" + name + "/type");
            // A type file that is missing or empty counts as no hardware, the same as "0".
            tty.hardware = !type.empty() && type != "0";
        } else if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) {
            tty.product = UsbProduct(name);
        } else {
            continue;
        }
        tree.ttys.push_back(tty);
    }
    // The active consoles are one line of whitespace-separated names; each one is appended.
    std::istringstream consoles(ReadAttribute(std::string(kTtyClass) + "/console/active"));
    for (std::string name; consoles >> name;) tree.consoles.push_back(name);
    for (int n = 1; n <= kPortCount; ++n) {
        const std::string var = "OSTREL_COM" + std::to_string(n);
        // An unset or empty variable adds no override. A set one keeps its raw path even when it
        // resolves to "".
        if (const char* path = std::getenv(var.c_str()); path != nullptr && *path != '\0')
            tree.overrides[n] = {path, ResolvedPath(path)};
    }
    return tree;
}

PortEntry PortOf(const std::string& portName, std::optional<PortNumbering>* numbering) {
    const int n = ComNumber(portName);
    // A name that is not a COM name is taken as a device path, used as both leading fields, and
    // the numbering is left untouched.
    if (n < 1) return {portName, portName, {}};
    // A number beyond kPortCount gives an empty entry, also without a scan.
    if (n > kPortCount) return {};
    const PortNumbering ports = NumberPorts(ScanDeviceTree());
    if (numbering != nullptr) *numbering = ports;
    // COM numbers count from 1: "COM3" reads ports[2].
    return ports[static_cast<std::size_t>(n - 1)];
}
