/*
 * Names and clears away the hidden part files of unfinished writes. newPartFilePath builds a name
 * from this process's id and a process-wide counter. removeAbandonedPartFiles scans one folder,
 * takes the process id out of each matching name and unlinks the file once processMayBeRunning
 * says that process is gone; a file of the older replacement form, which has no id, goes once its
 * modification time is over an hour old. removeAbandonedPartFilesOnce keeps a mutex-guarded set of
 * folders, so each folder is scanned at most once per process.
 */
#include "PartFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Shared by all threads: fetch_add gives each call its own number, so two calls in one process
// never produce the same name.
std::atomic<quint64> gPartCounter{0};

// ".print-<pid>-…" and ".qm-save-<pid>-…": the process that writes them.
const QRegularExpression &partFileName()
{
    static const QRegularExpression name(QStringLiteral("^\\.(?:print|qm-save)-(\\d+)-"));
    return name;
}

// ".qm-save-" and twelve letters or digits: written before replacement files named their process.
const QRegularExpression &olderReplacementFileName()
{
    static const QRegularExpression name(QStringLiteral("^\\.qm-save-[A-Z0-9]{12}$"));
    return name;
}

constexpr qint64 kOlderFormAgeSeconds = 3600;

} // namespace

QString newPartFilePath(const QString &folder)
{
    return folder + QStringLiteral("/.print-%1-%2.part").arg(::getpid()).arg(gPartCounter.fetch_add(1));
}

bool processMayBeRunning(qint64 pid)
{
    // Zero and negative numbers are refused because kill() with them addresses process groups
    // rather than one process, and values beyond INT32_MAX would not survive the cast to pid_t.
    if (pid <= 0 || pid > qint64(INT32_MAX))
        return false;
    // Signal 0 only checks that the process exists; EPERM means it exists under another user,
    // which still counts as running. This process is answered without a call.
    return pid == qint64(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

void removeAbandonedPartFiles(const QString &folder)
{
    // Hidden is needed for dot-names; System also lists entries such as broken symbolic links,
    // which lstat and unlink then treat as the link itself.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        const QRegularExpressionMatch match = partFileName().match(name);
        bool abandoned = false;
        if (match.hasMatch()) {
            // A digit run too long for qint64 makes toLongLong give 0, which processMayBeRunning
            // rejects, so such a file is removed.
            abandoned = !processMayBeRunning(match.captured(1).toLongLong());
        } else if (olderReplacementFileName().match(name).hasMatch()) {
            struct stat st {};
            // If lstat fails, the file is kept.
            abandoned = ::lstat(QFile::encodeName(path).constData(), &st) == 0
                && now.toSecsSinceEpoch() - qint64(st.st_mtime) > kOlderFormAgeSeconds;
        }
        if (abandoned)
            ::unlink(QFile::encodeName(path).constData());
    }
}

void removeAbandonedPartFilesOnce(const QString &folder)
{
    static QMutex mutex;
    static QSet<QString> cleaned;
    // A cleaned absolute path makes "./b", "a/../b" and "b" share one entry.
    const QString key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    {
        const QMutexLocker locker(&mutex);
        if (cleaned.contains(key))
            return;
        // The folder is recorded before the scan, so a concurrent caller for the same folder
        // returns at once and a folder is never scanned twice.
        cleaned.insert(key);
    }
    removeAbandonedPartFiles(folder);
}

} // namespace platform
