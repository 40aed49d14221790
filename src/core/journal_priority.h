#pragma once
// How urgent a line of the logger's journal is, told by what it says, in
// syslog's levels, so that `journalctl -p err` shows what needs a hand and
// `-p warning` also what waits or is away: 3 (an error: something does not
// work, or was lost), 4 (a warning: a device, the transmitter, the broker or
// the database away, measurements waiting, an alarm, the clock stepped),
// 5 (a notice: an alarm confirmed), 6 (information: connected, answers,
// back, done).
#include <string_view>

int JournalPriority(std::string_view line);
