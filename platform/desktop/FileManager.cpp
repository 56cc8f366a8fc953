#include "FileManager.h"

#include "FilePaths.h"
#include "FolderHandlers.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <optional>

// GIO's headers name a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace platform {
namespace {

// Why no program of the desktop opens the file: none is the default for its type (by the
// desktop's MIME rules, as its own opener reads them); the type is named as the desktop describes
// it and by its MIME type. None when there is a program for it.
std::optional<QString> noProgramFor(const QString &path)
{
    GFile *file = g_file_new_for_path(filePathBytes(path).constData());
    std::optional<QString> why;
    if (GAppInfo *program = g_file_query_default_handler(file, nullptr, nullptr)) {
        g_object_unref(program);
    } else {
        QString description, mimeType;
        if (GFileInfo *info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                                nullptr, nullptr)) {
            if (const char *type = g_file_info_get_content_type(info)) {
                gchar *text = g_content_type_get_description(type);
                description = QString::fromUtf8(text);
                g_free(text);
                gchar *mime = g_content_type_get_mime_type(type);
                mimeType = QString::fromUtf8(mime);
                g_free(mime);
            }
            g_object_unref(info);
        }
        why = description.isEmpty()
            ? QStringLiteral("no program on this desktop is set up to open it")
            : QStringLiteral("no program on this desktop is set up to open files of the type \"%1\"%2")
                  .arg(description, mimeType.isEmpty() || mimeType == description ? QString() : QStringLiteral(" (%1)").arg(mimeType));
    }
    g_object_unref(file);
    return why;
}

} // namespace

FileManager::FileManager(QObject *parent) : FileManager(QDBusConnection::sessionBus(), parent)
{
}

FileManager::FileManager(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
}

bool FileManager::openFile(const QString &path, QString *why)
{
    QString reason;
    bool opened = false;
    if (QFileInfo(path).isDir()) {
        opened = openFolder(path);
        if (!opened)
            reason = QStringLiteral("no program on this desktop opens folders");
    } else if (const std::optional<QString> none = noProgramFor(path)) {
        // The desktop's opener would find none either, and say so only on its standard error.
        reason = *none;
    } else {
        opened = QDesktopServices::openUrl(QUrl::fromEncoded(fileUrl(path)));
        if (!opened)
            reason = QStringLiteral("the desktop could not be asked to open it");
    }
    if (why)
        *why = reason;
    return opened;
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
