#pragma once
// What lies at a path, asked of the entry itself: a symbolic link there is never followed.

#include <QString>

#include <optional>

namespace platform {

// Whether anything at all lies at path, a dangling symbolic link included.
bool entryExists(const QString &path);
// The size the entry reports, or none when it cannot be examined.
std::optional<qint64> entrySize(const QString &path);
// Whether path names a folder itself, not a symbolic link to one.
bool isRealFolder(const QString &path);

} // namespace platform
