/*
 * Decides whether a folder belongs to the kernel's own file systems, by its path first and then by
 * the type that statfs reports.
 */
#include "KernelFileSystems.h"

#include <QDir>
#include <QFile>

#include <linux/magic.h>
#include <sys/vfs.h>

namespace platform {

bool isKernelFileSystemType(long type)
{
    switch (static_cast<unsigned long>(type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case SECURITYFS_MAGIC:
    case TRACEFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case BINFMTFS_MAGIC:
    case HUGETLBFS_MAGIC:
    case EFIVARFS_MAGIC:
    case NSFS_MAGIC:
        return true;
    default:
        return false;
    }
}

bool isOnKernelFileSystem(const QString &folder)
{
    const QString path = QDir::cleanPath(folder);
    // The path is cleaned first, so "/proc/../home" counts as "/home"; the added slash keeps
    // "/procfoo" from matching.
    for (const char *kernel : {"/proc", "/sys", "/dev"}) {
        const QLatin1String root(kernel);
        if (path == root || path.startsWith(root + QLatin1Char('/')))
            return true;
    }
    struct statfs info = {};
    // A folder that statfs cannot examine counts as not belonging to the kernel.
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return isKernelFileSystemType(info.f_type);
}

} // namespace platform
