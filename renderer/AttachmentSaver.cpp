// Attachments of a rendered message: saving them beside the PDF and repairing the empty files
// that a partly downloaded message of the mail store leaves.

#include "AttachmentSaver.h"

#include "FileList.h"

#include "Coding.h"
#include "MailMessage.h"
#include "StrictDecode.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Attachments looked at when matching an empty file to its attachment.
constexpr int kMaxAttachmentIndex = 300;
// A part scores below this to be taken by size.
constexpr double kNoScore = 10000000.0;

const QDir::Filters kAllEntries =
    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

QString lastPathComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Whether two file names are the same name: compared in composed form (NFC), so that a
// decomposed name (as a store copied from a Mac keeps them) matches the reader's composed one.
bool sameFileName(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// The path without the extension of its last component (nothing changes when that component
// has no "." after its first character).
QString deletingPathExtension(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= slash + 1)
        return path;
    return path.left(dot);
}

// The size of the entry itself (a symbolic link is not followed), or none when its attributes
// cannot be read.
std::optional<qint64> entrySize(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return qint64(st.st_size);
}

bool entryExists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Whether the path names a folder itself, not a symbolic link to one.
bool isRealFolder(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The direct entries of a folder, hidden ones included, in the file system's order.
QStringList directEntries(const QString &folder)
{
    return QDir(folder).entryList(kAllEntries, QDir::NoSort);
}

// Every item below a folder at any depth, relative to it, in the file system's order;
// symbolic links to folders are not entered.
QStringList subpaths(const QString &folder)
{
    QStringList items;
    if (!QFileInfo(folder).isDir())
        return items;
    const QDir base(folder);
    QDirIterator it(folder, kAllEntries, QDirIterator::Subdirectories);
    while (it.hasNext())
        items.append(base.relativeFilePath(it.next()));
    return items;
}

// Copies a file, a symbolic link (as a link) or a folder with everything in it. Fails without
// touching anything when something exists at the target.
bool copyItem(const QString &from, const QString &to)
{
    if (entryExists(to))
        return false;
    const QFileInfo info(from);
    if (info.isSymLink()) {
        const QByteArray source = QFile::encodeName(from);
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t n = ::readlink(source.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n >= target.size())
            return false;
        target.truncate(n);
        return ::symlink(target.constData(), QFile::encodeName(to).constData()) == 0;
    }
    if (info.isDir()) {
        if (!QDir().mkdir(to))
            return false;
        bool ok = true;
        for (const QString &entry : directEntries(from))
            ok = copyItem(from + u'/' + entry, to + u'/' + entry) && ok;
        return ok;
    }
    return QFile::copy(from, to);
}

// Writes data to a temporary file beside path and renames it over path, so a file (or a
// symbolic link) there is replaced whole. The new file keeps the permissions of the file it
// replaces, or gets rw-r--r--.
bool writeAtomically(const QString &path, const QByteArray &data)
{
    const QFileInfo target(path);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                        + QStringLiteral(".XXXXXX"));
    temp.setAutoRemove(true);
    if (!temp.open())
        return false;
    if (temp.write(data) != data.size() || !temp.flush())
        return false;
    struct stat st;
    const mode_t mode = ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
        ? (st.st_mode & 07777)
        : mode_t(0644);
    ::fchmod(temp.handle(), mode);
    if (::rename(QFile::encodeName(temp.fileName()).constData(),
                 QFile::encodeName(path).constData())
        != 0)
        return false;
    temp.setAutoRemove(false);
    return true;
}

// The leading integer of a text: optional blanks, an optional sign and digits; 0 when the text
// does not begin with a number. Values beyond the 64-bit range are clamped.
qint64 leadingInteger(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        negative = text.at(i++) == u'-';
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
        const int digit = text.at(i).unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// A name used as a file name in the attachment folder: only its last component, and never one
// that would leave the folder.
std::optional<QString> safeFileName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    const QString last = lastPathComponent(*name);
    if (last.isEmpty() || last == QLatin1StringView(".") || last == QLatin1StringView(".."))
        return std::nullopt;
    return last;
}

} // namespace

QString AttachmentSaver::attachmentFolder() const
{
    return deletingPathExtension(m_.destinationPDF) + QStringLiteral(" (attachments)");
}

QString AttachmentSaver::storeAttachmentsFolder() const
{
    QString path = m_.itemPath;
    path.replace(QStringLiteral("/Messages/"), QStringLiteral("/Attachments/"));
    return deletingPathExtension(deletingPathExtension(path));
}

void AttachmentSaver::writeAttachments()
{
    if (!m_.email || m_.email->attachmentCount() < 1)
        return;
    const QString folder = attachmentFolder();
    QDir().mkpath(folder);
    m_.email->setReplaceExisting(false);
    m_.email->saveAttachments(folder);
    if (checkForZeroLengthFiles(folder))
        repairPartialEMLXAttachments(folder);
    attemptLastDitchRepairForZeroLengthFiles(folder);
    if (checkForZeroLengthFiles(folder))
        m_.writeToErrorFile(QStringLiteral("Could be missing/corrupt attachments for : %1").arg(m_.destinationPDF));

    m_.savedAttachmentFiles.clear();
    for (int i = 0; i < m_.email->attachmentCount(); ++i) {
        const auto name = safeFileName(m_.email->attachmentFileName(i));
        m_.savedAttachmentFiles.append(name ? folder + u'/' + *name : QString());
    }
}

