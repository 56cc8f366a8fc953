#pragma once
// A temporary folder on a file system that keeps "user." extended attributes: the system's
// temporary folder when it does, else one under the build folder (on the real disk).

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <sys/xattr.h>

namespace testsupport {

inline bool folderKeepsUserXattrs(const QString &folder)
{
    const QString probe = folder + QStringLiteral("/.xattr-probe");
    QFile f(probe);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.close();
    const QByteArray p = QFile::encodeName(probe);
    const bool ok = ::setxattr(p.constData(), "user.probe", "1", 1, 0) == 0;
    QFile::remove(probe);
    return ok;
}

inline std::unique_ptr<QTemporaryDir> makeXattrTempDir()
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (dir->isValid() && folderKeepsUserXattrs(dir->path()))
        return dir;
    const QString base = QStringLiteral(QUILLMOOR_BUILD_DIR "/test-tmp");
    QDir().mkpath(base);
    return std::make_unique<QTemporaryDir>(base + QStringLiteral("/xattr-XXXXXX"));
}

} // namespace testsupport
