#pragma once
// Class-level helpers that both programs carry. Never instantiated.

#include "ReferenceDate.h"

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

    // The reference date of both programs: 1 January 2001 00:00:00 UTC, the date a message
    // without any gets, and the zero of the time stamps of names and the launch clock.
    static constexpr qint64 kReferenceDateUnixSeconds = platform::kReferenceDateUnixSeconds;
    static QDateTime referenceDate() { return platform::referenceDate(); }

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
    // The process-wide Windows-friendly flag (false at start). Names also become
    // Windows-friendly when the running program's user default "MakeWindowsFriendlyFilenames"
    // is true.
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

    // ---- File list writer ----

    // An appending handle on the file list: owns a descriptor opened write-only, append, create.
    // Closed by close() or when the last owner lets go. Safe to share between threads.
    class LogFileHandle
    {
    public:
        explicit LogFileHandle(int fd);
        ~LogFileHandle();
        LogFileHandle(const LogFileHandle &) = delete;
        LogFileHandle &operator=(const LogFileHandle &) = delete;
        // Flushes the written lines to the disk (fsync); false when that fails or it is closed.
        bool synchronize();
        // Closes the descriptor now; later lines are dropped.
        void close();
        bool isOpen() const;
        int fileDescriptor() const;

    private:
        friend class MoreUtils;
        int m_fd;
    };

    // Opens path for appending, creating the file with mode (0 stands for 0644) when missing;
    // never truncates. Null for a null path or when the open fails.
    static std::shared_ptr<LogFileHandle> fileHandleForLoggingAtPath(const QString &path,
                                                                     uint16_t mode);
    // Appends "<message>,\t\t,<now as 2013-07-05 10:00:00 +0000>\n" in one write, under one
    // process-wide lock. An empty message or a null handle writes nothing; errors are dropped.
    static void logMessage(const QString &message, LogFileHandle *handle);
    static void logMessage(const QString &message, const std::shared_ptr<LogFileHandle> &handle);

    // ---- Message file text helpers ----

    // The text of a file's first limit bytes up to the first zero byte (limit <= 0: the whole
    // file), read as UTF-8, else Windows-1250, else ASCII; none when unreadable or no encoding
    // accepts it.
    static std::optional<QString> stringFromFileHead(const QString &path, int32_t limit);
    // stringFromFileHead split at line feeds; carriage returns stay in the lines.
    static std::optional<QStringList> headerLinesOfFile(const QString &path, int32_t limit);
    // The rest of line after prefix when line begins with it (case-sensitive), else none.
    static std::optional<QString> headerLineContents(const QString &prefix, const QString &line);
    // The raw value of the first "Subject: " line in the first 4096 bytes of a message file.
    static std::optional<QString> subjectFromHeaderOfEmail(const QString &path);
    // True while the Option (Alt) key is held.
    static bool isOptionKeyDown();
    // True when modifiers hold the Option (Alt) key.
    static bool isOptionKeyIn(Qt::KeyboardModifiers modifiers);

    // ---- View-to-PDF rendering ----

    // Writes what `view` shows into the PDF file at `path`, replacing a file there. Paginated:
    // on the print system's paper, fitted to the page width, through a temporary file beside the
    // PDF; when that leaves no file, or when not paginating, one page exactly the size of the
    // view's bounds, written atomically. An empty path does nothing; nothing is reported.
    // A view that lays out its own pages (the web view) implements platform::PrintableView;
    // any other widget is drawn as it is. Main thread only.
    static void renderNSViewToPDF(class QWidget *view, const QString &path, bool paginate);

};
