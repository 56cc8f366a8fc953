#include "LineAppend.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

off_t sizeOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_size : off_t(-1);
}

} // namespace

bool appendLine(int fd, QByteArrayView line)
{
    if (line.isEmpty())
        return true;
    const off_t before = sizeOf(fd);
    const char *p = line.data();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            const qsizetype written = line.size() - left;
            // Take back what was written of the line, unless another writer has appended
            // since: then the size is no longer ours to set.
            if (written > 0 && before >= 0 && sizeOf(fd) == before + off_t(written)) {
                while (::ftruncate(fd, before) != 0 && errno == EINTR) {
                }
            }
            errno = error;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool isNoRoomError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

} // namespace platform
