#include "RenderCache.h"

#include "MoreUtils.h"
#include "PartFiles.h"
#include "Platform.h"
#include "ReferenceDate.h"
#include "UserFolders.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace {

// Incremented by every new work folder of the process.
std::atomic<qint32> gWorkFolderCounter{0};

} // namespace

QString RenderCache::cacheRoot()
{
    return platform::userCacheFolder() + QLatin1Char('/')
        + QLatin1String(platform::kCacheDomain) + QStringLiteral("/stuff.noindex");
}

QString RenderCache::cacheFolder(const QString &relativePath)
{
    const QString folder = QDir::cleanPath(cacheRoot() + QLatin1Char('/') + relativePath);
    QDir().mkpath(folder);
    return folder;
}

QString RenderCache::newWorkFolder()
{
    using namespace std::chrono;
    const double now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6
        - double(platform::kReferenceDateUnixSeconds);
    const qint32 counter = gWorkFolderCounter.fetch_add(1);
    return cacheFolder(
        QString::asprintf("renderToPDF/%f_%d_%d_%ld", now, int(counter), int(::getpid()), ::random()));
}

void RenderCache::removeAbandonedWorkFolders()
{
    // Work folders are named "<time>_<counter>_<process id>_<random>"; a folder whose process no
    // longer runs was left by a run that was cut off (time budget, a kill).
    const QString folder = cacheRoot() + QStringLiteral("/renderToPDF");
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QStringList parts = name.split(QLatin1Char('_'));
        bool ok = false;
        const qint64 pid = parts.size() == 4 ? parts.at(2).toLongLong(&ok) : 0;
        // Still running (or another user's process of that number): kept.
        if (!ok || pid <= 0 || platform::processMayBeRunning(pid))
            continue;
        removeAllFilesUnder(folder + QLatin1Char('/') + name);
    }
}

void RenderCache::removeAllFilesUnder(const QString &folderPath)
{
    if (folderPath.isEmpty())
        return;
    // Only a folder whose real path lies strictly inside the renderer's cache folder: a work
    // folder. Links are resolved first, so neither a link nor ".." leads out of it.
    const QString root = QFileInfo(cacheRoot()).canonicalFilePath();
    const QFileInfo info(folderPath);
    const QString real = info.canonicalFilePath();
    if (root.isEmpty() || real.isEmpty() || !QFileInfo(real).isDir())
        return;
    if (!real.startsWith(root + QLatin1Char('/')))
        return;
    QDir(real).removeRecursively();
}
