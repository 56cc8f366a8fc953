#pragma once
// A temporary folder on a file system that keeps "user." extended attributes with values of at
// least a given size: the system's temporary folder when it does, else /dev/shm, else one under
// the build folder (on the real disk). ext4, for one, stores values of about 4000 bytes at most.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <sys/xattr.h>

namespace testsupport {

inline bool folderKeepsUserXattrs(const QString &folder, qsizetype valueSize)
{
    const QString probe = folder + QStringLiteral("/.xattr-probe");
    QFile f(probe);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.close();
    const QByteArray p = QFile::encodeName(probe);
    const QByteArray value(valueSize, 'x');
    const bool ok = ::setxattr(p.constData(), "user.probe", value.constData(), size_t(value.size()), 0) == 0;
    QFile::remove(probe);
    return ok;
}

// A valid folder, or null when no candidate keeps such values.
inline std::unique_ptr<QTemporaryDir> makeXattrTempDir(qsizetype valueSize = 1)
{
    const QString buildBase = QStringLiteral(QUILLMOOR_BUILD_DIR "/test-tmp");
    QDir().mkpath(buildBase);
    for (const QString &base : {QDir::tempPath(), QStringLiteral("/dev/shm"), buildBase}) {
        auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/xattr-XXXXXX"));
        if (dir->isValid() && folderKeepsUserXattrs(dir->path(), valueSize))
            return dir;
    }
    return nullptr;
}

} // namespace testsupport
