#pragma once
// Class-level helpers that both programs carry: archived paths, the date fragments of names and
// folders, and message date parsing. Never instantiated; they use nothing of the platform layer.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

class MoreUtils
{
public:
    MoreUtils() = delete;

    // ---- Archived path and date fragments ----

    // The UTC parts of a date (a null date counts as 1970-01-01 00:00:00 UTC, fractions of a
    // second are cut off toward zero). Any out-parameter may be null.
    static void time(const QDateTime &date, int32_t *year, int32_t *month, int32_t *day,
                     int32_t *hour, int32_t *minute, int32_t *second);
    // "2013/7": the UTC year and month, no padding.
    static QString dateFoldersPathFragmentForDate(const QDateTime &date);
    // "2013-07-04 09.05.03Z ": the date-time prefix of every PDF name, ending with a blank.
    static QString dateTimeForEmail(const QDateTime &date);
    // True when path begins (as a character prefix) with one of the folders.
    static bool excludedPath(const QString &path, const QStringList &excludeFolders);
    // True when the path component names a mailbox folder (".mbox", ".imapmbox", ...).
    static bool isKeepableFragment(const QString &fragment);
    // The folder path cut after its last mailbox folder, or the path unchanged.
    static QString mungePathForMBox(const QString &path);
    // The PDF path of a message below destinationFolder, or none when the message is never
    // archived. A null subject or an empty one names the file "<no subject>"; a null date is
    // 1970-01-01 00:00:00 UTC; excludeFolders hold paths with "~" already expanded.
    static std::optional<QString> archivedPath(const QString &path, const QString &subject,
                                               const QDateTime &date,
                                               const QStringList &excludeFolders,
                                               const QString &destinationFolder);
    // The same with the Windows-friendly choice given by the caller (the process-wide flag and
    // the user default are not consulted).
    static std::optional<QString> archivedPath(const QString &path, const QString &subject,
                                               const QDateTime &date,
                                               const QStringList &excludeFolders,
                                               const QString &destinationFolder,
                                               bool windowsFriendly);
    // The process-wide Windows-friendly flag (false at start): the 5-argument archivedPath makes
    // Windows-friendly names while it is set.
    static void setWindowsFriendlyFilenames(bool on);
    // A file or folder name that Windows can hold: control characters become blanks, "<" and
    // ">" become "-", double quotes and "?" go, "|" and "*" become blanks, dots and blanks at
    // the end go, and a device name ("CON", "aux", "nul.txt", any case) gets "_" after its
    // stem ("CON_", "nul_.txt").
    static QString windowsFriendlyName(const QString &name);
    static bool windowsFriendlyFilenames();

    // ---- Message date parsing ----

    // One date reader: reads a date from the start of a text. Every thread has its own readers.
    class DateReader
    {
    public:
        virtual ~DateReader() = default;
        // The date found at the start of text (whatever follows the matched part is ignored),
        // or a null QDateTime. The result is in UTC.
        virtual QDateTime readLeading(const QString &text) = 0;
    };

    // The date of a Date header, read by the ten readers below in order; null when none reads it.
    static QDateTime dateFromRFC2822EmailHeader(const QString &header);
    // The date reader finds at the start of text, or null.
    static QDateTime dateFromString(const QString &text, DateReader *reader);
    // The calling thread's readers, each built on first use and kept until the thread ends.
    static DateReader *rfc2822DateFormatter();        // "EEE, dd MMM yyyy HH:mm:ss Z", local zone
    static DateReader *rfc1123DateFormatter();        // "EEE, dd MMM yyyy HH:mm:ss zzz", UTC
    static DateReader *weirdTimeFormat3();            // "dd MMM yyyy HH:mm:ss Z"
    static DateReader *weirdTimeFormat2();            // "EEE, MMM dd yyyy HH:mm:ss Z"
    static DateReader *weirdTimeFormat1();            // "EEE MMM dd HH:mm:ss zzz yyyy"
    static DateReader *weirdTimeFormat5();            // "EEE MMM dd HH:mm:ss yyyy"
    static DateReader *weirdTimeFormat4();            // "yyyy-MM-dd HH:mm:ss Z"
    static DateReader *rfc2822DateFormatterLenient(); // as rfc2822DateFormatter, lenient
    static DateReader *rfc1123DateFormatterLenient(); // as rfc1123DateFormatter, lenient
    static DateReader *naturalLanguageFormatter();    // free-form dates, UTC
    // Names of the readers the calling thread has built so far, in the order they were built.
    static QStringList dateReadersOfThisThread();
};
