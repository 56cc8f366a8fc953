/*
 * Classifies a search folder by where its search looks: an empty path or the root "/" (after
 * cleanPath, so "//" counts too) means Anywhere, a kernel file system folder means NotIndexed, and
 * anything else means Folder.
 */
#include "SearchScope.h"

#include "KernelFileSystems.h"

#include <QDir>

namespace quillmoor::SearchScope {

Kind of(const QString &folder)
{
    if (folder.isEmpty() || QDir::cleanPath(folder) == QLatin1String("/"))
        return Kind::Anywhere;
    if (platform::isOnKernelFileSystem(folder))
        return Kind::NotIndexed;
    return Kind::Folder;
}

} // namespace quillmoor::SearchScope
