#pragma once
// A folder held open while folders are made below it. They are made relative to the open folder,
// never by its path: once the folder has been deleted, nothing below it is made again (nor the
// folder itself), even where something else has taken its path since. A symbolic link below it
// that leads to a folder is followed, as a path through it would be.

#include "UniqueFd.h"

#include <QString>

#include <memory>

namespace platform {

class HeldFolder
{
public:
    // Opens the folder at path (a path that leads through symbolic links is followed, as any path
    // is). isOpen() tells whether it could be.
    explicit HeldFolder(const QString &path);
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    const QString &path() const { return path_; }
    bool isOpen() const { return fd_.get() >= 0; }
    // Whether the folder has been deleted since it was opened (or could not be opened).
    bool isGone() const;

    // Makes `folder` (this folder itself, or a folder anywhere below it, named by a path that begins
    // with this folder's path) and every folder between them that is missing. 0 when `folder` is a
    // folder afterwards, else the errno of the failure: ENOENT once this folder is gone, ENOTDIR
    // where something on the way is no folder, EINVAL for a path
    // that does not lie below this folder or climbs out of it ("..").
    int makeFolders(const QString &folder) const;

private:
    QString path_;
    UniqueFd fd_;
};

} // namespace platform
