/*
 * Asks statx for a birth time and falls back to the modification time when the file system does
 * not report one.
 */
#include "FileDates.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

QDateTime fromTimestamp(const struct statx_timestamp &t)
{
    // Nanoseconds are truncated to milliseconds: tv_nsec 999999999 adds 999 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

} // namespace

std::optional<QDateTime> fileCreationDate(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct statx info = {};
    const QByteArray name = QFile::encodeName(path);
    if (::statx(AT_FDCWD, name.constData(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    // stx_mask says which times the file system actually filled in.
    if ((info.stx_mask & STATX_BTIME) != 0)
        return fromTimestamp(info.stx_btime);
    if ((info.stx_mask & STATX_MTIME) != 0)
        return fromTimestamp(info.stx_mtime);
    return std::nullopt;
}

} // namespace platform
