// The body of a rendering operation: one message file from loading to the last file-list line.
#include "RenderToPDF.h"

#include "MailMessage.h"
#include "MoreUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <sys/stat.h>
#include <thread>

namespace {

// Runs fn on the main thread and waits for it.
template <typename Fn>
void performOnMainThreadAndWait(Fn fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

QString appendingPathComponent(const QString &folder, const QString &component)
{
    if (folder.isEmpty())
        return component;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + component;
    return folder + QLatin1Char('/') + component;
}

QString lastPathComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Anything at the path, a dangling link included.
bool somethingExistsAt(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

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
    if (somethingExistsAt(path))
        return false;
    const QString decomposed = withDecomposedName(path);
    return decomposed == path || !somethingExistsAt(decomposed);
}

QString RenderToPDF::findUnusedPath(const QString &path)
{
    // The PDF's name in decomposed form. The folders keep the form they have: this file system
    // tells the two forms apart, so a decomposed folder path would name another folder than the
    // destination and mailbox folders that exist.
    // The name as given is taken too when a file has it (a PDF of a run that skipped duplicates).
    const QString q = withDecomposedName(path);
    if (!somethingExistsAt(q) && (q == path || !somethingExistsAt(path)))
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
        if (!somethingExistsAt(candidate))
            return candidate;
    }
    return q;
}

void RenderToPDF::removeAllFilesUnder(const QString &folderPath)
{
    if (folderPath.isEmpty())
        return;
    // Only a folder whose real path lies strictly inside the renderer's cache folder: a work
    // folder. Links are resolved first, so neither a link nor ".." leads out of it.
    const QString root = QFileInfo(cacheRoot()).canonicalFilePath();
    const QFileInfo info(folderPath);
    const QString real = info.canonicalFilePath();
    if (root.isEmpty() || real.isEmpty() || !QFileInfo(real).isDir())
        return;
    if (!real.startsWith(root + QLatin1Char('/')))
        return;
    QDir(real).removeRecursively();
}

void RenderToPDF::writeAttachmentInfoToRecordingFile()
{
    const QString folder = attachmentFolder();
    if (folder.isEmpty() || !somethingExistsAt(folder))
        return;
    const std::shared_ptr<MoreUtils::LogFileHandle> handle = fileListHandle();
    if (!handle)
        return;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString prefix = folder + QLatin1Char('/');
    while (it.hasNext()) {
        const QString path = it.next();
        MoreUtils::logMessage(prefix + path.mid(prefix.size()), handle);
    }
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
    const QDateTime date = getDate();
    const std::optional<QString> archived =
        MoreUtils::archivedPath(itemPath, emailSubject, date, job->foldersToExclude, job->destinationFolder,
                                job->makeWindowsFriendlyFilenames);
    if (!archived || archived->isEmpty())
        return;
    destinationPDF = *archived;

    if (job->useDestinationAsIs)
        destinationPDF = appendingPathComponent(job->destinationFolder, lastPathComponent(destinationPDF));
    if (job->useDestinationAsIsYearMonth)
        destinationPDF = appendingPathComponent(
            appendingPathComponent(job->destinationFolder, MoreUtils::dateFoldersPathFragmentForDate(date)),
            lastPathComponent(destinationPDF));
    if (!job->skipDuplicates)
        destinationPDF = findUnusedPath(destinationPDF);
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
    writeAttachments();

    const QString html = createHTML();
    const QString workFolder = QFileInfo(html).path();
    const QUrl url = QUrl::fromLocalFile(html);

    {
        const std::lock_guard<std::recursive_mutex> guard(classLock());
        performOnMainThreadAndWait([this, &url] { startLoadingURL(url); });
        // Woken by the finish notification, or given up after the limit (whatever has loaded
        // is printed then).
        waitUntilLoaded(std::chrono::milliseconds(qint64(kLoadLimitSeconds * 1000.0)));
        // The page settles for 0.1 s (late layout, fonts) while the main loop keeps turning.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        performOnMainThreadAndWait([this] { turnWebViewToPDF(); });
        setFileInfo();
    }

    removeAllFilesUnder(workFolder);

    // What was posted to objects of this thread while rendering (deferred deletions) is handled
    // now: the worker has no event loop of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();

    // A message whose PDF is missing is not done: its attachments are listed when it is.
    if (!failed)
        writeAttachmentInfoToRecordingFile();

    destinationPDF.clear();
    itemPath.clear();
}
