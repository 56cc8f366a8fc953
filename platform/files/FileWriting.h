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

// How a file is replaced.
struct ReplaceOptions
{
    // Permissions of the new file. None: those of the regular file it replaces, or for a new
    // file rw-rw-rw- less the umask.
    std::optional<mode_t> mode;
    // Whether the new contents reach the disk before the rename, so that a crash of the system
    // leaves the old file or the new one, never an empty one.
    bool syncToDisk = true;
};

// Replaces the file at path with bytes: they go into a new hidden file in the same folder
// (".qm-save-<process id>-…"), which is then renamed over path, so a reader sees either the old file whole or the new one
// whole. A file or a symbolic link at path is replaced, never followed; a folder there stays
// and the call fails. False (and errno) on failure, and then the old file is untouched and no
// temporary file is left.
bool replaceFileContents(const QString &path, QByteArrayView bytes, ReplaceOptions options = {});

// The same for the entry `name` of the folder open at dirfd. The name is one path component:
// an empty name, ".", ".." or one holding "/" fails with EINVAL, so the file never lands
// outside that folder.
bool replaceFileContentsAt(int dirfd, const QByteArray &name, QByteArrayView bytes,
                           ReplaceOptions options = {});

// Renames the file at from to to in one step, but only when nothing exists at to: a file that
// took the name meanwhile is never replaced (EEXIST). Both lie on one file system. False (and
// errno) on failure, and then from is left where it was.
bool moveIntoFreePlace(const QString &from, const QString &to);

} // namespace platform
