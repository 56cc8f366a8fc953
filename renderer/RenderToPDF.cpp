// The body of a rendering operation: one message file from loading to the last file-list line.
#include "RenderToPDF.h"

#include "AttachmentSaver.h"
#include "FileEntries.h"
#include "HeaderValues.h"
#include "MailMessage.h"
#include "MoreUtils.h"
#include "PageBuilder.h"
#include "PathText.h"
#include "PdfStamper.h"
#include "RenderCache.h"
#include "TextFallbackPlace.h"
#include "WebViewPrinter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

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

QString RenderToPDF::findUnusedPath(const QString &path)
{
    // The PDF's name in decomposed form. The folders keep the form they have: this file system
    // tells the two forms apart, so a decomposed folder path would name another folder than the
    // destination and mailbox folders that exist.
    // The name as given is taken too when a file has it (a PDF of a run that skipped duplicates).
    const QString q = withDecomposedName(path);
    if (!platform::entryExists(q) && (q == path || !platform::entryExists(path)))
        return q;

    const qsizetype slash = q.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = q.lastIndexOf(QLatin1Char('.'));
    // An extension is a dot inside the last component, not at its start.
    const bool hasExtension = dot > slash + 1;
    const QString base = hasExtension ? q.left(dot) : q;
    const QString extension = hasExtension ? q.mid(dot + 1) : QString();
    for (int n = 1; n <= 1000; ++n) {
        QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (hasExtension)
            candidate += QLatin1Char('.') + extension;
        if (!platform::entryExists(candidate))
            return candidate;
    }
    return q;
}

RenderToPDF::RenderToPDF() = default;
RenderToPDF::~RenderToPDF() = default;

std::optional<QString> RenderToPDF::destinationFor(const QDateTime &date) const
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
    if (!job->skipDuplicates)
        path = findUnusedPath(path);
    return path;
}

void RenderToPDF::main()
{
    if (isCancelled())
        return;

    email = std::make_shared<MailMessage>();
    // A file that cannot be read gives an empty message, which is rendered like any other.
    email->loadFromFile(itemPath);
    emailSubject = email->subjectText();

    // One date decides the place of the PDF and its year and month folders.
    const std::optional<QString> destination = destinationFor(HeaderValues(*this).getDate());
    if (!destination)
        return;
    destinationPDF = *destination;
    if (!needToBuildPDF(destinationPDF))
        return;

    const QString pdfFolder = QFileInfo(destinationPDF).path();
    QDir().mkpath(pdfFolder);
    if (!QFileInfo(pdfFolder).isDir()) {
        noteFailure(QStringLiteral("its folder could not be made"));
        return;
    }

    // The attachments are in place, repaired, before the page is made: the page shows the
    // files that lie beside the PDF.
    AttachmentSaver attachments(*this);
    attachments.writeAttachments();

    const QString html = PageBuilder(*this).createHTML();
    const QString workFolder = QFileInfo(html).path();

    {
        const std::lock_guard<std::recursive_mutex> guard(classLock());
        WebViewPrinter(*this).printPage(QUrl::fromLocalFile(html));
        PdfStamper(*this).setFileInfo();
    }

    RenderCache::removeAllFilesUnder(workFolder);

    // What was posted to objects of this thread while rendering (deferred deletions) is handled
    // now: the worker has no event loop of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();

    // A message whose PDF is missing is not done: its attachments are listed when it is. Its
    // text-based PDF from a run in which it failed gives way to its PDF.
    if (!failed) {
        attachments.writeAttachmentInfoToRecordingFile();
        for (const QString &textBased : platform::TextFallbackPlace::removeTextBasedPdfsOf(
                 itemPath, job->destinationFolder, job->foldersToExclude))
            writeToErrorFile(QStringLiteral("Replaced textbased PDF %1 by %2").arg(textBased, destinationPDF));
    }

    destinationPDF.clear();
    itemPath.clear();
}
