/*
 * Keeps a descriptor on a folder. isGone checks whether that folder still has links. makeFolders
 * turns a path below the folder into its components and makes each one with mkdirat and openat,
 * relative to the descriptor of the folder above it.
 */
#include "HeldFolder.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

HeldFolder::HeldFolder(const QString &path)
    : path_(path), fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

bool HeldFolder::isGone() const
{
    struct stat status;
    // A removed folder that is still held open has a link count of 0.
    return !isOpen() || ::fstat(fd_.get(), &status) != 0 || status.st_nlink == 0;
}

int HeldFolder::makeFolders(const QString &folder) const
{
    if (!isOpen())
        return ENOENT;
    QString base = path_;
    // Trailing slashes are dropped, but "/" is kept: "/data/" becomes "/data".
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString below;
    if (folder == base || folder == path_)
        below = QString();
    else if (folder.startsWith(base + QLatin1Char('/')) || (base == QLatin1String("/") && folder.startsWith(base)))
        below = folder.mid(base.size());
    else
        return EINVAL;
    const QStringList names = below.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Any ".." is refused, wherever it stands in the path.
    if (names.contains(QLatin1String("..")))
        return EINVAL;
    if (names.isEmpty())
        return isGone() ? ENOENT : 0;

    // One folder after the other, each entered by the descriptor of the one above it: a deleted
    // folder takes no new entries, so nothing is made below a folder that has gone meanwhile.
    int current = fd_.get();
    int error = 0;
    for (const QString &name : names) {
        if (name == QLatin1String("."))
            continue;
        const QByteArray encoded = QFile::encodeName(name);
        // EEXIST is accepted here; the O_DIRECTORY open that follows fails with ENOTDIR when the
        // name is no folder.
        if (::mkdirat(current, encoded.constData(), 0777) != 0 && errno != EEXIST) {
            error = errno;
            break;
        }
        const int next = ::openat(current, encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            error = errno;
            break;
        }
        // The held descriptor belongs to fd_ and is never closed here.
        if (current != fd_.get())
            ::close(current);
        current = next;
    }
    if (current != fd_.get())
        ::close(current);
    // After a failure, the folders already made stay in place.
    return error;
}

} // namespace platform
