#include "TextFallbackPdf.h"

#include "Coding.h"
#include "FallbackTextView.h"
#include "FileEntries.h"
#include "FileWriting.h"
#include "MessageFileText.h"
#include "MessageSource.h"
#include "MoreUtils.h"
#include "PartFiles.h"
#include "QuillmoorSettings.h"
#include "RegularFile.h"
#include "TextFallbackPlace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::MessageSource;
using platform::TextFallbackPlace;

namespace {

QString describe(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Failures of a write that mean the disk is full (or the quota spent), not that the file system
// does without extended attributes.
bool isShortOfSpace(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EIO;
}

// Whether the entry at path stands for this message's own PDF: one that records this message,
// or records none (made before PDFs recorded their message); anything but a regular file is left
// alone as well.
bool standsForThisMessage(const QString &path, const MessageSource &source)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    const std::optional<MessageSource> recorded = MessageSource::recordedOn(path);
    return !recorded || recorded->isSameMessage(source);
}

// Where the PDF may go: the first free name from number n on. None when a name before it stands
// for this message's own PDF (*itsOwn) or when every name is taken.
std::optional<int> firstFreeName(const QString &path, int n, const MessageSource &source, bool *itsOwn)
{
    *itsOwn = false;
    for (; n <= TextFallbackPlace::kMostNumberedNames; ++n) {
        const QString candidate = TextFallbackPlace::numberedPath(path, n);
        if (!platform::entryExists(candidate))
            return n;
        if (standsForThisMessage(candidate, source)) {
            *itsOwn = true;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Puts as much of the message's text into the view as it can show; the reason when there is
// none to show.
std::optional<QString> showText(platform::RegularFile &file, QByteArray head, FallbackTextView &view)
{
    for (qint64 want = TextFallbackPdf::kFirstRead;; want *= 4) {
        std::optional<QByteArray> bytes = want == TextFallbackPdf::kFirstRead ? std::optional(head) : file.read(0, want);
        if (!bytes)
            return QStringLiteral("the message file cannot be read (%1)").arg(describe(file.error()));
        const bool whole = bytes->size() < want;
        if (!whole)
            dropCutUtf8Character(*bytes);    // a head of the file may end inside a character
        const std::optional<QString> text = platform::stringFromFileBytes(*bytes);
        if (!text)
            return QStringLiteral("its text is neither UTF-8 nor Windows-1250 nor ASCII");
        if (text->isEmpty())
            return QStringLiteral("it holds no text");
        view.setPlainText(*text);
        if (whole || want >= TextFallbackPdf::kMostRead || view.isFull())
            return std::nullopt;
    }
}

} // namespace

QDateTime TextFallbackPdf::messageFileDate(const QString &messagePath)
{
    return TextFallbackPlace::dateOf(messagePath);
}

FallbackOutcome TextFallbackPdf::writeEMLX(const QString &messagePath, const QString &destination,
                                           const QStringList &foldersToExclude)
{
    Q_ASSERT(QCoreApplication::instance() == nullptr
             || QThread::currentThread() == QCoreApplication::instance()->thread());

    platform::RegularFile file(messagePath);
    const QByteArray head = file.error() == 0 ? file.read(0, kFirstRead).value_or(QByteArray()) : QByteArray();
    const bool windowsFriendly = MoreUtils::windowsFriendlyFilenames() || QuillmoorSettings::makeWindowsFriendlyFilenames();
    const std::optional<QString> pdf =
        TextFallbackPlace::pathFor(messagePath, head, destination, foldersToExclude, windowsFriendly);
    if (!pdf)
        return FallbackOutcome::notMade();
    const std::optional<QByteArray> digest = file.error() == 0 ? file.sha256Hex() : std::nullopt;
    if (!digest)
        return FallbackOutcome::failed(*pdf, QStringLiteral("the message file cannot be read (%1)").arg(describe(file.error())));
    const MessageSource source{QDir::cleanPath(messagePath), *digest};

    bool itsOwn = false;
    std::optional<int> n = firstFreeName(*pdf, 0, source, &itsOwn);
    if (itsOwn)
        return FallbackOutcome::notMade();
    if (!n)
        return FallbackOutcome::failed(*pdf, QStringLiteral("every name for its PDF is taken by other messages"));

    // The name it is to have, as far as known now.
    const QString chosen = TextFallbackPlace::numberedPath(*pdf, *n);
    FallbackTextView view(kViewWidth, kViewHeight);
    if (const std::optional<QString> nothing = showText(file, head, view))
        return FallbackOutcome::failed(chosen, *nothing);

    const QString folder = QFileInfo(*pdf).path();
    QDir().mkpath(folder);
    if (!platform::isRealFolder(folder))
        return FallbackOutcome::failed(chosen, QStringLiteral("its folder could not be made"));

    // The page goes into a part file beside its place, which is renamed into place once the PDF
    // is complete: a PDF under its name is always whole and records its message.
    const QString part = platform::newPartFilePath(folder);
    const QByteArray partName = QFile::encodeName(part);
    const auto fail = [&](const QString &target, const QString &reason) {
        ::unlink(partName.constData());
        return FallbackOutcome::failed(target, reason);
    };
    const int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return FallbackOutcome::failed(chosen, QStringLiteral("its PDF could not be written (%1)").arg(describe(errno)));
    ::close(fd);
    if (!view.printSinglePage(part) || platform::entrySize(part).value_or(0) <= 0)
        return fail(chosen, QStringLiteral("its PDF could not be written"));
    if (const int error = TextFallbackPlace::recordOn(part, source); isShortOfSpace(error))
        return fail(chosen, QStringLiteral("its PDF could not record its message file (%1)").arg(describe(error)));

    for (;;) {
        const QString target = TextFallbackPlace::numberedPath(*pdf, *n);
        if (platform::moveIntoFreePlace(part, target))
            return FallbackOutcome::written(target);
        if (const int error = errno; error != EEXIST)
            return fail(target, QStringLiteral("its PDF could not be put in place (%1)").arg(describe(error)));
        // Another PDF took the name meanwhile.
        n = firstFreeName(*pdf, *n + 1, source, &itsOwn);
        if (itsOwn) {
            ::unlink(partName.constData());
            return FallbackOutcome::notMade();
        }
        if (!n)
            return fail(*pdf, QStringLiteral("every name for its PDF is taken by other messages"));
    }
}
