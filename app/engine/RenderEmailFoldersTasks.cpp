// The run's renderer processes: jobs, launch, reaping with retry and the text-based fallback,
// termination.

#include "RenderEmailFolders.h"

#include "FallbackPdfWriter.h"
#include "MainThreadCalls.h"
#include "Processors.h"
#include "QuillmoorSettings.h"
#include "SystemLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

int32_t numberOfProcessors()
{
    static const int32_t count = int32_t(platform::processorsAvailable());
    return count;
}

int32_t RenderEmailFolders::maxTasks() const
{
    QMutexLocker l(&propertiesMutex_);
    return maxTasksOverride_ > 0 ? maxTasksOverride_ : numberOfProcessors();
}

RenderJob RenderEmailFolders::newJob() const
{
    RenderJob job;
    job.foldersToExclude = QuillmoorSettings::foldersToExclude();
    job.destinationFolder = destination();
    job.useDestinationAsIs = useDestinationAsIs();
    job.useDestinationAsIsYearMonth = useDestinationAsIsYearMonth();
    job.skipDuplicates = skipDuplicates();
    // Read for every job, so that a change during a run reaches its later jobs.
    job.makeWindowsFriendlyFilenames = QuillmoorSettings::makeWindowsFriendlyFilenames();
    job.dontAddTinyHeaders = QuillmoorSettings::dontAddTinyHeaders();
    return job;
}

void RenderEmailFolders::launchJobTask(const RenderJob &job)
{
    if (destinationGone())
        return;
    const QString exe = rendererPath();
    if (!QFileInfo(exe).isFile()) {
        // Nothing can be archived without the renderer: the run starts no further job, and the
        // application tells the user and ends with a failure.
        platform::systemLog(QStringLiteral("Could not find vantorel exe at %1").arg(exe));
        cancel();
        Q_EMIT rendererMissing(exe);
        return;
    }
    const std::optional<QString> argument = base64FromDictionary(job.toDictionary());
    if (!argument) {
        // Only a job holding something that is no property-list value ends here.
        writeToErrorFile(QStringLiteral("Could not hand a job to the renderer: %1").arg(job.emlFiles.join(QStringLiteral(", "))));
        return;
    }
    // A single-job run's renderer outlives the queue's thread; the others end with the run's.
    const bool followed = !singleJobDict().has_value();
    QString reason;
    if (!processes_.launch(exe, std::make_shared<const RenderJob>(job), *argument, log_.errorFileDescriptor(), followed, &reason))
        writeToErrorFile(QStringLiteral("Could not start the renderer: %1").arg(reason));
}

void RenderEmailFolders::updateRunningTasks()
{
    reapEndedTasks();
    launchRetries();
}

void RenderEmailFolders::reapEndedTasks()
{
    // A run whose destination has gone stops its renderers here; they are still reaped, and
    // their failures come to nothing more.
    const bool gone = destinationGone();
    for (const RendererProcesses::Ended &ended : processes_.takeEnded()) {
        const QStringList &files = ended.job->emlFiles;
        const int64_t n = files.size();
        if (ended.succeeded()) {
            numberDone_ += n;
        } else if (gone) {
            continue;
        } else if (n == 1) {
            reapFailedMessage(files.first(), *ended.job);
        } else {
            for (const QString &path : files)
                retries_.add(ended.job->withEmlFiles({path}));
        }
    }
    log_.synchronizeRecordingFile();
}

void RenderEmailFolders::reapFailedMessage(const QString &messagePath, const RenderJob &job)
{
    // The renderer may have failed after the message's PDF was in place (on another message of
    // its batch, or because the message file has gone since): a message whose own PDF is there is
    // archived, and one whose text-based PDF is there needs no other.
    switch (ownPdfs_.find(messagePath, job)) {
    case OwnPdfs::Found::Rendered:
        ++numberDone_;
        return;
    case OwnPdfs::Found::TextBased:
        noteFallback(messagePath, FallbackOutcome::notMade());
        return;
    case OwnPdfs::Found::None:
        noteFallback(messagePath, writeFallbackOnMainThread(messagePath));
        return;
    }
}

