/*
 * Sets up the run's log and file list in the destination, each removed and recreated empty. Log
 * lines are appended through one descriptor, also given to renderers as standard output; failed
 * appends are counted, keeping the errno of the first only. The file list is made empty with
 * QFile, then opened through the platform logging handle.
 */
#include "RunLog.h"

#include "LineAppend.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString fileIn(const QString &destination, const char *name)
{
    return destination + QLatin1Char('/') + QString::fromLatin1(name);
}

} // namespace

RunLog::~RunLog()
{
    if (errorFd_ >= 0)
        ::close(errorFd_);
}

void RunLog::setupErrorFile(const QString &destination)
{
    if (destination.isEmpty())
        return;
    QDir().mkpath(destination);
    const QByteArray encoded = QFile::encodeName(fileIn(destination, kLogFileName));
    ::unlink(encoded.constData());
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (errorFd_ >= 0)
        ::close(errorFd_);
    errorFd_ = fd;
    errorPath_ = QFile::decodeName(encoded);
    lostLines_ = 0;
    firstWriteError_ = 0;
}

bool RunLog::writeToErrorFile(const QString &line)
{
    if (errorFd_ < 0)
        return false;
    if (!platform::appendLine(errorFd_, line.toUtf8() + '\n')) {
        // Post-increment: errno is saved only when this is the first lost line.
        if (lostLines_++ == 0)
            firstWriteError_ = errno;
        return false;
    }
    ::fsync(errorFd_);
    return true;
}

void RunLog::setupRecordingFile(const QString &destination)
{
    if (destination.isEmpty())
        return;
    QDir().mkpath(destination);
    const QString path = fileIn(destination, kFileListName);
    ::unlink(QFile::encodeName(path).constData());
    {
        QFile empty(path);
        if (!empty.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
    }
    fileList_ = platform::fileHandleForLoggingAtPath(path, 0);
}

void RunLog::addLineToRecordingFile(const QString &line)
{
    platform::logMessage(line, fileList_);
}

void RunLog::synchronizeRecordingFile()
{
    if (fileList_)
        fileList_->synchronize();
}
