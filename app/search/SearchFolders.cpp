/*
 * Works out folder paths for a search window by listing folders, walking up a path and comparing
 * path components; the class holds no state.
 */
#include "SearchFolders.h"

#include "FolderWalker.h"
#include "PathText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace quillmoor {

QString SearchFolders::addSlashIfNecc(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QStringList SearchFolders::subFolders(const QString &path)
{
    const QString folder = addSlashIfNecc(path);
    QStringList result;
    // Read with the entries' types from the listing itself: a folder of thousands of files
    // costs no look-up per file. Links are followed, so a link to a folder counts and a dangling
    // link does not.
    const QByteArray encoded = QFile::encodeName(folder);
    // The prefix keeps "/" from doubling: listing "/" gives "/usr", while listing "/home" gives
    // "/home/usr".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (const platform::FolderEntry &entry : platform::listFolder(encoded.toStdString(), platform::ListOrder::AsListed)) {
        if (entry.name[0] == '.')
            continue; // hidden entries
        bool isFolder = entry.type == DT_DIR;
        // A link's own type says nothing about its target, so stat, which follows links, decides;
        // a dangling link fails stat and is left out.
        if (entry.type == DT_LNK) {
            struct stat st {};
            const QByteArray full = encoded + (encoded.endsWith('/') ? "" : "/") + entry.name.c_str();
            isFolder = ::stat(full.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder)
            result.append(prefix + QFile::decodeName(entry.name.c_str()));
    }
    return result;
}

QStringList SearchFolders::parentsAndPath(const QString &path)
{
    QString p = PathText::expandingTildeInPath(path);
    QStringList result;
    // The walk stops at a path of one character or less, so a one-character path such as "a"
    // yields just "/".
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
    // The first pass compares the first path with itself. Each later path can only shorten the
    // shared run of leading components, and a path sharing none leaves an empty list.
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
