#pragma once
// Port texts as the window offers them ("COM1".."COM16", also with the "\\.\"
// device prefix) and the lock files of Linux devices.
#include <string>

// n of "COMn" or "\\.\COMn" (1..99), 0 when the text is no such name.
int ComNumber(const std::string& portName);

// The UUCP-style lock file of a device: "LCK.." and the path below /dev with
// '/' as '_' ("/dev/pts/3" -> "LCK..pts_3"), the name that minicom and Qt use.
std::string LockFileName(const std::string& devicePath);

// Panel text of the status bar while connected: "Connesso a : COM1 - 19200 8 N 1".
std::string ConnectedStatusText(const std::string& portText, int baudRate, char parityLetter);
