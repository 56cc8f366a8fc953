/*
 * Opens a path read-only with flags that stop at a symbolic link and do not block. The descriptor
 * is kept only when fstat shows a regular file, and its size is recorded then. read uses pread at
 * absolute offsets, so calls share no file position. sha256Hex hashes reads of kPiece bytes until
 * a short one comes back, and any failure leaves its errno in error_.
 */
#include "RegularFile.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr qint64 kPiece = qint64(1) << 16;

} // namespace

RegularFile::RegularFile(const QString &path)
{
    if (path.isEmpty()) {
        error_ = ENOENT;
        return;
    }
    // O_NOFOLLOW makes a symbolic link at the path fail with ELOOP, and O_NONBLOCK keeps open from
    // waiting on a FIFO that has no writer.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        error_ = errno;
    else if (!S_ISREG(st.st_mode))
        error_ = ENODEV;
    else
        size_ = qint64(st.st_size);
    // Any failure after open closes the descriptor and resets fd_, so read returns none and the
    // destructor has nothing to close.
    if (error_ != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RegularFile::~RegularFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<QByteArray> RegularFile::read(qint64 offset, qint64 length)
{
    if (fd_ < 0)
        return std::nullopt;
    QByteArray bytes(qsizetype(std::max<qint64>(0, length)), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd_, bytes.data() + got, size_t(bytes.size() - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error_ = errno;
            return std::nullopt;
        }
        // Zero bytes means end of file, so a read starting past the end gives an empty array, not
        // none.
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

std::optional<QByteArray> RegularFile::sha256Hex()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 offset = 0;; offset += kPiece) {
        const std::optional<QByteArray> piece = read(offset, kPiece);
        if (!piece)
            return std::nullopt;
        hash.addData(*piece);
        // A short piece ends the loop. A 65536-byte file takes one full read and then one empty
        // read.
        if (piece->size() < kPiece)
            break;
    }
    return hash.result().toHex();
}

} // namespace platform
