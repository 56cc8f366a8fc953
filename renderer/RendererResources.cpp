/*
 * Keeps the resource folder, either set under a mutex or else "resources" beside the executable,
 * and resolves a name and type to a file directly inside it. resourceText reads that file as UTF-8
 * by way of pathForResource, which in turn uses resourceFolder.
 */
#include "RendererResources.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace {

QMutex gResourceMutex;
QString gResourceFolder; // empty: "resources" beside the executable

} // namespace

void RendererResources::setResourceFolder(const QString &folder)
{
    QMutexLocker lock(&gResourceMutex);
    gResourceFolder = folder;
}

QString RendererResources::resourceFolder()
{
    {
        QMutexLocker lock(&gResourceMutex);
        if (!gResourceFolder.isEmpty())
            return gResourceFolder;
    }
    // Without an application object the executable's folder is unknown, so the folder comes back
    // empty and each lookup gives nothing.
    if (!QCoreApplication::instance())
        return {};
    return QCoreApplication::applicationDirPath() + QStringLiteral("/resources");
}

QString RendererResources::pathForResource(const QString &name, const QString &type)
{
    const QString folder = resourceFolder();
    // A slash in the name or type is refused, so the file found lies directly in the folder.
    if (folder.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || type.contains(QLatin1Char('/')))
        return {};
    // For example, "style" and "css" give <folder>/style.css, and an empty type gives
    // <folder>/style.
    const QString path = folder + QLatin1Char('/') + name + (type.isEmpty() ? QString() : QLatin1Char('.') + type);
    return QFileInfo(path).isFile() ? QFileInfo(path).absoluteFilePath() : QString();
}

std::optional<QString> RendererResources::resourceText(const QString &name, const QString &type)
{
    const QString path = pathForResource(name, type);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}
