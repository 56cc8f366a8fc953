// The run's renderer processes: jobs, launch, reaping with retry and the text-based fallback,
// termination.

#include "RenderEmailFolders.h"

#include "FallbackPdfWriter.h"
#include "MainThreadCalls.h"
#include "QuillmoorSettings.h"
#include "SystemLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

int32_t numberOfProcessors()
{
    static const int32_t count = [] {
        const long n = ::sysconf(_SC_NPROCESSORS_CONF);
        return n <= 0 ? int32_t(1) : int32_t(std::min<long>(n, INT32_MAX));
    }();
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
    std::vector<RenderJob> retries;
    for (const RendererProcesses::Ended &ended : processes_.takeEnded()) {
        const QStringList &files = ended.job->emlFiles;
        const int64_t n = files.size();
        if (ended.succeeded()) {
            numberDone_ += n;
        } else if (n == 1) {
            writeFallbackOnMainThread(files.first());
            QString p = lastWrittenPath();
            if (p.isEmpty())
                p = files.first();
            writeToErrorFile(QStringLiteral("textbased PDF for: %1").arg(p));
            addLineToRecordingFile(p);
            ++numberFailed_;
        } else {
            for (const QString &path : files)
                retries.push_back(ended.job->withEmlFiles({path}));
        }
    }
    log_.synchronizeRecordingFile();

    for (const RenderJob &retry : retries) {
        if (isCancelled())
            break;
        launchJobTask(retry);
        // Half a second apart; a cancel meanwhile stops the next one at once.
        for (int i = 0; i < 5 && !isCancelled(); ++i)
            sleepSeconds(0.1);
    }
}

// ---- Text-based fallback ----

QString RenderEmailFolders::lastWrittenPath() const
{
    QMutexLocker lock(&propertiesMutex_);
    return lastWrittenPath_;
}

void RenderEmailFolders::writeFallbackOnMainThread(const QString &messagePath)
{
    {
        QMutexLocker lock(&propertiesMutex_);
        lastWrittenPath_.clear();
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        writeEMLX(messagePath);
        return;
    }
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

void RenderEmailFolders::writeEMLX(const QString &messagePath)
{
    std::shared_ptr<FallbackPdfWriter> writer;
    {
        QMutexLocker lock(&propertiesMutex_);
        lastWrittenPath_.clear();
        writer = fallbackWriter_;
    }
    if (!writer)
        return;
    const QString written = writer->writeEMLX(messagePath, destination(), QuillmoorSettings::foldersToExclude());
    QMutexLocker lock(&propertiesMutex_);
    lastWrittenPath_ = written;
}