bool AttachmentSaver::checkForZeroLengthFiles(const QString &folder) const
{
    for (const QString &entry : directEntries(folder)) {
        if (entrySize(folder + u'/' + entry) == 0)
            return true;
    }
    return false;
}

QStringList AttachmentSaver::emlxparts() const
{
    const QString base = deletingPathExtension(deletingPathExtension(m_.itemPath));
    QStringList parts;
    for (int i = 1; i <= 9; ++i) {
        const QString part = QStringLiteral("%1.%2.emlxpart").arg(base).arg(i);
        if (QFileInfo::exists(part))
            parts.append(part);
        for (int j = 1; j <= 9; ++j) {
            const QString subpart = QStringLiteral("%1.%2.%3.emlxpart").arg(base).arg(i).arg(j);
            if (QFileInfo::exists(subpart))
                parts.append(subpart);
        }
    }
    return parts;
}

void AttachmentSaver::repairPartialEMLXAttachments(const QString &folder) const
{
    QStringList parts = emlxparts();
    for (const QString &entry : directEntries(folder)) {
        const QString path = folder + u'/' + entry;
        if (entrySize(path) == 0)
            repairAttachmentFromPartial(path, parts);
    }
    // A single attachment takes the single part left over, unless its file has been filled
    // already: then that part is kept as an "Unknown" file instead of overwriting it.
    if (parts.size() == 1 && m_.email && m_.email->attachmentCount() == 1) {
        if (const auto name = safeFileName(m_.email->attachmentFileName(0))) {
            const QString path = folder + u'/' + *name;
            if (entrySize(path).value_or(0) == 0) {
                extractData(parts.first(), path);
                parts.removeFirst();
            }
        }
    }
    int k = 1;
    for (const QString &part : std::as_const(parts))
        extractData(part, folder + QStringLiteral("/Unknown %1").arg(k++));
}

void AttachmentSaver::repairAttachmentFromPartial(const QString &path, QStringList &partsLeft) const
{
    if (!m_.email)
        return;
    const QString name = lastPathComponent(path);
    for (int i = 0; i < kMaxAttachmentIndex; ++i) {
        const auto n = m_.email->attachmentFileName(i);
        if (!n)
            return;
        if (!sameFileName(*n, name))
            continue;
        const auto announced = m_.email->attachmentHeader(i, QStringLiteral("X-Apple-Content-Length"));
        const qint64 size = announced ? leadingInteger(*announced) : 0;
        writeAttachmentFromPart(path, size, partsLeft);
        return;
    }
}

void AttachmentSaver::writeAttachmentFromPart(const QString &path, qint64 attachmentSize,
                                              QStringList &partsLeft) const
{
    if (partsLeft.isEmpty())
        return;
    qsizetype chosen = -1;
    if (attachmentSize == 0) {
        chosen = 0;
    } else {
        double best = kNoScore;
        for (qsizetype i = 0; i < partsLeft.size(); ++i) {
            const qint64 s = entrySize(partsLeft.at(i)).value_or(0);
            // The difference as a signed integer (wide enough never to overflow), divided in
            // double precision: an empty part scores infinity.
            const double score = double(__int128(attachmentSize) - s) / double(s);
            if (score < best) {
                best = score;
                chosen = i;
            }
        }
    }
    if (chosen < 0)
        return;
    extractData(partsLeft.at(chosen), path);
    partsLeft.removeAt(chosen);
}

void AttachmentSaver::extractData(const QString &partPath, const QString &toPath) const
{
    QFile file(partPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray raw = file.readAll();
    file.close();
    if (const auto text = platform::decodeStrict(raw, "UTF-8")) {
        if (const auto decoded = dataWithBase64EncodedString(*text)) {
            writeAtomically(toPath, *decoded);
            return;
        }
    }
    if (const auto decoded = dataByDecodingQuotedPrintable(raw))
        writeAtomically(toPath, *decoded);
}

void AttachmentSaver::attemptLastDitchRepairForZeroLengthFiles(const QString &folder) const
{
    const QString store = storeAttachmentsFolder();
    bool metEmptyFile = false;
    QStringList items;
    for (const QString &entry : directEntries(folder)) {
        const QString path = folder + u'/' + entry;
        if (entrySize(path) != 0)
            continue;
        if (!metEmptyFile) {
            items = subpaths(store);
            metEmptyFile = true;
        }
        for (const QString &item : std::as_const(items)) {
            if (!sameFileName(lastPathComponent(item), entry))
                continue;
            QFile::remove(path);
            copyItem(store + u'/' + item, path);
        }
    }
    if (!metEmptyFile || items.isEmpty())
        return;
    // Copies go only into a real folder: a symbolic link named "recovered" (copied in from the
    // store folder by the step above) would lead them out of the attachment folder.
    const QString recovered = folder + QStringLiteral("/recovered");
    for (const QString &item : std::as_const(items)) {
        QDir().mkpath(recovered);
        if (!isRealFolder(recovered))
            return;
        copyItem(store + u'/' + item, recovered + u'/' + lastPathComponent(item));
    }
}

void AttachmentSaver::writeAttachmentInfoToRecordingFile() const
{
    const QString folder = attachmentFolder();
    if (folder.isEmpty() || !entryExists(folder) || !FileList::fileListHandle())
        return;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString prefix = folder + QLatin1Char('/');
    while (it.hasNext()) {
        const QString path = it.next();
        FileList::record(prefix + path.mid(prefix.size()));
    }
}
