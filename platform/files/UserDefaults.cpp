/*
 * Caches one settings file as a map, together with a stamp (existence, modification time in
 * nanoseconds, size, inode) that shows when the file changed on disk. Calls that read or change
 * values take the object's mutex and call refreshLocked first, which rereads only when the stamp
 * differs. Writes serialize the whole map as binary, replace the file and record the new stamp, so
 * the object's own write is not read back. Damaged files are renamed aside and reported through
 * one process-wide handler, which is guarded by gRegistryMutex like the standard domain and the
 * per-path registry.
 */
#include "UserDefaults.h"

#include "PropertyValues.h"

#include "FileWriting.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

#include <map>
#include <memory>
#include <cstdio>
#include <sys/stat.h>

namespace platform {

namespace {

QMutex gRegistryMutex;
QString gStandardDomain;
std::function<void(const UserDefaults::DamagedFile &)> gDamageHandler;

// The handler is copied under gRegistryMutex and called after the lock is released, so a handler
// that calls setDamageHandler or standardDomain does not block on that mutex.
void tellDamage(const UserDefaults::DamagedFile &damaged)
{
    std::function<void(const UserDefaults::DamagedFile &)> handler;
    {
        QMutexLocker lock(&gRegistryMutex);
        handler = gDamageHandler;
    }
    if (handler)
        handler(damaged);
}

// Every object made by forDomain, by file path; kept for the life of the process.
std::map<QString, std::unique_ptr<UserDefaults>> &registry()
{
    // Entries are never erased, so the references forDomain hands out stay valid for the whole
    // process.
    static std::map<QString, std::unique_ptr<UserDefaults>> objects;
    return objects;
}

} // namespace

void UserDefaults::setStandardDomain(const QString &domain)
{
    QMutexLocker lock(&gRegistryMutex);
    gStandardDomain = domain;
}

QString UserDefaults::standardDomain()
{
    QMutexLocker lock(&gRegistryMutex);
    if (!gStandardDomain.isEmpty())
        return gStandardDomain;
    // Application "Notes" gives the fixed prefix followed by "notes". An empty name falls back to
    // a fixed one.
    QString name = QCoreApplication::applicationName().toLower();
    if (name.isEmpty())
        name = QStringLiteral("quillmoor");
    return QStringLiteral("com.brindlewick.") + name;
}

void UserDefaults::setDamageHandler(std::function<void(const DamagedFile &)> handler)
{
    QMutexLocker lock(&gRegistryMutex);
    gDamageHandler = std::move(handler);
}

UserDefaults &UserDefaults::standardUserDefaults()
{
    return forDomain(standardDomain());
}

UserDefaults &UserDefaults::forDomain(const QString &domain)
{
    // A domain names one file in the folder and nothing else.
    QString fileName = domain;
    // Slashes become underscores, and an empty or dot-leading name gets a leading underscore. So
    // "a/b" becomes "a_b", ".." becomes "_..", and "" becomes "_".
    fileName.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char('.')))
        fileName.prepend(QLatin1Char('_'));
    // The location is looked up on every call, so a changed $XDG_CONFIG_HOME leads to a different
    // path and a different object.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString path = folder + QLatin1Char('/') + fileName + QLatin1String(".plist");

    QMutexLocker lock(&gRegistryMutex);
    // Objects are keyed by the resulting path, not by the domain, so "a/b" and "a_b" share one
    // object.
    std::unique_ptr<UserDefaults> &slot = registry()[path];
    if (!slot)
        slot = std::make_unique<UserDefaults>(path);
    return *slot;
}

UserDefaults::UserDefaults(const QString &filePath)
    : m_path(filePath)
{
}

QString UserDefaults::filePath() const
{
    return m_path;
}

UserDefaults::FileStamp UserDefaults::stampOfFile() const
{
    FileStamp stamp;
    struct stat st;
    if (::stat(QFile::encodeName(m_path).constData(), &st) == 0) {
        stamp.exists = true;
        // Nanoseconds, size and inode together notice a rewrite within the same second and a file
        // replaced by rename.
        stamp.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.size = int64_t(st.st_size);
        stamp.inode = st.st_ino;
    }
    return stamp;
}