void RenderEmailFolders::launchRetries()
{
    while (!retries_.isEmpty()) {
        if (isCancelled()) {
            // The retries not started are dropped: never run, nor given a fallback. What their
            // renderers put in place before they were stopped is archived all the same.
            numberFoundArchived_ += ownPdfs_.findAll(retries_.takeAll()).size();
            return;
        }
        if (runningTaskCount() > maxTasks())
            return; // a later reap starts the rest
        // Half a second after the previous retry; what ends meanwhile is reaped at once, and may
        // leave room or add retries. A cancel meanwhile is seen within a tenth of a second.
        if (const double wait = retries_.secondsUntilNext(); wait > 0) {
            processes_.waitForEnd(std::min(wait, 0.1));
            reapEndedTasks();
            continue;
        }
        launchJobTask(retries_.takeNext());
    }
}

bool RenderEmailFolders::waitForRoom()
{
    while (runningTaskCount() > maxTasks()) {
        if (isCancelled())
            return false;
        processes_.waitForEnd(0.2);
        updateRunningTasks();
    }
    return true;
}

void RenderEmailFolders::noteFallback(const QString &messagePath, const FallbackOutcome &outcome)
{
    if (outcome.kind == FallbackOutcome::Kind::Failed) {
        // No PDF at all: named, counted apart, and never listed as a written file.
        writeToErrorFile(QStringLiteral("Could not make textbased PDF for: %1 into %2: %3")
                             .arg(messagePath, outcome.pdf, outcome.reason));
        ++numberFallbackFailed_;
        return;
    }
    // The PDF written, or the message file when the fallback stopped early.
    const QString p = outcome.kind == FallbackOutcome::Kind::Written ? outcome.pdf : messagePath;
    writeToErrorFile(QStringLiteral("textbased PDF for: %1").arg(p));
    addLineToRecordingFile(p);
    ++numberFailed_;
}

// ---- Text-based fallback ----

QString RenderEmailFolders::lastWrittenPath() const
{
    QMutexLocker lock(&propertiesMutex_);
    return lastFallback_.kind == FallbackOutcome::Kind::Written ? lastFallback_.pdf : QString();
}

FallbackOutcome RenderEmailFolders::writeFallbackOnMainThread(const QString &messagePath)
{
    {
        QMutexLocker lock(&propertiesMutex_);
        lastFallback_ = FallbackOutcome::notMade();
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (destinationGone())
        return FallbackOutcome::failed(QString(), QStringLiteral("the destination folder is gone"));
    if (app && QThread::currentThread() == app->thread()) {
        writeEMLX(messagePath);
    } else if (app) {
        std::shared_ptr<MainThreadCalls> calls;
        {
            QMutexLocker lock(&propertiesMutex_);
            calls = mainThreadCalls_;
        }
        if (calls)
            calls->callAndWait([this, messagePath] { writeEMLX(messagePath); });
        else
            QMetaObject::invokeMethod(app, [this, messagePath] { writeEMLX(messagePath); }, Qt::BlockingQueuedConnection);
    }
    QMutexLocker lock(&propertiesMutex_);
    return lastFallback_;
}

void RenderEmailFolders::writeEMLX(const QString &messagePath)
{
    std::shared_ptr<FallbackPdfWriter> writer;
    {
        QMutexLocker lock(&propertiesMutex_);
        lastFallback_ = FallbackOutcome::notMade();
        writer = fallbackWriter_;
    }
    if (!writer)
        return;
    const FallbackOutcome outcome = writer->writeEMLX(messagePath, destination(), QuillmoorSettings::foldersToExclude());
    QMutexLocker lock(&propertiesMutex_);
    lastFallback_ = outcome;
}
