/*
 * Follows two D-Bus sources. Screen saver ActiveChanged signals on the session bus, from any
 * sender, become screensaverStarted and screensaverStopped. The logind session on the system bus
 * gives screenLocked and screenUnlocked. The session path is either given or found asynchronously,
 * first by this process's id, then by XDG_SESSION_ID. watchSession subscribes once, reads
 * LockedHint for the starting state and emits sessionWatched. m_locked holds the last known state,
 * so a LockedHint change is only announced when it differs.
 */
#include "ScreenLockWatcher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <unistd.h>

namespace {
const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kLockedHint = QStringLiteral("LockedHint");
} // namespace

ScreenLockWatcher::ScreenLockWatcher(QDBusConnection session, QDBusConnection system, QObject *parent,
                                     const QString &sessionPath)
    : QObject(parent)
    , m_session(std::move(session))
    , m_system(std::move(system))
{
    // The screen saver, from whichever program offers it, at any object path.
    if (m_session.isConnected()) {
        // An empty service and path match signals from any sender and any object path.
        for (const QString &interface : {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")})
            m_session.connect(QString(), QString(), interface, QStringLiteral("ActiveChanged"), this,
                              SLOT(saverActiveChanged(bool)));
    }
    // Without a system bus only the screen saver signals are followed.
    if (!m_system.isConnected())
        return;
    if (!sessionPath.isEmpty())
        watchSession(sessionPath);
    else
        findSession();
}

void ScreenLockWatcher::findSession()
{
    // When XDG_SESSION_ID is empty this first try is also the last, since there is no id to fall
    // back on.
    askForSession(QStringLiteral("GetSessionByPID"), QVariant::fromValue(uint(::getpid())),
                  qEnvironmentVariableIsEmpty("XDG_SESSION_ID"));
}

void ScreenLockWatcher::askForSession(const QString &method, const QVariant &argument, bool lastTry)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, method);
    call << argument;
    // Asked without blocking: start-up never waits for logind.
    auto *watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, lastTry] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (!reply.isError()) {
            watchSession(reply.value().path());
        } else if (!lastTry) {
            // The fallback is marked as the last try, so a second failure leaves no session
            // watched and no lock signals.
            askForSession(QStringLiteral("GetSession"), QVariant(qEnvironmentVariable("XDG_SESSION_ID")), true);
        }
    });
}

void ScreenLockWatcher::watchSession(const QString &path)
{
    // Only the first non-empty path is taken; a later answer is ignored, so signals are never
    // connected twice.
    if (path.isEmpty() || !m_sessionPath.isEmpty())
        return;
    m_sessionPath = path;
    m_system.connect(kLogin1, path, kSession, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
    m_system.connect(kLogin1, path, kSession, QStringLiteral("Unlock"), this, SLOT(sessionUnlocked()));
    m_system.connect(kLogin1, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                     SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    // Where the lock stands now, so that only later changes are told.
    readLockedHint(false);
    // This is emitted before the LockedHint read has answered.
    Q_EMIT sessionWatched(path);
}

void ScreenLockWatcher::readLockedHint(bool announce)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, m_sessionPath, kProperties, QStringLiteral("Get"));
    call << kSession << kLockedHint;
    auto *watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, announce] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // An error or a non-boolean answer leaves m_locked as it was.
        if (!reply.isError() && reply.value().variant().typeId() == QMetaType::Bool)
            lockChanged(reply.value().variant().toBool(), announce);
    });
}

void ScreenLockWatcher::sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                                 const QStringList &invalidated)
{
    // The same object reports changes of other interfaces too; those are skipped.
    if (interface != kSession)
        return;
    const auto hint = changed.constFind(kLockedHint);
    // A change may name LockedHint as invalidated without its value, so it is read again and
    // announced.
    if (hint != changed.constEnd())
        lockChanged(hint->toBool());
    else if (invalidated.contains(kLockedHint))
        readLockedHint(true);
}

void ScreenLockWatcher::lockChanged(bool locked, bool announce)
{
    // Example: a Lock signal set m_locked to true and the start-up read then says false; it stays
    // true. A read of true after m_locked false sets it to true, silently.
    if (!announce) {
        // The start-up read only tells where the lock stands, unless a signal told it first.
        if (!m_locked)
            m_locked = locked;
        return;
    }
    // After a Lock signal set m_locked true, the LockedHint change to true that follows emits
    // nothing.
    if (m_locked == locked)
        return;
    m_locked = locked;
    if (locked)
        Q_EMIT screenLocked();
    else
        Q_EMIT screenUnlocked();
}

void ScreenLockWatcher::saverActiveChanged(bool active)
{
    if (active)
        Q_EMIT screensaverStarted();
    else
        Q_EMIT screensaverStopped();
}

// logind's Lock and Unlock are told every time; the LockedHint change that a locker makes in
// answer to them then finds the lock where they left it and is not told again.
void ScreenLockWatcher::sessionLocked()
{
    // This emits even when m_locked was already true, so each Lock signal is told.
    m_locked = true;
    Q_EMIT screenLocked();
}

void ScreenLockWatcher::sessionUnlocked()
{
    m_locked = false;
    Q_EMIT screenUnlocked();
}
