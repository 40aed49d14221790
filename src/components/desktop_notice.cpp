/*
 * Sends desktop notices through the Notify method on the session bus without waiting for the
 * reply. For each subject it keeps the id the service returned, so the next notice on that subject
 * replaces the old one. While a call for a subject is pending, newer notices are held in waiting_,
 * and only the newest is kept. When the reply arrives, the held notice is sent with the new id.
 */
#include "components/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

TDesktopNotice::TDesktopNotice(QObject* parent) : QObject(parent) {}

void TDesktopNotice::Show(int subject, const QString& summary, const QString& body, bool urgent) {
    // With no session bus the notice is dropped and nothing is queued.
    if (!QDBusConnection::sessionBus().isConnected()) return;
    const TNotice notice{summary, body, urgent};
    // A call for this subject is still pending: the newest notice overwrites any held one and is
    // sent once the reply arrives.
    if (const auto w = waiting_.find(subject); w != waiting_.end()) {
        w->second = notice;
        return;
    }
    Send(subject, notice);
}

void TDesktopNotice::Send(int subject, const TNotice& notice) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const auto known = shown_.find(subject);
    QVariantMap hints;
    // The notification spec's urgency levels: 2 is critical, 1 is normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.urgent ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("ostrel-demo"));
    // A replaces id of 0 asks for a new notice. The trailing -1 leaves the expiry to the service.
    call << QStringLiteral("Ostrel demo") << static_cast<uint>(known == shown_.end() ? 0 : known->second)
         << QStringLiteral("ostrel-demo") << notice.summary << notice.body << QStringList() << hints << qint32(-1);
    // Never waits: the reply (the notice's id, or no service) comes later.
    waiting_[subject];
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, subject](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        // After an error the previous id, if there was one, stays for the next notice to replace.
        if (!reply.isError()) shown_[subject] = reply.value();
        // The entry is copied before erase destroys it.
        const std::optional<TNotice> next = waiting_[subject];
        waiting_.erase(subject);
        if (next) Send(subject, *next);
    });
}

// The meta-object code of desktop_notice.h, compiled with this file.
#include "moc_desktop_notice.cpp"
