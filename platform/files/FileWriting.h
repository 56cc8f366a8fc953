#pragma once
// Writing files: every byte to a descriptor, and a file's whole contents replaced in one step.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace platform {

// Writes all of bytes to the descriptor, going on after interruptions and short writes. False
// (and errno) when a write fails before everything is written.
bool writeAll(int fd, QByteArrayView bytes);

// Replaces the file at path with bytes: they go into a new hidden file in the same folder,
// which is flushed to the disk and then renamed over path, so a reader sees either the old
// file whole or the new one whole. A file or a symbolic link at path is replaced, never
// followed; a folder there stays and the call fails. The new file keeps the permissions of the
// regular file it replaces; a new one gets rw-rw-rw- less the umask; `mode`, when given,
// overrides both. False (and errno) on failure, and then the old file is untouched and no
// temporary file is left.
bool replaceFileContents(const QString &path, QByteArrayView bytes,
                         std::optional<mode_t> mode = std::nullopt);

// The same for the entry `name` of the folder open at dirfd. The name is one path component:
// an empty name, ".", ".." or one holding "/" fails with EINVAL, so the file never lands
// outside that folder.
bool replaceFileContentsAt(int dirfd, const QByteArray &name, QByteArrayView bytes,
                           std::optional<mode_t> mode = std::nullopt);

} // namespace platform
