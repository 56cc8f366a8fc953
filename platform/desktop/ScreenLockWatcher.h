#pragma once
// The desktop's screen saver and screen lock, as four signals: the screen saver's start and
// stop are the ActiveChanged(bool) signals of org.freedesktop.ScreenSaver and
// org.gnome.ScreenSaver on the session bus; the lock and unlock come from this user's login
// session (org.freedesktop.login1 on the system bus): its Lock and Unlock signals, and changes
// of its LockedHint property, which desktops that lock the screen themselves set (true: locked).
// A LockedHint change is told once, and not again when a Lock or Unlock signal told it already.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class ScreenLockWatcher : public QObject
{
    Q_OBJECT
public:
    // Watches `session` for the screen saver and `system` for the login session. The session
    // is the one of this process, asked of logind (GetSessionByPID, else GetSession with
    // $XDG_SESSION_ID); `sessionPath`, when given, is used instead.
    ScreenLockWatcher(QDBusConnection session, QDBusConnection system, QObject *parent = nullptr,
                      const QString &sessionPath = QString());

    // The login session's object path once known; empty until then or without logind.
    QString sessionPath() const { return m_sessionPath; }

Q_SIGNALS:
    void screensaverStarted();
    void screenLocked();
    void screensaverStopped();
    void screenUnlocked();
    // The login session is known and watched.
    void sessionWatched(const QString &path);

private Q_SLOTS:
    void saverActiveChanged(bool active);
    void sessionLocked();
    void sessionUnlocked();
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                  const QStringList &invalidated);

private:
    void findSession();
    void askForSession(const QString &method, const QVariant &argument, bool lastTry);
    void watchSession(const QString &path);
    // Asks the session's LockedHint; `announce`: a change from what was known is told.
    void readLockedHint(bool announce);
    // The lock as the LockedHint property tells it; a change is told (with `announce`).
    void lockChanged(bool locked, bool announce = true);

    QDBusConnection m_session;
    QDBusConnection m_system;
    QString m_sessionPath;
    // Unknown until the session has told it.
    std::optional<bool> m_locked;
};
