#include "FileWriting.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Bytes handed to one write(2): Linux writes at most about 2 GiB at a time anyway.
constexpr qsizetype kMostPerWrite = qsizetype(1) << 30;

// A fresh name for the temporary file: hidden, short (a target name near the 255-byte limit
// still leaves room), unlikely to be taken, and naming this process, so that one a killed
// process leaves behind is known as abandoned (removeAbandonedPartFiles).
QByteArray temporaryName()
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name(".qm-save-" + QByteArray::number(qint64(::getpid())) + '-');
    for (int i = 0; i < 8; ++i)
        name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
    return name;
}

bool isOneComponent(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// Removes the temporary file after a failure, keeping the failure's errno.
bool giveUp(int dirfd, const QByteArray &temp, int fd)
{
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    ::unlinkat(dirfd, temp.constData(), 0);
    errno = error;
    return false;
}

} // namespace

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(qMin(left, kMostPerWrite)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool replaceFileContentsAt(int dirfd, const QByteArray &name, QByteArrayView bytes, ReplaceOptions options)
{
    std::optional<mode_t> mode = options.mode;
    if (!isOneComponent(name)) {
        errno = EINVAL;
        return false;
    }
    struct stat st {};
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // A link or anything else that is not a regular file passes on no permissions.
        if (!mode && S_ISREG(st.st_mode))
            mode = st.st_mode & 0777;
    } else if (errno != ENOENT) {
        return false;
    }

    // Until its permissions are set, a file that gets chosen ones is readable by its owner only;
    // a new one is created as any new file is (the umask applies).
    const mode_t createMode = mode ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = temporaryName();
        const int fd = ::openat(dirfd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (!writeAll(fd, bytes))
            return giveUp(dirfd, temp, fd);
        // Like any file written on a file system that cannot hold permissions, the file then
        // keeps the ones it was created with.
        if (mode)
            (void)::fchmod(fd, *mode);
        if (options.syncToDisk && ::fdatasync(fd) != 0)
            return giveUp(dirfd, temp, fd);
        if (::close(fd) != 0)
            return giveUp(dirfd, temp, -1);
        if (::renameat(dirfd, temp.constData(), dirfd, name.constData()) != 0)
            return giveUp(dirfd, temp, -1);
        return true;
    }
    return false;
}

bool replaceFileContents(const QString &path, QByteArrayView bytes, ReplaceOptions options)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')) || !isOneComponent(name)) {
        errno = path.endsWith(QLatin1Char('/')) ? EISDIR : EINVAL;
        return false;
    }
    const int dirfd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return false;
    const bool ok = replaceFileContentsAt(dirfd, name, bytes, options);
    const int error = errno;
    ::close(dirfd);
    errno = error;
    return ok;
}

bool moveIntoFreePlace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename without replacing: a second name, then the first goes.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    if (errno == EEXIST)
        return false;
    // Nor hard links (FAT and the like): look, then rename.
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

} // namespace platform
