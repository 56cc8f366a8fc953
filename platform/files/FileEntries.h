#pragma once
// What lies at a path, asked of the entry itself: a symbolic link there is never followed.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Whether anything at all lies at path, a dangling symbolic link included.
bool entryExists(const QString &path);
// The size the entry reports, or none when it cannot be examined.
std::optional<qint64> entrySize(const QString &path);
// Whether path names a folder itself, not a symbolic link to one.
bool isRealFolder(const QString &path);

// The bytes of a regular file, read without ever blocking on what lies at the path: the file is
// opened without waiting (a FIFO or a device named like a file is not read from) and must be a
// regular file once open. error is 0 on success, else the errno of the failure; ENODEV stands for
// "not a regular file" and EFBIG for a file of maxSize bytes or more.
struct RegularFileContents
{
    QByteArray bytes;
    int error = 0;
};
RegularFileContents readRegularFile(const QString &path, qint64 maxSize);

} // namespace platform
