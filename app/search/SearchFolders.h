#pragma once
// Folder paths of a search window: the sub-folders offered in its folder menu, the chain of
// parents from "/" down to the search folder, and the common folder of several results.

#include <QString>
#include <QStringList>

namespace quillmoor {

class SearchFolders
{
public:
    // The visible entries of the folder ("/" when empty) that are folders (links to folders
    // count), as full paths, in the listing's order. A folder that cannot be listed gives none.
    static QStringList subFolders(const QString &path);
    // "/" followed by every ancestor of the path, top down, and the path itself ("~" expanded).
    static QStringList parentsAndPath(const QString &path);
    // An empty path becomes "/".
    static QString addSlashIfNecc(const QString &path);
    // The leading folders all paths share; with fewer than two paths the last path (empty for none).
    static QString longestCommonPath(const QStringList &paths);
};

} // namespace quillmoor
