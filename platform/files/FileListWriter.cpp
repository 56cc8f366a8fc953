// The file list writer: an appending handle and one whole line per write.
#include "FileListWriter.h"

#include "LineAppend.h"

#include <QDateTime>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The one lock of the file list writer in this process. Closing a handle takes it too, so a
// descriptor is never closed (and its number reused) while a line is being written to it.
std::mutex &logLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

LogFileHandle::LogFileHandle(int fd)
    : m_fd(fd)
{
}

LogFileHandle::~LogFileHandle()
{
    close();
}

bool LogFileHandle::synchronize()
{
    std::lock_guard<std::mutex> guard(logLock());
    return m_fd >= 0 && ::fsync(m_fd) == 0;
}

void LogFileHandle::close()
{
    std::lock_guard<std::mutex> guard(logLock());
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool LogFileHandle::isOpen() const
{
    std::lock_guard<std::mutex> guard(logLock());
    return m_fd >= 0;
}

int LogFileHandle::fileDescriptor() const
{
    std::lock_guard<std::mutex> guard(logLock());
    return m_fd;
}

std::shared_ptr<LogFileHandle> fileHandleForLoggingAtPath(const QString &path,
                                                                                uint16_t mode)
{
    if (path.isNull())
        return nullptr;
    const QByteArray nativePath = QFile::encodeName(path);
    const mode_t permissions = mode == 0 ? mode_t(0644) : mode_t(mode);
    int fd;
    do {
        fd = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    return std::make_shared<LogFileHandle>(fd);
}

void logMessage(const QString &message, LogFileHandle *handle)
{
    if (!handle || message.isEmpty())
        return;
    std::lock_guard<std::mutex> guard(logLock());
    try {
        if (handle->m_fd < 0)
            return;
        const QString when = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QByteArray line = (message + QLatin1String(",\t\t,") + when + QLatin1String(" +0000\n")).toUtf8();
        // One write per line: with O_APPEND each line lands whole at the end of the file, or
        // not at all when the disk is full.
        appendLine(handle->m_fd, line);
    } catch (...) {
        // The line is lost; the caller goes on.
    }
}

void logMessage(const QString &message, const std::shared_ptr<LogFileHandle> &handle)
{
    logMessage(message, handle.get());
}

} // namespace platform
