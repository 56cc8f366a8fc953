// Archived paths of messages, date folders and the date-time prefix of PDF names.
#include "MoreUtils.h"

#include "PathText.h"

#include <QDir>
#include <QTextBoundaryFinder>

#include <atomic>

namespace {

std::atomic<bool> gWindowsFriendly{false};

constexpr qsizetype kMaxFileNameLength = 100; // UTF-16 code units, before the extension
// Bytes of a PDF name before its extension. A file name holds at most 255 bytes on Linux; the
// attachment folder adds " (attachments)" to the name and a free name found for a duplicate adds
// up to " 1000", so 236 bytes leave room for both.
constexpr qsizetype kMaxFileNameBytes = 255 - 14 - 5;

// The path with "." and ".." resolved by its text alone (QDir::cleanPath, no look at the disk):
// another spelling of a message's path names the same folders. A ".." that would climb above the
// path's start is dropped, so the folders mirrored from it never reach above the destination.
QString withoutDotSegments(const QString &path)
{
    QStringList parts = PathText::pathComponents(QDir::cleanPath(path));
    parts.removeAll(QStringLiteral(".."));
    return PathText::pathWithComponents(parts);
}

QString twoDigits(int32_t value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Whether the name fits in maxBytes of UTF-8, composed as given and decomposed (NFD): a free
// name for a duplicate is looked for in decomposed form, which can take more bytes.
bool fitsInBytes(const QString &name, qsizetype maxBytes)
{
    return name.toUtf8().size() <= maxBytes
        && name.normalized(QString::NormalizationForm_D).toUtf8().size() <= maxBytes;
}

// The longest start of the name that fits in maxBytes, cut between two characters as the reader
// sees them (a letter stays with its accents, a surrogate pair stays whole).
QString cutToBytes(const QString &name, qsizetype maxBytes)
{
    if (fitsInBytes(name, maxBytes))
        return name;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, name);
    qsizetype kept = 0;
    for (qsizetype b = boundaries.toNextBoundary(); b > 0; b = boundaries.toNextBoundary()) {
        if (!fitsInBytes(name.left(b), maxBytes))
            break;
        kept = b;
    }
    return name.left(kept);
}

// Line breaks, tabs and the other control characters would split the file list's line of the
// name (or cut the name short, for the zero character): each becomes a blank.
void blankControlCharacters(QString &name)
{
    for (QChar &c : name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
}

// Names Windows keeps for devices, whatever their case and extension ("CON", "aux", "nul.txt").
bool isWindowsDeviceName(const QString &name)
{
    static const QStringList devices = {
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),  QStringLiteral("NUL"),
        QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
        QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
        QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
        QStringLiteral("LPT8"), QStringLiteral("LPT9")};
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed();
    return devices.contains(stem, Qt::CaseInsensitive);
}

} // namespace

QString MoreUtils::windowsFriendlyName(const QString &name)
{
    QString friendly = name;
    blankControlCharacters(friendly);
    friendly.replace(QLatin1Char('<'), QLatin1Char('-'));
    friendly.replace(QLatin1Char('>'), QLatin1Char('-'));
    friendly.remove(QLatin1Char('"'));
    friendly.replace(QLatin1Char('|'), QLatin1Char(' '));
    friendly.remove(QLatin1Char('?'));
    friendly.replace(QLatin1Char('*'), QLatin1Char(' '));
    // Windows drops dots and blanks at the end of a name; a device name opens the device.
    while (friendly.endsWith(QLatin1Char('.')) || friendly.endsWith(QLatin1Char(' ')))
        friendly.chop(1);
    if (isWindowsDeviceName(friendly)) {
        const qsizetype dot = friendly.indexOf(QLatin1Char('.'));
        friendly.insert(dot < 0 ? friendly.size() : dot, QLatin1Char('_'));
    }
    return friendly;
}

void MoreUtils::time(const QDateTime &date, int32_t *year, int32_t *month, int32_t *day,
                     int32_t *hour, int32_t *minute, int32_t *second)
{
    // Whole seconds, the fraction cut off toward zero.
    const qint64 seconds = date.isValid() ? date.toMSecsSinceEpoch() / 1000 : 0;
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    const QDate d = utc.date();
    const QTime t = utc.time();
    if (year)
        *year = int32_t(d.year());
    if (month)
        *month = int32_t(d.month());
    if (day)
        *day = int32_t(d.day());
    if (hour)
        *hour = int32_t(t.hour());
    if (minute)
        *minute = int32_t(t.minute());
    if (second)
        *second = int32_t(t.second());
}

QString MoreUtils::dateFoldersPathFragmentForDate(const QDateTime &date)
{
    int32_t year = 0, month = 0;
    time(date, &year, &month, nullptr, nullptr, nullptr, nullptr);
    return QStringLiteral("%1/%2").arg(year).arg(month);
}

