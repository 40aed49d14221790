#pragma once
// What systemd sees of the logger (Type=notify): each journal line with its
// priority, the service ready once it runs, the newest event as its status
// line, and the watchdog fed from the event loop, so that a logger stuck in
// a call that never returns is killed and started again.
#include <QObject>
#include <QTimer>
#include <string>

// One line on stderr. When stderr is the journal's stream (JOURNAL_STREAM
// names it), the line starts with its priority ("<3>", sd-daemon's
// convention), told by what it says unless `priority` is given; on a
// terminal or in a file it is the plain line.
void JournalWrite(const std::string& line, int priority = -1);

class TSupervision : public QObject {
public:
    explicit TSupervision(QObject* parent);
    // The start is over: the port is open or being tried, the sinks started.
    void Ready();
    // The newest event, as `systemctl status` shows it ("Status: ...").
    void Status(const std::string& line);
    void Stopping();

private:
    QTimer watchdog_;
};
