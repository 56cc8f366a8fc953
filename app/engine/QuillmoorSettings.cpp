// Quillmoor's settings, the exclusion cache, the Mail folder repair and the archive root.

#include "QuillmoorSettings.h"

#include "PathText.h"
#include "PropertyValues.h"
#include "SystemLog.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <mutex>
#include <utility>

namespace {

const QString kFoldersToScan = QStringLiteral("foldersToScan");
const QString kFoldersToExclude = QStringLiteral("foldersToExclude");
const QString kDestination = QStringLiteral("destination");
const QString kPrevDestination = QStringLiteral("prevDestination");

// The exclusion cache: empty (null) or an immutable list shared with its readers. The first
// test of foldersToExclude() reads it without the lock, atomically.
std::atomic<std::shared_ptr<const QStringList>> g_excludeCache;
// Serialises building and dropping the exclusion cache: two threads that both miss the cache build
// it only once, and a clear cannot fall between another thread's reload and store.
QMutex g_excludeLock;

// False while no QCoreApplication exists yet, so code that runs before the application object is
// made counts as off the main thread; destinationFolder() then falls back to the documents folder.
bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QString homeFolder() { return QDir::homePath(); }

// Keeps only the text entries of a stored list: a missing key or a value of another type gives an
// empty list, and non-text entries are skipped, so ["~/a", 3] reads as ["~/a"].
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

// The stored folders are kept "~"-abbreviated, so the "~" is expanded before the file system is
// asked.
bool pathExists(const QString &path)
{
    return QFileInfo::exists(PathText::expandingTildeInPath(path));
}

// ---- Damaged settings ----

QMutex g_noticeLock;
QStringList g_notices;

// Installed as the store's damage handler by defaults(): the system-log line is written at once,
// and the user notice is queued under g_noticeLock because takeDamageNotices() may empty the list
// from another thread.
void noteDamagedFile(const platform::UserDefaults::DamagedFile &damaged)
{
    platform::systemLog(QStringLiteral("The settings file %1 is damaged (%2); it is kept as %3")
                            .arg(damaged.path, damaged.reason, damaged.keptAs));
    QMutexLocker lock(&g_noticeLock);
    g_notices << QStringLiteral("Quillmoor's settings file was damaged (%1), so the settings it held are "
                                "not used. The damaged file is kept as %2.")
                     .arg(damaged.reason, damaged.keptAs);
}

// What Quillmoor's own keys hold; a key of another kind is of the wrong type.
enum class Kind { Texts, Text, Truth, Number };

struct KeyKind
{
    const char *key;
    Kind kind;
};

// The keys checkSettingsFile() checks. A key missing from this table is never checked, and a
// listed key that is absent from the file passes.
constexpr KeyKind kKeyKinds[] = {
    {"foldersToScan", Kind::Texts},
    {"foldersToExclude", Kind::Texts},
    {"destination", Kind::Text},
    {"prevDestination", Kind::Text},
    {"DraggedFilesDestination", Kind::Text},
    {"runAtStart", Kind::Truth},
    {"archiveAtScreenlock", Kind::Truth},
    {"archiveAtScreensaver", Kind::Truth},
    {"MakeWindowsFriendlyFilenames", Kind::Truth},
    {"DontAddTinyHeaders", Kind::Truth},
    {"zoomState", Kind::Number},
    {"archiveFormatVersion", Kind::Number},
};

// Texts needs a list whose every entry is a text, so an empty list fits. Truth accepts a text of
// any content, not just "YES". Number also accepts a boolean. The final return is reached only for
// a value outside the enum.
bool fits(const QVariant &value, Kind kind)
{
    const int type = value.typeId();
    switch (kind) {
    case Kind::Texts:
        if (type != QMetaType::QVariantList && type != QMetaType::QStringList)
            return false;
        for (const QVariant &e : value.toList())
            if (e.typeId() != QMetaType::QString)
                return false;
        return true;
    case Kind::Text:
        return type == QMetaType::QString;
    case Kind::Truth:
        // As the readers take them: a boolean, a number or a text ("YES").
        return type == QMetaType::Bool || type == QMetaType::QString || isNumberValue(value);
    case Kind::Number:
        return type == QMetaType::Bool || isNumberValue(value);
    }
    return false;
}

} // namespace

platform::UserDefaults &QuillmoorSettings::defaults()
{
    // call_once installs the handler on whichever thread asks first and before the store is first
    // fetched, so damage found while the store is opened is already reported.
    static std::once_flag told;
    std::call_once(told, [] { platform::UserDefaults::setDamageHandler(noteDamagedFile); });
    return platform::UserDefaults::forDomain(QString::fromLatin1(kDomain));
}

