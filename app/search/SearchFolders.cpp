#include "SearchFolders.h"

#include "PathText.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

namespace quillmoor {

QString SearchFolders::expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString SearchFolders::addSlashIfNecc(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QStringList SearchFolders::subFolders(const QString &path)
{
    const QString folder = addSlashIfNecc(path);
    QStringList result;
    // Read with the entries' types from the listing itself: a folder of thousands of files
    // costs no look-up per file. Links (and entries of unknown type) are looked up, so a link
    // to a folder counts and a dangling link does not.
    const QByteArray encoded = QFile::encodeName(folder);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir)
        return result;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue; // hidden entries, "." and ".."
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            const QByteArray full = encoded + (encoded.endsWith('/') ? "" : "/") + entry->d_name;
            isFolder = ::stat(full.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder)
            result.append(prefix + QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    return result;
}

QStringList SearchFolders::parentsAndPath(const QString &path)
{
    QString p = expandTilde(path);
    QStringList result;
    while (p.size() > 1) {
        result.prepend(addSlashIfNecc(p));
        p = PathText::deletingLastPathComponent(p);
    }
    result.prepend(QStringLiteral("/"));
    return result;
}

QString SearchFolders::longestCommonPath(const QStringList &paths)
{
    if (paths.size() < 2)
        return paths.isEmpty() ? QString() : paths.last();
    QStringList common = PathText::pathComponents(paths.first());
    for (const QString &path : paths) {
        const QStringList components = PathText::pathComponents(path);
        qsizetype shared = 0;
        while (shared < common.size() && shared < components.size() && common.at(shared) == components.at(shared))
            ++shared;
        common = common.mid(0, shared);
    }
    return PathText::pathWithComponents(common);
}

} // namespace quillmoor
