#pragma once
// Notices on the desktop through the freedesktop notification service on the
// session bus. Where no service answers (no session bus, no notification
// daemon), a notice goes nowhere and nothing waits for it.
#include <QObject>
#include <QString>
#include <map>
#include <optional>

class TDesktopNotice : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotice(QObject* parent);
    // Shows a notice about `subject`; a later one about the same subject
    // takes the earlier one's place on the desktop. `urgent` asks the
    // service to keep it until the user dismisses it.
    void Show(int subject, const QString& summary, const QString& body, bool urgent);

private:
    struct TNotice {
        QString summary, body;
        bool urgent;
    };
    void Send(int subject, const TNotice& notice);
    std::map<int, uint> shown_;  // subject -> the service's id of its notice
    // A notice waits while the service has not yet given the id of the one
    // before it on the same subject, so that it can take that one's place.
    // Only the newest waits.
    std::map<int, std::optional<TNotice>> waiting_;
};