void QuillmoorSettings::checkSettingsFile()
{
    platform::UserDefaults &d = defaults();
    // Reading the file now lets a damaged one be kept aside and noticed before any other code uses
    // the settings.
    d.synchronize();
    const QVariantMap values = d.dictionaryRepresentation();
    QStringList wrong;
    // The wrong keys are gathered first so that one copy is kept aside, with all their names in
    // its reason, and only then removed; the kept copy therefore still holds the bad values.
    for (const KeyKind &k : kKeyKinds) {
        const auto found = values.constFind(QLatin1String(k.key));
        if (found != values.constEnd() && !fits(*found, k.kind))
            wrong << QLatin1String(k.key);
    }
    if (wrong.isEmpty())
        return;
    d.keepCopyAside(QStringLiteral("values of the wrong type for %1").arg(wrong.join(QStringLiteral(", "))));
    for (const QString &key : std::as_const(wrong))
        d.removeObjectForKey(key);
    // foldersToExclude may have been one of the removed keys, and its cached expansion would
    // outlive it.
    clearCachedExcludeFolders();
}

QStringList QuillmoorSettings::takeDamageNotices()
{
    QMutexLocker lock(&g_noticeLock);
    // exchange empties the list as it hands it over, so each notice is returned once.
    return std::exchange(g_notices, QStringList());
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
    // The test is on presence, not content: a stored value of the wrong type is valid, and
    // storedList turns it into an empty list that is returned without storing the fallback.
    const QVariant v = defaults().objectForKey(kFoldersToScan);
    if (v.isValid())
        return storedList(kFoldersToScan);
    const QStringList fallback{QStringLiteral("~/Library/Mail")};
    defaults().setObject(fallback, kFoldersToScan);
    return fallback;
}

QStringList QuillmoorSettings::foldersToExclude()
{
    // The lock-free load serves the common case. On a miss, the reload under the lock lets only
    // the first thread build the list. Callers get a copy, so a later clear never changes a list
    // they hold.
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
    // The cache is dropped even when the folder is already listed.
    clearCachedExcludeFolders();
    const QString a = PathText::abbreviatingWithTildeInPath(folder);
    QStringList l = storedList(kFoldersToExclude);
    // The comparison uses the abbreviated, case-sensitive form, so the same folder given with the
    // home path written out or with "~" counts as one entry.
    if (l.contains(a, Qt::CaseSensitive))
        return;
    l << a;
    defaults().setObject(l, kFoldersToExclude);
}

// Entries that exist are kept. For a missing one, each rewrite is tried only while the result
// still does not exist, and the rewrites build on one another. For example,
// "~/Library/Mail/IMAP-a/INBOX.imapmbox" becomes ".../Mail/V2/IMAP-a/INBOX.imapmbox" and then
// ".../V2/IMAP-a/INBOX.mbox". The original entry is kept when no rewrite exists.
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
    // When nothing was rewritten, the caller's list is left untouched.
    if (r == folders)
        return false;
    folders = r;
    return true;
}

// Each list is written back only when the repair changed it. Only the excluded list has a cache to
// drop.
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
    // The older edition's file is looked for beside the current one, named after kOlderDomain.
    const QString current = defaults().filePath();
    const QString older = QFileInfo(current).absolutePath() + QLatin1Char('/')
        + QString::fromLatin1(kOlderDomain) + QStringLiteral(".plist");
    if (QFileInfo::exists(current) || !QFileInfo::exists(older))
        return false;
    // The settings folder may not exist yet on a first launch, and the copy would fail without it.
    QDir().mkpath(QFileInfo(current).absolutePath());
    if (!QFile::copy(older, current))
        return false;
    // The store then rereads the copied file instead of its empty state.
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

bool QuillmoorSettings::isUsableDestination(const QString &stored)
{
    // "~/Archive" is usable, while "Archive" and "" are not.
    return !stored.isEmpty() && QDir::isAbsolutePath(PathText::expandingTildeInPath(stored));
}

QString QuillmoorSettings::destinationFolder()
{
    const std::optional<QString> d = defaults().stringForKey(kDestination);
    const QString root = QString::fromLatin1(kArchiveRootName);
    if (!d || !isUsableDestination(*d))
        return onMainThread() ? QString() : documentsFolder() + QLatin1Char('/') + root;
    QString expanded = PathText::expandingTildeInPath(*d);
    // The trailing slash is dropped so that "~/" set as the destination gives "<home>/WQ2" and not
    // "<home>//WQ2".
    if (expanded.endsWith(QLatin1Char('/')) && expanded.size() > 1)
        expanded.chop(1);
    return expanded + QLatin1Char('/') + root;
}

bool QuillmoorSettings::destinationExists()
{
    const std::optional<QString> d = defaults().stringForKey(kDestination);
    // Tests the stored folder itself, not the "WQ2" inside it.
    return d && isUsableDestination(*d) && QFileInfo::exists(PathText::expandingTildeInPath(*d));
}

void QuillmoorSettings::storeChosenDestination(const QString &chosenPath)
{
    QString p = chosenPath;
    if (p.isEmpty())
        return;
    // Trailing slashes are stripped first so that "/a/WQ2/" is also recognised as the archive
    // root; it is then stored as "/a", abbreviated.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (QFileInfo(p).fileName() == QString::fromLatin1(kArchiveRootName))
        p = QFileInfo(p).path();
    const QString a = PathText::abbreviatingWithTildeInPath(p);
    defaults().setObject(a, kDestination);
    defaults().setObject(a, kPrevDestination);
}
