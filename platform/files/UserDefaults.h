#pragma once
// Settings per domain ("com.brindlewick.vantorel", "com.brindlewick.quillmoorpro"), kept as a
// binary property-list file "<domain>.plist" in $XDG_CONFIG_HOME (~/.config); any property-list
// format is read.
//
// Every write goes straight to the file, atomically (a temporary file renamed into place);
// reads see changes another process made to the file. Safe to use from any thread.
//
// A damaged file (no property list, no dictionary at its root, or larger than kMostFileSize) is
// never taken for empty settings and overwritten: it is kept aside, renamed to
// "<file>.damaged-<UTC time>" beside it, the damage handler is told, and the settings start
// empty.

#include "PropertyValues.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace platform {

// The truth value of a stored object (PropertyValues.h).
using ::truthValue;

class UserDefaults
{
public:
    // A settings file larger than this is no settings file of ours.
    static constexpr qint64 kMostFileSize = qint64(1) << 20;

    // A damaged settings file kept aside: where it was, where it is now, and what was wrong.
    struct DamagedFile
    {
        QString path;
        QString keptAs;
        QString reason;
    };
    // Called (on the thread that found it) for every damaged file kept aside, by any object.
    // One handler for the process; none: nobody is told.
    static void setDamageHandler(std::function<void(const DamagedFile &)> handler);

    // The running program's domain; each program sets it once at start. Until then it is
    // "com.brindlewick." followed by the application name in lower case.
    static void setStandardDomain(const QString &domain);
    static QString standardDomain();

    // The settings of the running program's domain.
    static UserDefaults &standardUserDefaults();
    // The settings of domain, in the current $XDG_CONFIG_HOME. One object per file, kept for
    // the life of the process.
    static UserDefaults &forDomain(const QString &domain);

    // Settings kept in the file at filePath; for tests and for reading another program's file.
    explicit UserDefaults(const QString &filePath);
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    QString filePath() const;

    // The value of key, or an invalid QVariant when there is none.
    QVariant objectForKey(const QString &key) const;
    // A boolean, a number (not 0) or a text that reads as true ("YES", "true", "1", ...); false
    // for anything else and when missing.
    bool boolForKey(const QString &key) const;
    // A text value (numbers are given as text); none when missing or of another type.
    std::optional<QString> stringForKey(const QString &key) const;
    // A number, a boolean or a text read as an integer; 0 otherwise.
    qint64 integerForKey(const QString &key) const;
    // A number or a text read as a real; 0 otherwise.
    double doubleForKey(const QString &key) const;
    // An array whose elements are all texts; none otherwise.
    std::optional<QStringList> stringArrayForKey(const QString &key) const;
    // Every key and value.
    QVariantMap dictionaryRepresentation() const;

    // Sets key to value and writes the file. An invalid value removes the key. Returns false
    // when value is no property-list type or the file could not be written.
    bool setObject(const QVariant &value, const QString &key);
    bool setBool(bool value, const QString &key);
    bool removeObjectForKey(const QString &key);
    // Re-reads the file when another process changed it. False when it could not be read.
    bool synchronize();
    // Keeps a copy of the file as it is now aside as a damaged one, for a damage its reader
    // found (a value of the wrong type); the file itself stays. The copy's path, or none when
    // there is no file or it could not be copied.
    std::optional<QString> keepCopyAside(const QString &reason);

private:
    void refreshLocked() const;
    bool writeLocked();
    // A free name "<file>.damaged-<UTC time>[-n]" beside the file.
    QString damagedNameLocked() const;
    // Renames the damaged file aside and tells the handler.
    void setAsideLocked(const QString &reason) const;

    struct FileStamp
    {
        bool exists = false;
        int64_t mtimeNs = 0;
        int64_t size = 0;
        ino_t inode = 0;
        bool operator==(const FileStamp &) const = default;
    };
    FileStamp stampOfFile() const;

    QString m_path;
    mutable QMutex m_mutex;
    mutable QVariantMap m_values;
    mutable FileStamp m_stamp;
    mutable bool m_loaded = false;
};

} // namespace platform
