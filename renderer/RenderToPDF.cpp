// The body of a rendering operation: one message file from loading to the last file-list line.
#include "RenderToPDF.h"

#include "AttachmentSaver.h"
#include "FileEntries.h"
#include "FileList.h"
#include "FileWriting.h"
#include "HeaderValues.h"
#include "MailMessage.h"
#include "MessageFile.h"
#include "MoreUtils.h"
#include "PageBuilder.h"
#include "PartFiles.h"
#include "PathText.h"
#include "PdfStamper.h"
#include "RenderCache.h"
#include "TextFallbackPlace.h"
#include "WebViewPrinter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <cerrno>
#include <cstring>

namespace {

// The path with its file name in decomposed form (NFD); the folders keep the form they have.
QString withDecomposedName(const QString &path)
{
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    return path.left(nameStart) + path.mid(nameStart).normalized(QString::NormalizationForm_D);
}

} // namespace

std::recursive_mutex &RenderToPDF::classLock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool RenderToPDF::needToBuildPDF(const QString &path)
{
    // A PDF of a run that did not skip duplicates carries the decomposed form of the same name;
    // this file system tells the two forms apart, so both are looked for.
    if (platform::entryExists(path))
        return false;
    const QString decomposed = withDecomposedName(path);
    return decomposed == path || !platform::entryExists(decomposed);
}

QString RenderToPDF::numberedPath(const QString &path, int n)
{
    const QString q = withDecomposedName(path);
    const qsizetype slash = q.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = q.lastIndexOf(QLatin1Char('.'));
    // An extension is a dot inside the last component, not at its start.
    if (dot <= slash + 1)
        return q + QLatin1Char(' ') + QString::number(n);
    return q.left(dot) + QLatin1Char(' ') + QString::number(n) + q.mid(dot);
}

QString RenderToPDF::findUnusedPath(const QString &path)
{
    // The PDF's name in decomposed form. The folders keep the form they have: this file system
    // tells the two forms apart, so a decomposed folder path would name another folder than the
    // destination and mailbox folders that exist.
    // The name as given is taken too when a file has it (a PDF of a run that skipped duplicates).
    const QString q = withDecomposedName(path);
    if (!platform::entryExists(q) && (q == path || !platform::entryExists(path)))
        return q;
    for (int n = 1; n <= kMostNumberedNames; ++n) {
        const QString candidate = numberedPath(q, n);
        if (!platform::entryExists(candidate))
            return candidate;
    }
    return q;
}

namespace {

// The PDFs this process has put in place, with the message each was made from: a file system
// that holds no extended attributes still tells them apart within one run.
struct WrittenPdfs
{
    std::mutex mutex;
    QHash<QString, platform::MessageSource> sources;
};

WrittenPdfs &writtenPdfs()
{
    static WrittenPdfs written;
    return written;
}

// The entry at a PDF's path: the name as given, else its decomposed form; empty when neither
// exists.
QString existingEntry(const QString &path)
{
    if (platform::entryExists(path))
        return path;
    const QString decomposed = withDecomposedName(path);
    return platform::entryExists(decomposed) ? decomposed : QString();
}

} // namespace

bool RenderToPDF::isPdfOf(const QString &existing, const platform::MessageSource &source)
{
    {
        WrittenPdfs &written = writtenPdfs();
        const std::lock_guard<std::mutex> guard(written.mutex);
        const auto it = written.sources.constFind(QDir::cleanPath(existing));
        if (it != written.sources.constEnd())
            return it->isSameMessage(source);
    }
    const QFileInfo info(existing);
    if (info.isSymLink() || !info.isFile())
        return false;
    // The message's text-based PDF from a run in which it failed can carry the name of its own
    // PDF; it gives way once that PDF is written.
    if (platform::TextFallbackPlace::isTextBasedPdfOf(existing, source.messageFile))
        return false;
    // A PDF that names no message was made before PDFs named theirs: it stays the message's.
    const std::optional<platform::MessageSource> recorded = platform::MessageSource::recordedOn(existing);
    return !recorded || recorded->isSameMessage(source);
}

std::optional<QString> RenderToPDF::pathForThisMessage(const QString &path, const platform::MessageSource &source,
                                                       bool *allTaken)
{
    *allTaken = false;
    for (int n = 0; n <= kMostNumberedNames; ++n) {
        const QString candidate = n == 0 ? path : numberedPath(path, n);
        const QString existing = existingEntry(candidate);
        if (existing.isEmpty())
            return candidate;
        if (isPdfOf(existing, source))
            return std::nullopt;
    }
    *allTaken = true;
    return std::nullopt;
}

RenderToPDF::RenderToPDF() = default;
RenderToPDF::~RenderToPDF() = default;

std::optional<QString> RenderToPDF::archivedPathFor(const QDateTime &date) const
{
    const std::optional<QString> archived =
        MoreUtils::archivedPath(itemPath, emailSubject, date, job->foldersToExclude, job->destinationFolder,
                                job->makeWindowsFriendlyFilenames);
    if (!archived || archived->isEmpty())
        return std::nullopt;
    QString path = *archived;
    if (job->useDestinationAsIs)
        path = PathText::appendingPathComponent(job->destinationFolder, PathText::lastPathComponent(path));
    if (job->useDestinationAsIsYearMonth)
        path = PathText::appendingPathComponent(
            PathText::appendingPathComponent(job->destinationFolder, MoreUtils::dateFoldersPathFragmentForDate(date)),
            PathText::lastPathComponent(path));
    return path;
}

