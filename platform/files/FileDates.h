#pragma once
// When a file came into being, as far as the file system tells.

#include <QDateTime>
#include <QString>

#include <optional>

namespace platform {

// The file's birth time where the file system keeps one (statx), else its last modification
// time; none when the file cannot be examined. Symbolic links are followed. UTC.
std::optional<QDateTime> fileCreationDate(const QString &path);

} // namespace platform
