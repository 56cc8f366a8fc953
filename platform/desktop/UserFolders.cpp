/*
 * Picks the user's cache folder: an absolute $XDG_CACHE_HOME, cleaned of extra separators, else
 * ~/.cache.
 */
#include "UserFolders.h"

#include <QDir>

namespace platform {

QString userCacheFolder()
{
    const QString configured = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return QDir::homePath() + QStringLiteral("/.cache");
}

} // namespace platform
