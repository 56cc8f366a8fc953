/*
 * Answers questions about a path with lstat, and reads regular files through one descriptor, so
 * the type check and the read apply to the same file.
 */
#include "FileEntries.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool examine(const QString &path, struct stat *st)
{
    // An empty path counts as missing without a system call.
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

} // namespace

bool entryExists(const QString &path)
{
    struct stat st {};
    return examine(path, &st);
}

std::optional<qint64> entrySize(const QString &path)
{
    struct stat st {};
    if (!examine(path, &st))
        return std::nullopt;
    return qint64(st.st_size);
}

bool isRealFolder(const QString &path)
{
    struct stat st {};
    return examine(path, &st) && S_ISDIR(st.st_mode);
}

RegularFileContents readRegularFile(const QString &path, qint64 maxSize)
{
    RegularFileContents result;
    if (path.isEmpty()) {
        result.error = ENOENT;
        return result;
    }
    // O_NONBLOCK keeps a FIFO with no writer from stalling the open; O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        result.error = ENODEV;
    } else if (qint64(st.st_size) >= maxSize) {
        result.error = EFBIG;
    } else {
        try {
            result.bytes.resize(qsizetype(st.st_size));
            qsizetype got = 0;
            while (got < result.bytes.size()) {
                // Reads until the size fstat gave, retrying after EINTR.
                const ssize_t n = ::read(fd, result.bytes.data() + got, size_t(result.bytes.size() - got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    result.error = errno;
                    break;
                }
                if (n == 0)
                    break; // the file got shorter meanwhile
                got += n;
            }
            result.bytes.truncate(got);
        } catch (const std::bad_alloc &) {
            // A size too large to allocate reports ENOMEM.
            result.error = ENOMEM;
        }
    }
    ::close(fd);
    // On any error the partial bytes are dropped, so callers get bytes only when error is 0.
    if (result.error != 0)
        result.bytes.clear();
    return result;
}

} // namespace platform
