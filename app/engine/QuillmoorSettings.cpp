// Quillmoor's settings, the exclusion cache, the Mail folder repair and the archive root.

#include "QuillmoorSettings.h"

#include "PathText.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QThread>

#include <atomic>

namespace {

const QString kFoldersToScan = QStringLiteral("foldersToScan");
const QString kFoldersToExclude = QStringLiteral("foldersToExclude");
const QString kDestination = QStringLiteral("destination");
const QString kPrevDestination = QStringLiteral("prevDestination");

// The exclusion cache: empty (null) or an immutable list shared with its readers. The first
// test of foldersToExclude() reads it without the lock, atomically.
std::atomic<std::shared_ptr<const QStringList>> g_excludeCache;
QMutex g_excludeLock;

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QString homeFolder() { return QDir::homePath(); }

QStringList storedList(const QString &key)
{
    const QVariant v = QuillmoorSettings::defaults().objectForKey(key);
    QStringList out;
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) {
        for (const QVariant &e : v.toList())
            if (e.typeId() == QMetaType::QString)
                out << e.toString();
    }
    return out;
}

bool pathExists(const QString &path)
{
    return QFileInfo::exists(PathText::expandingTildeInPath(path));
}

} // namespace

platform::UserDefaults &QuillmoorSettings::defaults()
{
    return platform::UserDefaults::forDomain(QString::fromLatin1(kDomain));
}

QString QuillmoorSettings::documentsFolder()
{
    const QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return d.isEmpty() ? homeFolder() + QStringLiteral("/Documents") : d;
}

QString QuillmoorSettings::desktopFolder()
{
    const QString d = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return d.isEmpty() ? homeFolder() + QStringLiteral("/Desktop") : d;
}

QStringList QuillmoorSettings::foldersToScan()
{
    const QVariant v = defaults().objectForKey(kFoldersToScan);
    if (v.isValid())
        return storedList(kFoldersToScan);
    const QStringList fallback{QStringLiteral("~/Library/Mail")};
    defaults().setObject(fallback, kFoldersToScan);
    return fallback;
}

QStringList QuillmoorSettings::foldersToExclude()
{
    if (std::shared_ptr<const QStringList> cached = g_excludeCache.load())
        return *cached;
    QMutexLocker lock(&g_excludeLock);
    std::shared_ptr<const QStringList> cached = g_excludeCache.load();
    if (!cached) {
        QStringList built;
        for (const QString &entry : storedList(kFoldersToExclude))
            built << PathText::expandingTildeInPath(entry);
        cached = std::make_shared<const QStringList>(std::move(built));
        g_excludeCache.store(cached);
    }
    return *cached;
}

void QuillmoorSettings::clearCachedExcludeFolders()
{
    QMutexLocker lock(&g_excludeLock);
    g_excludeCache.store(nullptr);
}

void QuillmoorSettings::addExcludeFolder(const QString &folder)
{
    clearCachedExcludeFolders();
    const QString a = PathText::abbreviatingWithTildeInPath(folder);
    QStringList l = storedList(kFoldersToExclude);
    if (l.contains(a, Qt::CaseSensitive))
        return;
    l << a;
    defaults().setObject(l, kFoldersToExclude);
}

bool QuillmoorSettings::possiblyFixMailFoldersForLion(QStringList &folders)
{
    QStringList r;
    r.reserve(folders.size());
    for (const QString &e : folders) {
        if (pathExists(e)) {
            r << e;
            continue;
        }
        QString c = e;
        if (!e.contains(QStringLiteral("/V2/")))
            c.replace(QStringLiteral("/Library/Mail/"), QStringLiteral("/Library/Mail/V2/"));
        if (!pathExists(c)) {
            c.replace(QStringLiteral(".imapmbox"), QStringLiteral(".mbox"));
            c.replace(QStringLiteral(".rssmbox"), QStringLiteral(".mbox"));
        }
        if (!pathExists(c))
            c.replace(QStringLiteral("/[Gmail]/"), QStringLiteral("/[Gmail].mbox/"));
        r << (pathExists(c) ? c : e);
    }
    if (r == folders)
        return false;
    folders = r;
    return true;
}

void QuillmoorSettings::fixMovedIncludeAndExcludeFolders()
{
    QStringList s = storedList(kFoldersToScan);
    if (possiblyFixMailFoldersForLion(s))
        defaults().setObject(s, kFoldersToScan);
    QStringList x = storedList(kFoldersToExclude);
    if (possiblyFixMailFoldersForLion(x)) {
        defaults().setObject(x, kFoldersToExclude);
        clearCachedExcludeFolders();
    }
}

bool QuillmoorSettings::migratePreferencesFile()
{
    const QString current = defaults().filePath();
    const QString older = QFileInfo(current).absolutePath() + QLatin1Char('/')
        + QString::fromLatin1(kOlderDomain) + QStringLiteral(".plist");
    if (QFileInfo::exists(current) || !QFileInfo::exists(older))
        return false;
    QDir().mkpath(QFileInfo(current).absolutePath());
    if (!QFile::copy(older, current))
        return false;
    defaults().synchronize();
    return true;
}

bool QuillmoorSettings::makeWindowsFriendlyFilenames()
{
    return defaults().boolForKey(QStringLiteral("MakeWindowsFriendlyFilenames"));
}

bool QuillmoorSettings::dontAddTinyHeaders()
{
    return defaults().boolForKey(QStringLiteral("DontAddTinyHeaders"));
}

QString QuillmoorSettings::destinationFolder()
{
    const std::optional<QString> d = defaults().stringForKey(kDestination);
    const QString root = QString::fromLatin1(kArchiveRootName);
    if (!d || d->isEmpty())
        return onMainThread() ? QString() : documentsFolder() + QLatin1Char('/') + root;
    QString expanded = PathText::expandingTildeInPath(*d);
    if (expanded.endsWith(QLatin1Char('/')) && expanded.size() > 1)
        expanded.chop(1);
    return expanded + QLatin1Char('/') + root;
}

bool QuillmoorSettings::destinationExists()
{
    const std::optional<QString> d = defaults().stringForKey(kDestination);
    return d && !d->isEmpty() && QFileInfo::exists(PathText::expandingTildeInPath(*d));
}

void QuillmoorSettings::storeChosenDestination(const QString &chosenPath)
{
    QString p = chosenPath;
    if (p.isEmpty())
        return;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (QFileInfo(p).fileName() == QString::fromLatin1(kArchiveRootName))
        p = QFileInfo(p).path();
    const QString a = PathText::abbreviatingWithTildeInPath(p);
    defaults().setObject(a, kDestination);
    defaults().setObject(a, kPrevDestination);
}