QString MoreUtils::dateTimeForEmail(const QDateTime &date)
{
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    time(date, &year, &month, &day, &hour, &minute, &second);
    return QString::number(year) + QLatin1Char('-') + twoDigits(month) + QLatin1Char('-')
        + twoDigits(day) + QLatin1Char(' ') + twoDigits(hour) + QLatin1Char('.') + twoDigits(minute)
        + QLatin1Char('.') + twoDigits(second) + QLatin1String("Z ");
}

bool MoreUtils::excludedPath(const QString &path, const QStringList &excludeFolders)
{
    // An empty entry is no folder: it would otherwise be a prefix of every path and keep the
    // whole archive from being written.
    for (const QString &folder : excludeFolders)
        if (!folder.isEmpty() && path.startsWith(folder, Qt::CaseSensitive))
            return true;
    return false;
}

bool MoreUtils::isKeepableFragment(const QString &fragment)
{
    static const char *const suffixes[] = {".mbox", ".imapmbox", ".rssmbox", ".popmbox", ".box"};
    for (const char *suffix : suffixes)
        if (fragment.endsWith(QLatin1String(suffix), Qt::CaseSensitive))
            return true;
    return false;
}

QString MoreUtils::mungePathForMBox(const QString &path)
{
    QStringList parts = PathText::pathComponents(path);
    while (!parts.isEmpty() && !isKeepableFragment(parts.last()))
        parts.removeLast();
    if (parts.size() < 3)
        return path;
    return PathText::pathWithComponents(parts);
}

std::optional<QString> MoreUtils::archivedPath(const QString &path, const QString &subject,
                                               const QDateTime &date,
                                               const QStringList &excludeFolders,
                                               const QString &destinationFolder)
{
    return archivedPath(path, subject, date, excludeFolders, destinationFolder, windowsFriendlyFilenames());
}

std::optional<QString> MoreUtils::archivedPath(const QString &messagePath, const QString &subject,
                                               const QDateTime &date,
                                               const QStringList &excludeFolders,
                                               const QString &destinationFolder,
                                               bool windowsFriendly)
{
    // Exclusions, markers and mirrored folders are all read from the clean path.
    const QString path = withoutDotSegments(messagePath);
    if (excludedPath(path, excludeFolders))
        return std::nullopt;
    if (path.contains(QLatin1String("/Attachments/")) || path.contains(QLatin1String("/Spam."))
        || path.contains(QLatin1String("/Trash.")))
        return std::nullopt;

    QString library = QDir::homePath() + QLatin1String("/Library");
    if (destinationFolder.endsWith(QLatin1Char('/')))
        library += QLatin1Char('/');

    // The message's folder: the part below the Library folder, or the whole folder path, below
    // the destination.
    QString folder = path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
    if (folder.startsWith(library, Qt::CaseSensitive))
        folder.replace(library, destinationFolder, Qt::CaseSensitive);
    else
        folder = PathText::appendingPathComponent(destinationFolder, folder);
    folder = mungePathForMBox(folder);
    folder = PathText::appendingPathComponent(folder, dateFoldersPathFragmentForDate(date));

    QString name = dateTimeForEmail(date) + QLatin1Char(' ');
    name += subject.isEmpty() ? QStringLiteral(" <no subject>") : subject;
    name.replace(QLatin1Char('/'), QLatin1Char(' '));
    name.replace(QLatin1Char('\\'), QLatin1Char(' '));
    name.replace(QLatin1Char(':'), QLatin1Char(' '));
    blankControlCharacters(name);
    if (name.size() > kMaxFileNameLength) {
        qsizetype cut = kMaxFileNameLength;
        // Never keep half of a surrogate pair.
        if (name.at(cut - 1).isHighSurrogate())
            --cut;
        name.truncate(cut);
    }
    if (windowsFriendly) {
        // As a whole name, extension included: the extension keeps the name from ending in a
        // dot or blank, and the date prefix keeps it from being a device name.
        name = windowsFriendlyName(name + QLatin1String(".pdf")).chopped(4);
        // The folders mirrored from the message's path must be valid there too.
        const QString destination = QDir::cleanPath(destinationFolder);
        if (folder.startsWith(destination + QLatin1Char('/'))) {
            QStringList below = folder.mid(destination.size() + 1).split(QLatin1Char('/'));
            for (QString &component : below)
                component = windowsFriendlyName(component);
            folder = destination + QLatin1Char('/') + below.join(QLatin1Char('/'));
        }
    }
    // Cut after the replacements: the name and its attachment folder's name must both fit.
    name = cutToBytes(name, kMaxFileNameBytes);
    return folder + QLatin1Char('/') + name + QLatin1String(".pdf");
}

void MoreUtils::setWindowsFriendlyFilenames(bool on)
{
    gWindowsFriendly.store(on, std::memory_order_relaxed);
}

bool MoreUtils::windowsFriendlyFilenames()
{
    return gWindowsFriendly.load(std::memory_order_relaxed);
}
