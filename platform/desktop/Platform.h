#pragma once
// Thin layers over Linux libraries that stand in for the desktop services the programs use.
#include <QByteArrayView>

#include <cerrno>
#include <unistd.h>

namespace platform {
// Name of the renderer's and the application's shared cache folder under $XDG_CACHE_HOME.
inline constexpr const char *kCacheDomain = "com.brindlewick.quillmoor";

// Writes all of bytes to the descriptor, going on after interruptions and short writes. False
// when a write fails before everything is written.
inline bool writeAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}
}
