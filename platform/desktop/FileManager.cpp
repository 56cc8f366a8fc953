#include "FileManager.h"

#include "FilePaths.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace platform {

FileManager::FileManager(QObject *parent) : FileManager(QDBusConnection::sessionBus(), parent)
{
}

FileManager::FileManager(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
}

bool FileManager::openFile(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromEncoded(fileUrl(path)));
}

void FileManager::revealFile(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    auto fallBack = [this, path, folder]() {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        emit revealed(path, false);
    };
    if (!m_bus.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kObjectPath),
                                                       QLatin1String(kInterface), QStringLiteral("ShowItems"));
    call << QStringList{QString::fromLatin1(fileUrl(path))} << QString();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path, fallBack]() {
        watcher->deleteLater();
        if (watcher->isError())
            fallBack();
        else
            emit revealed(path, true);
    });
}

} // namespace platform