bool RenderToPDF::chooseDestination(const QDateTime &date)
{
    const std::optional<QString> archived = archivedPathFor(date);
    if (!archived)
        return false;
    if (!job->skipDuplicates) {
        setDestinationPDF(findUnusedPath(*archived));
        return needToBuildPDF(destinationPDF);
    }
    // The message's own PDF made before is kept; a PDF of another message that has the same
    // name makes this one take the next free name.
    bool allTaken = false;
    const std::optional<QString> path = pathForThisMessage(*archived, source, &allTaken);
    if (!path) {
        if (allTaken) {
            setDestinationPDF(*archived);
            noteFailure(QStringLiteral("every name for its PDF is taken by other messages"));
        }
        return false;
    }
    setDestinationPDF(*path);
    return true;
}

bool RenderToPDF::makeFolderOfPdf(const QString &pdfFolder)
{
    // Relative to the destination held open: once it has been deleted, no folder of a later
    // message makes it (or anything below it) again.
    if (!destination)
        destination = std::make_shared<const platform::HeldFolder>(job->destinationFolder);
    const int error = destination->makeFolders(pdfFolder);
    if (error == 0)
        return true;
    noteFailure(error == ENOENT && destination->isGone()
                    ? QStringLiteral("its destination folder %1 is gone").arg(destination->path())
                    : QStringLiteral("its folder could not be made (%1)").arg(QString::fromLocal8Bit(std::strerror(error))));
    return false;
}

bool RenderToPDF::putPdfInPlace()
{
    if (!platform::moveIntoFreePlace(partPDF, destinationPDF)) {
        const int error = errno;
        // Another renderer made the same message's PDF meanwhile (the message stood twice in
        // the jobs of one run): it is done.
        if (error == EEXIST && isPdfOf(destinationPDF, source))
            return false;
        noteFailure(error == EEXIST ? QStringLiteral("another PDF took its name meanwhile")
                                    : QStringLiteral("its PDF could not be put in place (%1)")
                                          .arg(QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    WrittenPdfs &written = writtenPdfs();
    const std::lock_guard<std::mutex> guard(written.mutex);
    written.sources.insert(QDir::cleanPath(destinationPDF), source);
    return true;
}

void RenderToPDF::main()
{
    // A cancelled operation never ran: its message is not done.
    if (isCancelled())
        return;
    renderMessage();
    noteEnded();
}

void RenderToPDF::renderMessage()
{
    // Only a regular file that can be read is a message; anything else is named as not
    // rendered, never archived as an empty message.
    MessageFile::Contents file = MessageFile::read(itemPath);
    if (!file.refusal.isEmpty()) {
        noteFailure(file.refusal);
        return;
    }
    source = platform::MessageSource::of(itemPath, file.bytes);
    email = std::make_shared<MailMessage>();
    email->loadFromData(std::move(file.bytes), itemPath);
    emailSubject = email->subjectText();

    // One date decides the place of the PDF and its year and month folders.
    if (!chooseDestination(HeaderValues(*this).getDate()))
        return;

    const QString pdfFolder = QFileInfo(destinationPDF).path();
    if (!makeFolderOfPdf(pdfFolder))
        return;
    // What a killed renderer left in this folder goes before this one writes there.
    platform::removeAbandonedPartFilesOnce(pdfFolder);

    // The attachments are in place, repaired, before the page is made: the page shows the
    // files that lie beside the PDF.
    AttachmentSaver attachments(*this);
    attachments.writeAttachments();

    if (email->hasPartsNestedTooDeeply())
        writeToErrorFile(QStringLiteral("Could not show the body of %1 in %2: its parts are nested deeper than %3 "
                                        "multiparts")
                             .arg(itemPath, destinationPDF)
                             .arg(MailMessage::kMostNestedMultiparts));

    const QString html = PageBuilder(*this).createHTML();
    const QString workFolder = QFileInfo(html).path();

    bool inPlace = false;
    {
        const std::lock_guard<std::recursive_mutex> guard(classLock());
        // The PDF takes its name only once printed and stamped: a PDF under its name is whole.
        partPDF = platform::newPartFilePath(pdfFolder);
        WebViewPrinter(*this).printPage(QUrl::fromLocalFile(html));
        if (!failed)
            if (const QString stampFailure = PdfStamper(*this).setFileInfo(); !stampFailure.isEmpty())
                noteFailure(stampFailure);
        if (!failed)
            inPlace = putPdfInPlace();
        QFile::remove(partPDF);
        partPDF.clear();
    }

    RenderCache::removeAllFilesUnder(workFolder);

    // What was posted to objects of this thread while rendering (deferred deletions) is handled
    // now: the worker has no event loop of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();

    // A message whose PDF is missing is not done: it and its attachments are listed when it is
    // (by the renderer that put it in place). Its text-based PDF from a run in which it failed
    // gives way to its PDF.
    if (inPlace) {
        FileList::record(destinationPDF);
        attachments.writeAttachmentInfoToRecordingFile();
        for (const QString &textBased : platform::TextFallbackPlace::removeTextBasedPdfsOf(
                 itemPath, job->destinationFolder, job->foldersToExclude))
            writeToErrorFile(QStringLiteral("Replaced textbased PDF %1 by %2").arg(textBased, destinationPDF));
    }

    forgetPaths();
}
