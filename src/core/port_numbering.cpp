/*
 * Turns a DeviceTree into sixteen numbered port entries. NumberPorts gathers candidates in a fixed
 * order: first the by-id links sorted by path, then USB and ACM ttys without such a link, then
 * ttyS ports with hardware that are not a console, each group sorted by natural name order. It
 * then places the overrides at their numbers and fills the remaining slots in candidate order.
 * ByIdDescription and PortTooltip produce the text shown for an entry.
 */
#include "core/port_numbering.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "core/files.h"

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Name order with numbers compared as numbers: ttyUSB2 before ttyUSB10.
bool NaturalLess(const std::string& a, const std::string& b) { return strverscmp(a.c_str(), b.c_str()) < 0; }

// Linear search that returns the first tty with that name, or nullptr when there is none.
const DeviceTree::Tty* FindTty(const DeviceTree& tree, const std::string& name) {
    for (const auto& t : tree.ttys)
        if (t.name == name) return &t;
    return nullptr;
}
}  // namespace

// Worked trace: "usb-Maker_Model_AB12-if00-port0" loses "usb-", is cut at "-if" to
// "Maker_Model_AB12", drops the serial word "AB12" and becomes "Maker Model". Only the first
// matching bus prefix is removed.
std::string ByIdDescription(const std::string& name) {
    std::string s = name;
    for (const char* bus : {"usb-", "pci-", "platform-"})
        if (StartsWith(s, bus)) {
            s.erase(0, std::char_traits<char>::length(bus));
            break;
        }
    if (const auto iface = s.find("-if"); iface != std::string::npos) s.erase(iface);
    // udev ends the name with the adapter's serial number when it has one: a
    // last word of letters and digits only, with a digit among them.
    if (const auto last = s.rfind('_'); last != std::string::npos) {
        const std::string word = s.substr(last + 1);
        // A last word without a digit, such as "UART", counts as part of the model and is kept.
        const bool serial = !word.empty() &&
                            std::all_of(word.begin(), word.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }) &&
                            std::any_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (serial) s.erase(last);
    }
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

std::string PortTooltip(const PortEntry& entry) {
    if (entry.open.empty()) return "nessun dispositivo";
    // An entry without a device path shows its open path instead.
    const std::string& device = entry.device.empty() ? entry.open : entry.device;
    return entry.description.empty() ? device : device + " \u2014 " + entry.description;
}

std::array<PortEntry, kPortCount> NumberPorts(const DeviceTree& tree) {
    std::vector<PortEntry> found;
    std::set<std::string> linked;  // devices that have a by-id name

    std::vector<DeviceTree::Link> links;
    for (const auto& l : tree.byId)
        if (!l.target.empty()) links.push_back(l);
    // Sorting by path makes the order independent of the order in which the tree was read.
    std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    for (const auto& l : links) {
        const DeviceTree::Tty* tty = FindTty(tree, BaseName(l.target));
        // The product from the USB descriptor is preferred; the by-id name gives the description
        // only when the product is empty.
        const std::string product = tty != nullptr ? tty->product : "";
        found.push_back({l.path, l.target, product.empty() ? ByIdDescription(BaseName(l.path)) : product});
        // The target is recorded so the same device is not listed again as a bare tty. It must be
        // a full "/dev/..." path to match the comparison below.
        linked.insert(l.target);
    }

    std::vector<const DeviceTree::Tty*> usb, onboard;
    for (const auto& t : tree.ttys) {
        const std::string path = "/dev/" + t.name;
        if ((StartsWith(t.name, "ttyUSB") || StartsWith(t.name, "ttyACM")) && !linked.count(path))
            usb.push_back(&t);
        else if (StartsWith(t.name, "ttyS") && t.hardware &&
                 std::find(tree.consoles.begin(), tree.consoles.end(), t.name) == tree.consoles.end())
            onboard.push_back(&t);
    }
    const auto byName = [](const auto* a, const auto* b) { return NaturalLess(a->name, b->name); };
    std::sort(usb.begin(), usb.end(), byName);
    std::sort(onboard.begin(), onboard.end(), byName);
    for (const auto* t : usb) found.push_back({"/dev/" + t->name, "/dev/" + t->name, t->product});
    for (const auto* t : onboard) found.push_back({"/dev/" + t->name, "/dev/" + t->name, ""});

    std::array<PortEntry, kPortCount> ports{};
    std::set<std::string> named;  // what the overrides name, both ways of writing it
    for (const auto& [number, link] : tree.overrides) {
        // Numbers outside 1 to 16, or overrides with an empty path, are ignored and leave their
        // slot free for ordinary numbering.
        if (number < 1 || number > kPortCount || link.path.empty()) continue;
        ports[static_cast<std::size_t>(number - 1)] = {link.path, link.path, "OSTREL_COM" + std::to_string(number)};
        named.insert(link.path);
        if (!link.target.empty()) named.insert(link.target);
    }
    std::size_t next = 0;
    for (const PortEntry& e : found) {
        // A candidate is skipped when an override already names it, either by its open path or by
        // its device.
        if (named.count(e.open) || named.count(e.device)) continue;
        while (next < ports.size() && !ports[next].open.empty()) ++next;
        if (next == ports.size()) break;
        ports[next] = e;
    }
    return ports;
}
