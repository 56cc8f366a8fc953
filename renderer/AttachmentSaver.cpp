// Attachments of a rendered message: saving them beside the PDF and repairing the empty files
// that a partly downloaded message of the mail store leaves.

#include "AttachmentSaver.h"

#include "FileList.h"

#include "Coding.h"
#include "FileEntries.h"
#include "FileWriting.h"
#include "PartFiles.h"
#include "MailMessage.h"
#include "PathText.h"
#include "StrictDecode.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <unistd.h>

namespace {

// Attachments looked at when matching an empty file to its attachment.
constexpr int kMaxAttachmentIndex = 300;
// A part scores below this to be taken by size.
constexpr double kNoScore = 10000000.0;

const QDir::Filters kAllEntries =
    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// Whether two file names are the same name: compared in composed form (NFC), so that a
// decomposed name (as a store copied from a Mac keeps them) matches the reader's composed one.
bool sameFileName(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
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
    if (platform::entryExists(to))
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
    // What follows the last separator: a name that ends in one leaves nothing.
    const QString last = name->mid(name->lastIndexOf(u'/') + 1);
    if (last.isEmpty() || last == QLatin1StringView(".") || last == QLatin1StringView(".."))
        return std::nullopt;
    return last;
}

} // namespace

QString AttachmentSaver::attachmentFolder() const
{
    return PathText::deletingPathExtension(m_.destinationPDF) + QStringLiteral(" (attachments)");
}

QString AttachmentSaver::storeAttachmentsFolder() const
{
    QString path = m_.itemPath;
    path.replace(QStringLiteral("/Messages/"), QStringLiteral("/Attachments/"));
    return PathText::deletingPathExtension(PathText::deletingPathExtension(path));
}

void AttachmentSaver::writeAttachments()
{
    if (!m_.email || m_.email->attachmentCount() < 1)
        return;
    const QString folder = attachmentFolder();
    // Beside the PDF, in the folder made for it: where that has gone (its destination was
    // deleted), nothing is made again.
    QDir().mkdir(folder);
    // Files half written by a killed renderer go first.
    platform::removeAbandonedPartFilesOnce(folder);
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
        if (platform::entrySize(folder + u'/' + entry) == 0)
            return true;
    }
    return false;
}

QStringList AttachmentSaver::emlxparts() const
{
    const QString base = PathText::deletingPathExtension(PathText::deletingPathExtension(m_.itemPath));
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
        if (platform::entrySize(path) == 0)
            repairAttachmentFromPartial(path, parts);
    }
    // A single attachment takes the single part left over, unless its file has been filled
    // already: then that part is kept as an "Unknown" file instead of overwriting it.
    if (parts.size() == 1 && m_.email && m_.email->attachmentCount() == 1) {
        if (const auto name = safeFileName(m_.email->attachmentFileName(0))) {
            const QString path = folder + u'/' + *name;
            if (platform::entrySize(path).value_or(0) == 0) {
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
    const QString name = PathText::lastPathComponent(path);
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
            const qint64 s = platform::entrySize(partsLeft.at(i)).value_or(0);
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
            platform::replaceFileContents(toPath, *decoded);
            return;
        }
    }
    if (const auto decoded = dataByDecodingQuotedPrintable(raw))
        platform::replaceFileContents(toPath, *decoded);
}

void AttachmentSaver::attemptLastDitchRepairForZeroLengthFiles(const QString &folder) const
{
    const QString store = storeAttachmentsFolder();
    bool metEmptyFile = false;
    QStringList items;
    for (const QString &entry : directEntries(folder)) {
        const QString path = folder + u'/' + entry;
        if (platform::entrySize(path) != 0)
            continue;
        if (!metEmptyFile) {
            items = subpaths(store);
            metEmptyFile = true;
        }
        for (const QString &item : std::as_const(items)) {
            if (!sameFileName(PathText::lastPathComponent(item), entry))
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
        QDir().mkdir(recovered);
        if (!platform::isRealFolder(recovered))
            return;
        copyItem(store + u'/' + item, recovered + u'/' + PathText::lastPathComponent(item));
    }
}

void AttachmentSaver::writeAttachmentInfoToRecordingFile() const
{
    const QString folder = attachmentFolder();
    if (folder.isEmpty() || !platform::entryExists(folder) || !FileList::fileListHandle())
        return;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString prefix = folder + QLatin1Char('/');
    while (it.hasNext()) {
        const QString path = it.next();
        FileList::record(prefix + path.mid(prefix.size()));
    }
}
