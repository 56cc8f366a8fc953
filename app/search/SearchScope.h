#pragma once
// Where a search window's query looks for a search folder. A folder is searched through the
// search index, which makes it one of its roots (and so indexes it) when no root holds it yet.
// "Anywhere", the root folder "/", is no root to index: it searches what the index holds already
// (the archive and the folders searched before). Folders of the kernel's own file systems
// (/proc, /sys, /dev and the like) hold no documents and are never indexed.

#include <QString>

namespace quillmoor::SearchScope {

enum class Kind {
    Folder,    // the folder and everything below it
    Anywhere,  // everything the index holds
    NotIndexed // nothing: a folder of a kernel file system
};

Kind of(const QString &folder);

} // namespace quillmoor::SearchScope