// Reads the file again when it is not the one last read or written. A file that is missing
// or cannot be opened reads as no settings; a damaged one is kept aside.
void UserDefaults::refreshLocked() const
{
    const FileStamp stamp = stampOfFile();
    if (m_loaded && stamp == m_stamp)
        return;
    // The old values are dropped and the new stamp is kept before anything is read. A file that
    // cannot be opened therefore reads as empty and is not tried again until its stamp changes.
    m_loaded = true;
    m_stamp = stamp;
    m_values.clear();
    if (!stamp.exists)
        return;
    if (stamp.size > kMostFileSize) {
        setAsideLocked(QStringLiteral("it is larger than %1 bytes").arg(kMostFileSize));
        return;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // One byte beyond the limit is requested, so a file that grew after stat is still caught here.
    const QByteArray bytes = file.read(kMostFileSize + 1);
    if (bytes.size() > kMostFileSize) {
        setAsideLocked(QStringLiteral("it is larger than %1 bytes").arg(kMostFileSize));
        return;
    }
    const std::optional<QVariant> plist = plistFromData(bytes);
    if (!plist)
        setAsideLocked(QStringLiteral("it is no property list"));
    else if (plist->typeId() != QMetaType::QVariantMap)
        setAsideLocked(QStringLiteral("it holds no dictionary"));
    else
        m_values = plist->toMap();
}

QString UserDefaults::damagedNameLocked() const
{
    // The name has the form "<path>.damaged-yyyyMMdd-HHmmss", and later "-2", "-3" and so on are
    // added while that name is taken.
    const QString base = m_path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    // A dangling symbolic link does not count as existing, so isSymLink also treats it as taken.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

void UserDefaults::setAsideLocked(const QString &reason) const
{
    const QString keptAs = damagedNameLocked();
    // After a successful rename the stamp shows no file, so the next refresh keeps the empty
    // values instead of trying again.
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(keptAs).constData()) != 0)
        return; // it stays where it is, unread, and a write replaces it
    m_stamp = stampOfFile();
    tellDamage(DamagedFile{m_path, keptAs, reason});
}

std::optional<QString> UserDefaults::keepCopyAside(const QString &reason)
{
    QMutexLocker lock(&m_mutex);
    const QString keptAs = damagedNameLocked();
    // QFile::copy does not overwrite an existing target and fails when there is no source file,
    // and either case gives none.
    if (!QFile::copy(m_path, keptAs))
        return std::nullopt;
    tellDamage(DamagedFile{m_path, keptAs, reason});
    return keptAs;
}

bool UserDefaults::writeLocked()
{
    // Binary keeps every value exactly (XML dates hold whole seconds only).
    const QByteArray bytes = plistToBinary(m_values);
    // An empty serialization counts as failure, and nothing is written.
    if (bytes.isEmpty())
        return false;
    // The folder is created on the first write.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (!replaceFileContents(m_path, bytes))
        return false;
    // The stamp of the object's own write, so the next refresh does not reread it.
    m_stamp = stampOfFile();
    return true;
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    return m_values.value(key);
}


bool UserDefaults::boolForKey(const QString &key) const
{
    return truthValue(objectForKey(key));
}

std::optional<QString> UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (isNumberValue(v))
        return v.toString();
    return std::nullopt;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    // Booleans are handled before numbers, and reals are truncated toward zero: 2.9 gives 2 and
    // -2.9 gives -2.
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return qint64(v.toDouble());
    if (isNumberValue(v))
        return v.toLongLong();
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        // Text is tried as an integer first, then as a real: " 42 " gives 42, "2.5" gives 2, and
        // "abc" gives 0.
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        return qint64(v.toString().trimmed().toDouble());
    }
    return 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1.0 : 0.0;
    if (isNumberValue(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::QString)
        return v.toString().trimmed().toDouble();
    return 0.0;
}

std::optional<QStringList> UserDefaults::stringArrayForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList out;
    // One element that is not text makes the whole result none, never a partial list.
    for (const QVariant &item : v.toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        out << item.toString();
    }
    return out;
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    return m_values;
}

bool UserDefaults::setObject(const QVariant &value, const QString &key)
{
    // The check for a storable value runs before the lock, so a value that cannot be stored leaves
    // both the map and the file untouched.
    if (!value.isValid())
        return removeObjectForKey(key);
    // Only property-list values can be stored.
    if (plistToBinary(value).isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    m_values.insert(key, value);
    return writeLocked();
}

bool UserDefaults::setBool(bool value, const QString &key)
{
    return setObject(QVariant(value), key);
}

bool UserDefaults::removeObjectForKey(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    refreshLocked();
    // Removing a key that is not there reports success without writing the file.
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    return writeLocked();
}

bool UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    // Only rereads. Every set and every removal has already written the file.
    refreshLocked();
    return true;
}

} // namespace platform
