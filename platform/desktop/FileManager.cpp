#include "FileManager.h"

#include "FolderHandlers.h"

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
    if (QFileInfo(path).isDir())
        return openFolder(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool FileManager::openFolder(const QString &folder)
{
    for (const FolderHandlers::Handler &handler : FolderHandlers::all())
        if (!FolderHandlers::isThisProgram(handler) && FolderHandlers::open(handler.desktopId, folder))
            return true;
    return false;
}

void FileManager::revealFile(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    auto fallBack = [this, path, folder]() {
        if (openFolder(folder))
            emit revealed(path, false);
        else
            emit notRevealed(path, folder);
    };
    if (!m_bus.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kObjectPath),
                                                       QLatin1String(kInterface), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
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
