/*
 * Claims a destination by recording its device and inode and taking a non-blocking exclusive flock
 * on a lock file inside it; isGone compares the path's current identity with that record. Each
 * claim first releases an earlier lock.
 */
#include "RunDestination.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

RunDestination::~RunDestination()
{
    release();
}

void RunDestination::release()
{
    if (lockFd_ >= 0) {
        ::close(lockFd_); // closing the last descriptor of the lock file releases the lock
        lockFd_ = -1;
    }
}

RunDestination::Claim RunDestination::claim(const QString &folder)
{
    release();
    folder_ = folder;
    known_ = false;
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder);
    struct stat st;
    // A path that is no directory leaves known_ false, so isGone never reports it gone.
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Claim::NoLock;
    known_ = true;
    device_ = st.st_dev;
    inode_ = st.st_ino;

    // Close-on-exec: a renderer process must never keep the lock of a run that has ended.
    const QByteArray lockPath = path + '/' + kLockFileName;
    int fd;
    do {
        fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Claim::NoLock;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // EWOULDBLOCK means another holder; any other flock error lets the run go on unlocked.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Claim::HeldByAnother : Claim::NoLock;
    }
    lockFd_ = fd;
    return Claim::Taken;
}

bool RunDestination::isGone() const
{
    if (!known_)
        return false;
    struct stat st;
    if (::stat(QFile::encodeName(folder_).constData(), &st) != 0)
        return true;
    // Same path with another device or inode: the folder was replaced.
    return st.st_dev != device_ || st.st_ino != inode_;
}
