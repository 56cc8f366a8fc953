#include "FileEntries.h"

#include "FilePaths.h"

#include <QFile>

#include <sys/stat.h>

namespace platform {

namespace {

bool examine(const QString &path, struct stat *st)
{
    return !path.isEmpty() && ::lstat(filePathBytes(path).constData(), st) == 0;
}

} // namespace

bool entryExists(const QString &path)
{
    struct stat st {};
    return examine(path, &st);
}

std::optional<qint64> entrySize(const QString &path)
{
    struct stat st {};
    if (!examine(path, &st))
        return std::nullopt;
    return qint64(st.st_size);
}

bool isRealFolder(const QString &path)
{
    struct stat st {};
    return examine(path, &st) && S_ISDIR(st.st_mode);
}

} // namespace platform
