#pragma once
// The desktop's screen saver and screen lock, as four signals: the screen saver's start and
// stop are the ActiveChanged(bool) signals of org.freedesktop.ScreenSaver and
// org.gnome.ScreenSaver on the session bus; the lock and unlock are the Lock and Unlock
// signals of this user's login session (org.freedesktop.login1 on the system bus).

#include <QDBusConnection>
#include <QObject>
#include <QString>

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

private:
    void findSession();
    void askForSession(const QString &method, const QVariant &argument, bool lastTry);
    void watchSession(const QString &path);

    QDBusConnection m_session;
    QDBusConnection m_system;
    QString m_sessionPath;
};
