#include "ScreenLockWatcher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

namespace {
const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
} // namespace

ScreenLockWatcher::ScreenLockWatcher(QDBusConnection session, QDBusConnection system, QObject *parent,
                                     const QString &sessionPath)
    : QObject(parent)
    , m_session(std::move(session))
    , m_system(std::move(system))
{
    // The screen saver, from whichever program offers it, at any object path.
    if (m_session.isConnected()) {
        for (const QString &interface : {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")})
            m_session.connect(QString(), QString(), interface, QStringLiteral("ActiveChanged"), this,
                              SLOT(saverActiveChanged(bool)));
    }
    if (!m_system.isConnected())
        return;
    if (!sessionPath.isEmpty())
        watchSession(sessionPath);
    else
        findSession();
}

void ScreenLockWatcher::findSession()
{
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
            askForSession(QStringLiteral("GetSession"), QVariant(qEnvironmentVariable("XDG_SESSION_ID")), true);
        }
    });
}

void ScreenLockWatcher::watchSession(const QString &path)
{
    if (path.isEmpty() || !m_sessionPath.isEmpty())
        return;
    m_sessionPath = path;
    m_system.connect(kLogin1, path, kSession, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
    m_system.connect(kLogin1, path, kSession, QStringLiteral("Unlock"), this, SLOT(sessionUnlocked()));
    Q_EMIT sessionWatched(path);
}

void ScreenLockWatcher::saverActiveChanged(bool active)
{
    if (active)
        Q_EMIT screensaverStarted();
    else
        Q_EMIT screensaverStopped();
}

void ScreenLockWatcher::sessionLocked() { Q_EMIT screenLocked(); }
void ScreenLockWatcher::sessionUnlocked() { Q_EMIT screenUnlocked(); }
