// The journal's priorities, told from the logger's own lines as its parts
// word them: what needs a hand is an error, what is away or waits a warning.
#include <gtest/gtest.h>

#include "core/journal_priority.h"

TEST(JournalPriority, EachLineOfTheLoggerGetsItsLevel) {
    const struct {
        const char* line;
        int priority;
    } cases[] = {
        {"connected to /dev/ttyUSB0 at 19200 8N1, a request every 1000 ms", 6},
        {"transmitter answers", 6},
        {"transmitter answers again", 6},
        // A person's comment decides nothing, whatever words it has.
        {"alarm confirmed by mario (MQTT): T>21 dal 16/12/2026 19:30:00: cannot reach the door, refused entry", 5},
        {"alarm confirmation over MQTT by mario not taken: no comment given", 4},
        {"alarm confirmation on ostrel/cella3/alarms/confirm refused: longer than 4096 bytes", 4},
        {"3 alarm confirmations came while one was being handled and were dropped", 4},
        {"watching the limits T>30,RH<20", 6},
        {"reopening /var/lib/ostrel/a.csv", 6},
        {"recording sealed with the key /var/lib/ostrel/seal.key (public key AbC=)", 6},
        {"recording: not sealed: no folder for the seal key: set OSTREL_SEAL_KEY", 4},
        {"recording: not sealed: cannot write the key /k/seal.key: Permission denied", 3},
        {"device /dev/ttyUSB0 back", 6},
        {"broker tcp://127.0.0.1:1883 acknowledges again", 6},
        {"database http://127.0.0.1:8086 answers again; 12 measurements wait in the recording since 2026-12-16T10:00:00+01:00", 6},
        {"backfill done: 300 measurements sent from the recording; live again", 6},
        {"alarm over: temperature 21.0 °C back within the limits", 6},
        {"the node's lock /var/lib/ostrel/pi.lock was removed; it is held again", 4},
        {"transmitter silent: no answer for 10 requests, once", 4},
        {"device /dev/ttyUSB0 lost; waiting for it", 4},
        {"broker tcp://127.0.0.1:1883 lost: connection lost; measurements wait", 4},
        {"broker tcp://127.0.0.1:1883 unreachable: TCP/TLS connect failure; retrying", 4},
        {"broker tcp://127.0.0.1:1883 has not acknowledged a measurement for 30 s", 4},
        {"queue full (10000 measurements): newer ones wait in the recording a.csv and go out once the broker takes them", 4},
        {"backfill: 2 lines could not be read and were skipped", 4},
        {"alarm: temperature 31.0 °C above the limit of 30 °C", 4},
        {"alarm: no answer for 12 s (limit 10 s)", 4},
        {"the clock was set back by 1 h 00 min 00 s (from a to b): measurements from now on carry the new time", 4},
        {"cannot open /dev/ttyUSB0: No such file or directory; retrying every period", 3},
        {"device back but not opened: busy; retrying", 3},
        {"recording: cannot write /var/lib/ostrel/a.csv: No space left on device", 3},
        {"recording: 3 measurements were never written to /var/lib/ostrel/a.csv", 3},
        {"broker tcp://127.0.0.1:1884 refused us: bad user name or password; retrying", 3},
        {"database http://127.0.0.1:8086 refused a measurement line (field type conflict)", 3},
        {"queue no longer full: 40 oldest measurements were dropped while the broker was away", 3},
        {"backfill stopped: a.csv is gone; measurements since 10:00 are not sent; live again", 3},
        {"the broker says another client connected as ostrel-pi", 3},
        {"the node's lock /var/lib/ostrel/pi.lock was removed and pid 12 holds it now; stopping, as two loggers as node 'pi' would take the broker's session from each other", 3},
        {"error: std::bad_alloc", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(JournalPriority(c.line), c.priority) << c.line;
}
