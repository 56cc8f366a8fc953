/*
 * Implements the shared description of where a message's text-based PDF lies and how it is
 * recognised. subjectOf and dateOf give the name and date, and pathFor passes them to
 * MoreUtils::archivedPath to get the first name. numberedPath derives the later names. recordOn
 * writes the source record and then the marker. removeTextBasedPdfsOf finds the first path in both
 * naming styles, lists that folder, and unlinks each entry whose name fits and that
 * isTextBasedPdfOf accepts.
 */
#include "TextFallbackPlace.h"

#include "ExtendedAttributes.h"
#include "FileDates.h"
#include "FolderWalker.h"
#include "MessageFileText.h"
#include "MoreUtils.h"
#include "ReferenceDate.h"
#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const QLatin1String kPdfExtension(".pdf");

// ExtendedAttributes::systemName gives the attribute's full name from the bare
// kTextBasedAttribute.
QByteArray markerName()
{
    return ExtendedAttributes::systemName(QLatin1String(TextFallbackPlace::kTextBasedAttribute));
}

// Whether name is "<base>.pdf" or "<base> <n>.pdf" for a number n.
bool isNameOf(const QString &name, const QString &base)
{
    if (!name.startsWith(base) || !name.endsWith(kPdfExtension))
        return false;
    // For name "Hello 3.pdf" and base "Hello", middle is " 3". For "Hello.pdf" it is empty.
    const QStringView middle = QStringView(name).mid(base.size(), name.size() - base.size() - kPdfExtension.size());
    if (middle.isEmpty())
        return true;
    // A lone space ("Hello .pdf") or a missing space ("Hello3.pdf") is not a numbered name.
    if (middle.size() < 2 || middle[0] != QLatin1Char(' '))
        return false;
    // QChar::isDigit also accepts non-ASCII digits, which numberedPath never writes, so code
    // points above 127 are refused.
    for (QChar c : middle.mid(1))
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    return true;
}

} // namespace

QString TextFallbackPlace::subjectOf(const QString &messagePath, const QByteArray &head)
{
    std::optional<QString> subject = subjectFromHeadBytes(head);
    // When subjectFromHeadBytes finds no Subject, the message file's own name is used instead.
    if (!subject)
        return QFileInfo(messagePath).fileName();
    if (subject->endsWith(QLatin1Char('\r')))
        subject->chop(1);
    return *subject;
}

QDateTime TextFallbackPlace::dateOf(const QString &messagePath)
{
    // When fileCreationDate gives none, referenceDate() is used.
    return fileCreationDate(messagePath).value_or(referenceDate());
}

std::optional<QString> TextFallbackPlace::pathFor(const QString &messagePath, const QByteArray &head,
                                                  const QString &destination, const QStringList &foldersToExclude,
                                                  bool windowsFriendly)
{
    std::optional<QString> path = MoreUtils::archivedPath(messagePath, subjectOf(messagePath, head), dateOf(messagePath),
                                                          foldersToExclude, destination, windowsFriendly);
    // An empty path from archivedPath is treated the same as none.
    if (!path || path->isEmpty())
        return std::nullopt;
    return path;
}

QString TextFallbackPlace::numberedPath(const QString &path, int n)
{
    if (n == 0)
        return path;
    // numberedPath("/a/Hi.pdf", 2) and numberedPath("/a/Hi", 2) both give "/a/Hi 2.pdf".
    const QString base = path.endsWith(kPdfExtension) ? path.chopped(kPdfExtension.size()) : path;
    return base + QLatin1Char(' ') + QString::number(n) + kPdfExtension;
}

int TextFallbackPlace::recordOn(const QString &pdf, const MessageSource &source)
{
    // The marker is set only after the source record succeeds. A failed record returns its error
    // with no marker written.
    if (const int error = source.recordOn(pdf))
        return error;
    return ExtendedAttributes::set(pdf, markerName(), QByteArrayLiteral("1"));
}

bool TextFallbackPlace::isTextBasedPdfOf(const QString &pdf, const QString &messagePath)
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a matching PDF fails S_ISREG and is never
    // taken.
    if (::lstat(QFile::encodeName(pdf).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (!MessageSource::isMarkedTextBased(pdf))
        return false;
    const std::optional<MessageSource> recorded = MessageSource::recordedOn(pdf);
    // A record with no message file never matches. The recorded path is compared with the cleaned
    // messagePath.
    return recorded && !recorded->messageFile.isEmpty() && recorded->messageFile == QDir::cleanPath(messagePath);
}

QStringList TextFallbackPlace::removeTextBasedPdfsOf(const QString &messagePath, const QString &destination,
                                                     const QStringList &foldersToExclude)
{
    RegularFile file(messagePath);
    // An unreadable head becomes empty bytes, so subjectOf falls back to the file name.
    const QByteArray head = file.read(0, kHeadBytes).value_or(QByteArray());
    QStringList removed;
    QStringList looked;
    for (const bool windowsFriendly : {false, true}) {
        const std::optional<QString> first = pathFor(messagePath, head, destination, foldersToExclude, windowsFriendly);
        // When both styles give the same first path, the folder is listed only once.
        if (!first || looked.contains(*first))
            continue;
        looked << *first;
        // Every name it may have taken: a PDF of the same subject removed meanwhile leaves a gap
        // before it, so the folder is listed rather than the names tried in turn.
        const QFileInfo info(*first);
        const QString folder = info.path();
        const QString name = info.fileName();
        const QString base = name.endsWith(kPdfExtension) ? name.chopped(kPdfExtension.size()) : name;
        for (const FolderEntry &entry : listFolder(QFile::encodeName(folder).toStdString(), ListOrder::AsListed)) {
            // DT_UNKNOWN is kept because some file systems report no type. isTextBasedPdfOf's
            // lstat then decides.
            if (entry.type != DT_REG && entry.type != DT_UNKNOWN)
                continue;
            const QString entryName = QFile::decodeName(QByteArray::fromStdString(entry.name));
            // A name such as "Hello 3.pdf" may belong to a message whose subject is "Hello 3". The
            // record check below keeps such files.
            if (!isNameOf(entryName, base))
                continue;
            const QString candidate = folder + QLatin1Char('/') + entryName;
            // A path is reported only when unlink succeeds.
            if (isTextBasedPdfOf(candidate, messagePath) && ::unlink(QFile::encodeName(candidate).constData()) == 0)
                removed << candidate;
        }
    }
    return removed;
}

} // namespace platform
