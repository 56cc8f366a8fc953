#pragma once
// A regular file opened for reading without ever waiting on what lies at its path: a FIFO or a
// device named like the file is not read from, and a symbolic link at the path is not followed.
// Reads go by offset, a piece at a time, so a large file never has to be held whole.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

class RegularFile
{
public:
    // Opens the file at path; error() tells whether it worked.
    explicit RegularFile(const QString &path);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    // 0 once open, else the errno of the failure: ELOOP for a symbolic link, ENODEV for anything
    // but a regular file.
    int error() const { return error_; }
    // The file's size when it was opened.
    qint64 size() const { return size_; }

    // At most length bytes from offset (fewer at the end of the file); none, with error() set,
    // when the read fails.
    std::optional<QByteArray> read(qint64 offset, qint64 length);
    // The SHA-256 of the file's bytes in hexadecimal, read in pieces; none when a read fails.
    std::optional<QByteArray> sha256Hex();

private:
    int fd_ = -1;
    int error_ = 0;
    qint64 size_ = 0;
};

} // namespace platform
