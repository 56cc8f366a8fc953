#include "SearchScope.h"

#include <QDir>
#include <QFile>

#include <linux/magic.h>
#include <sys/vfs.h>

namespace quillmoor::SearchScope {
namespace {

bool isUnder(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

bool isKernelFileSystem(const QString &folder)
{
    const QString path = QDir::cleanPath(folder);
    for (const char *pseudo : {"/proc", "/sys", "/dev"})
        if (isUnder(path, QLatin1String(pseudo)))
            return true;
    struct statfs info = {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case HUGETLBFS_MAGIC:
    case BINFMTFS_MAGIC:
    case EFIVARFS_MAGIC:
    case NSFS_MAGIC:
        return true;
    default:
        return false;
    }
}

Kind of(const QString &folder)
{
    if (folder.isEmpty() || QDir::cleanPath(folder) == QLatin1String("/"))
        return Kind::Anywhere;
    if (isKernelFileSystem(folder))
        return Kind::NotIndexed;
    return Kind::Folder;
}

QStringList queryScope(const QString &folder)
{
    switch (of(folder)) {
    case Kind::Folder:
        return {folder};
    case Kind::Anywhere:
    case Kind::NotIndexed:
        break;
    }
    return {};
}

} // namespace quillmoor::SearchScope
