/*
 * Small text helpers: they parse COM port names into numbers, form lock-file names, and compose
 * the status panel text shown while connected.
 */
#include "core/ports.h"

int ComNumber(const std::string& name) {
    std::string s = name;
    if (s.rfind("\\\\.\\", 0) == 0) s.erase(0, 4);
    // A length of 4 or 5 allows one or two digits after "COM", so "COM100" is rejected; "COM0"
    // yields 0, the same as a non-match.
    if (s.size() < 4 || s.size() > 5 || s.compare(0, 3, "COM") != 0) return 0;
    int n = 0;
    for (std::size_t i = 3; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        n = n * 10 + (s[i] - '0');
    }
    return n;
}

std::string LockFileName(const std::string& devicePath) {
    std::string name = devicePath;
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

std::string ConnectedStatusText(const std::string& portText, int baudRate, char parityLetter) {
    return "Connesso a : " + portText + " - " + std::to_string(baudRate) + " 8 " + std::string(1, parityLetter) +
           " 1";
}
