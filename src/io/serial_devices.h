#pragma once
// The serial devices of this machine as /dev and /sys show them now, and the
// device that a port name ("COM3", "\\.\COM3") stands for.
#include <optional>
#include <string>

#include "core/port_numbering.h"

// The path with every link resolved, "" when it leads nowhere.
std::string ResolvedPath(const std::string& path);

// Reads /dev/serial/by-id, /sys/class/tty, the kernel's console and the
// OSTREL_COMn variables.
DeviceTree ScanDeviceTree();

// The device of a port name: "COMn" by the numbering of the devices present
// now; any other name is taken as a device path as it is. `numbering`, when
// given, receives the numbering that a "COMn" was looked up in (left as it
// is for a path), so that a caller showing the list scans only once.
PortEntry PortOf(const std::string& portName, std::optional<PortNumbering>* numbering = nullptr);
