// The class side of the rendering operation: the render queue, the factory that queues one
// operation per message, the cache folders, the file-list handle and the error lines.
#include "RenderToPDF.h"

#include "Platform.h"
#include "UserFolders.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

std::mutex &fileListLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<MoreUtils::LogFileHandle> &fileListSlot()
{
    static std::shared_ptr<MoreUtils::LogFileHandle> handle;
    return handle;
}

} // namespace

platform::OperationQueue &RenderToPDF::opQ()
{
    // Kept until the process ends: the process exits from the main thread while an operation
    // may still be executing on the worker.
    static platform::OperationQueue *queue = new platform::OperationQueue();
    return *queue;
}

std::shared_ptr<RenderToPDF> RenderToPDF::render(const QString &path, std::shared_ptr<const RenderJob> job)
{
    auto op = std::make_shared<RenderToPDF>();
    op->itemPath = path;
    if (job)
        op->job = std::move(job);
    opQ().addOperation(op);
    return op;
}

int RenderToPDF::operationCount()
{
    return opQ().operationCount();
}

QString RenderToPDF::cacheRoot()
{
    return platform::userCacheFolder() + QLatin1Char('/')
        + QLatin1String(platform::kCacheDomain) + QStringLiteral("/stuff.noindex");
}

void RenderToPDF::removeAbandonedWorkFolders()
{
    // Work folders are named "<time>_<counter>_<process id>_<random>"; a folder whose process no
    // longer runs was left by a run that was cut off (time budget, a kill).
    const QString folder = cacheRoot() + QStringLiteral("/renderToPDF");
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QStringList parts = name.split(QLatin1Char('_'));
        bool ok = false;
        const qint64 pid = parts.size() == 4 ? parts.at(2).toLongLong(&ok) : 0;
        if (!ok || pid <= 0 || pid == qint64(::getpid()))
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno == EPERM)
            continue; // still running (or another user's process of that number)
        removeAllFilesUnder(folder + QLatin1Char('/') + name);
    }
}

QString RenderToPDF::cacheFolder(const QString &relativePath)
{
    const QString folder = QDir::cleanPath(cacheRoot() + QLatin1Char('/') + relativePath);
    QDir().mkpath(folder);
    return folder;
}

void RenderToPDF::writeToErrorFile(const QString &message) const
{
    const QByteArray line = (message + QLatin1Char('\n')).toUtf8();
    // One write, so that lines of processes sharing the log file do not interleave.
    ssize_t n;
    do {
        n = ::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
    } while (n < 0 && errno == EINTR);
}

std::shared_ptr<MoreUtils::LogFileHandle> RenderToPDF::fileListHandle()
{
    const std::lock_guard<std::mutex> guard(fileListLock());
    return fileListSlot();
}

void RenderToPDF::setFileListHandle(std::shared_ptr<MoreUtils::LogFileHandle> handle)
{
    const std::lock_guard<std::mutex> guard(fileListLock());
    fileListSlot() = std::move(handle);
}
