#pragma once
// The kernel's own file systems (processes, devices, control groups, control files): their
// folders hold no documents, and reading their files can block, so neither the search index nor
// a search enters them.

#include <QString>

namespace platform {

// Whether a file system type (statfs's f_type) is one of the kernel's own.
bool isKernelFileSystemType(long type);
// Whether the folder lies below /proc, /sys or /dev, or on one of the kernel's file systems.
// A folder that cannot be examined is not.
bool isOnKernelFileSystem(const QString &folder);

} // namespace platform
