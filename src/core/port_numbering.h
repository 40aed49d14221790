#pragma once
// Which device each of "COM1" to "COM16" stands for: the serial devices
// present, numbered in an order that keeps an adapter's number when it is
// plugged in again, in any socket.
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

inline constexpr int kPortCount = 16;

// What the machine has, as read from /dev and /sys (or made up by a test).
struct DeviceTree {
    struct Link {
        std::string path;    // /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
        std::string target;  // the device it leads to, "" when it leads nowhere
    };
    struct Tty {
        std::string name;     // ttyUSB0, ttyACM1, ttyS0
        bool hardware = true; // for ttyS: the kernel knows the port's type
        std::string product;  // maker and model from the USB descriptor, if any
    };
    std::vector<Link> byId;              // in any order
    std::vector<Tty> ttys;               // in any order
    std::vector<std::string> consoles;   // tty names that serve as the kernel's console
    std::map<int, Link> overrides;       // OSTREL_COMn: number -> the path set and where it leads
};

struct PortEntry {
    std::string open;         // the path to open: the stable by-id name when there is one; "" = none
    std::string device;       // the device itself, as the user knows it (/dev/ttyUSB0)
    std::string description;  // maker and model, "" when unknown
};

// COM1 first: the by-id links in name order, then ttyUSB and ttyACM devices
// without such a link by name, then on-board ttyS ports with hardware behind
// them by number, leaving out the console. A number with an override names its
// device; the others fill the free numbers in order, and a device an override
// already names is not numbered twice. Devices beyond sixteen get no number.
using PortNumbering = std::array<PortEntry, kPortCount>;
PortNumbering NumberPorts(const DeviceTree& tree);

// "FTDI FT232R USB UART" from "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0":
// the maker and model that udev put in a by-id name, without the serial number.
std::string ByIdDescription(const std::string& name);

// The tooltip of a port: "/dev/ttyUSB0 — FTDI FT232R USB UART", or
// "nessun dispositivo".
std::string PortTooltip(const PortEntry& entry);
