/*
 * Decides at start whether this process serves the session bus name or hands its work to the
 * process that already does. start exports the scriptable slots first, then claims the name; if
 * another process owns it, start calls that owner's OpenFiles or Reopen. The served slots only
 * re-emit their arguments as signals.
 */
#include "SingleInstance.h"

#include "SystemLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{
}

SingleInstance::Role SingleInstance::start(QDBusConnection bus, const QStringList &files)
{
    if (!bus.isConnected())
        return Role::Alone;
    const QString name = QString::fromLatin1(kServiceName);
    // The object is in place before the name is taken, so no call finds the name without it.
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportScriptableSlots))
        return Role::Alone;
    if (bus.registerService(name))
        return Role::Primary;
    // The name belongs to another process, so this object is taken off the bus again.
    bus.unregisterObject(QString::fromLatin1(kObjectPath));

    QDBusMessage call = files.isEmpty()
        ? QDBusMessage::createMethodCall(name, QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface), QStringLiteral("Reopen"))
        : QDBusMessage::createMethodCall(name, QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface), QStringLiteral("OpenFiles"));
    if (!files.isEmpty())
        call << files;
    // Waits up to 25 seconds; an error reply or a timeout falls back to running alone.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 25000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Role::HandedOver;
    platform::systemLog(QStringLiteral("Quillmoor is running but did not answer (%1); starting on its own")
                            .arg(reply.errorMessage()));
    return Role::Alone;
}

void SingleInstance::OpenFiles(const QStringList &files)
{
    Q_EMIT openFilesRequested(files);
}

void SingleInstance::Reopen()
{
    Q_EMIT reopenRequested();
}
