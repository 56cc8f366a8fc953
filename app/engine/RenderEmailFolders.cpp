// The archiving run: properties, the run itself with its count and walk, and the progress
// reports.

#include "RenderEmailFolders.h"

#include "Coding.h"
#include "MessageWalk.h"
#include "PathText.h"
#include "PropertyList.h"
#include "QuillmoorSettings.h"
#include "UserDefaults.h"

#include <QFileInfo>
#include <QThread>

RenderEmailFolders::RenderEmailFolders() = default;
RenderEmailFolders::~RenderEmailFolders() = default;

// An empty binary property list is taken as a failed serialisation.
std::optional<QString> RenderEmailFolders::base64FromDictionary(const QVariantMap &job)
{
    const QByteArray plist = platform::plistToBinary(job);
    if (plist.isEmpty())
        return std::nullopt;
    return base64EncodedString(plist);
}

// ---- Properties ----

QStringList RenderEmailFolders::folders() const { QMutexLocker l(&propertiesMutex_); return folders_; }
// Each accessor holds propertiesMutex_ for the whole read or write, so a setter on the main thread
// cannot race the run's thread. Getters return copies.
void RenderEmailFolders::setFolders(const QStringList &v) { QMutexLocker l(&propertiesMutex_); folders_ = v; }
QString RenderEmailFolders::destination() const { QMutexLocker l(&propertiesMutex_); return destination_; }
void RenderEmailFolders::setDestination(const QString &v) { QMutexLocker l(&propertiesMutex_); destination_ = v; }
std::optional<RenderJob> RenderEmailFolders::singleJobDict() const { QMutexLocker l(&propertiesMutex_); return singleJob_; }
void RenderEmailFolders::setSingleJobDict(const RenderJob &v) { QMutexLocker l(&propertiesMutex_); singleJob_ = v; }
bool RenderEmailFolders::useDestinationAsIs() const { QMutexLocker l(&propertiesMutex_); return useDestinationAsIs_; }
void RenderEmailFolders::setUseDestinationAsIs(bool v) { QMutexLocker l(&propertiesMutex_); useDestinationAsIs_ = v; }
bool RenderEmailFolders::useDestinationAsIsYearMonth() const { QMutexLocker l(&propertiesMutex_); return useDestinationAsIsYearMonth_; }
void RenderEmailFolders::setUseDestinationAsIsYearMonth(bool v) { QMutexLocker l(&propertiesMutex_); useDestinationAsIsYearMonth_ = v; }
bool RenderEmailFolders::skipDuplicates() const { QMutexLocker l(&propertiesMutex_); return skipDuplicates_; }
void RenderEmailFolders::setSkipDuplicates(bool v) { QMutexLocker l(&propertiesMutex_); skipDuplicates_ = v; }
QString RenderEmailFolders::rendererPath() const { QMutexLocker l(&propertiesMutex_); return rendererPath_; }
void RenderEmailFolders::setRendererPath(const QString &v) { QMutexLocker l(&propertiesMutex_); rendererPath_ = v; }
void RenderEmailFolders::setFallbackWriter(std::shared_ptr<FallbackPdfWriter> w) { QMutexLocker l(&propertiesMutex_); fallbackWriter_ = std::move(w); }
void RenderEmailFolders::setMainThreadCalls(std::shared_ptr<MainThreadCalls> c) { QMutexLocker l(&propertiesMutex_); mainThreadCalls_ = std::move(c); }
void RenderEmailFolders::setMaxTasksOverride(int32_t v) { QMutexLocker l(&propertiesMutex_); maxTasksOverride_ = v; }

// ---- The run ----

void RenderEmailFolders::sleepSeconds(double seconds)
{
    // Seconds are turned into microseconds, so 2.0 waits 2,000,000 µs.
    QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
}

void RenderEmailFolders::main()
{
    // A run cancelled before it starts does nothing, not even emit runEnded.
    if (isCancelled())
        return;
    if (singleJobDict())
        runSingleJob();
    else
        runFolders();
}

void RenderEmailFolders::runSingleJob()
{
    // The job is copied once, so a later setSingleJobDict() cannot change what this run renders.
    const RenderJob job = *singleJobDict();
    launchJobTask(job);
    if (isCancelled())
        return; // the renderer is missing
    sleepSeconds(2.0);
    // The status names the last message file by its base name, so "/x/123.emlx" gives "123".
    const QString name = job.emlFiles.isEmpty() ? QString() : QFileInfo(job.emlFiles.last()).completeBaseName();
    const QString dest = PathText::abbreviatingWithTildeInPath(job.destinationFolder);
    reportProgress(QStringLiteral("'%1' rendered to: '%2'").arg(name, dest));
    // The process is not followed further; it is only waited for when it ends, so that it does
    // not stay behind as a zombie.
    processes_.waitForAll();
}

void RenderEmailFolders::runFolders()
{
    const QStringList sources = folders();
    const QString dest = destination();
    if (dest.isEmpty()) {
        // Started while no destination is set (the destination chooser is open then): there is
        // no folder for the log file, the file list or the PDFs, so nothing is archived.
        reportProgress(QStringLiteral("No destination folder: nothing archived"));
        Q_EMIT runEnded();
        return;
    }
    // A run that did not get the destination has nothing to release and writes no log.
    if (!claimDestination(dest)) {
        Q_EMIT runEnded();
        return;
    }
    // The log files are opened only after the destination is claimed, so a run never writes into
    // another run's log.
    log_.setupErrorFile(dest);
    log_.setupRecordingFile(dest);
    reportProgress(QStringLiteral("Starting email archive creation"));
    reportProgress(QStringLiteral("Source Folders: %1").arg(sources.join(QStringLiteral(", "))));
    reportProgress(QStringLiteral("Destination Folder: %1").arg(dest));

    // The whole count runs before the walk, so the progress reports carry a total while the jobs
    // are made.
    countEmailsToArchive(sources);
    walkEmailsToArchive(sources);

    // Draining runs for at most 2000 rounds of up to a second each. Whatever still runs after that
    // is terminated below, after the summary.
    if (runningTaskCount() > 0 || hasWaitingRetries()) {
        for (int i = 0; i < 2000; ++i) {
            updateRunningTasks();
            if (runningTaskCount() == 0 && !hasWaitingRetries())
                break;
            processes_.waitForEnd(1.0);
        }
    }

    writeSummary(dest);
    Q_EMIT runEnded();
    reportProgressAmount(createProgressAmountDict(true));
    // Written at the end of every run that got its destination, whether or not it was cancelled.
    QuillmoorSettings::defaults().setObject(qint64(2), QStringLiteral("archiveFormatVersion"));
    killRemainingTasks();
    processes_.reapLeft();
    place_.release();
}

void RenderEmailFolders::countEmailsToArchive(const QStringList &sources)
{
    // A cancel between folders leaves the remaining folders uncounted.
    for (const QString &folder : sources) {
        if (isCancelled())
            return;
        countEmailsIn(folder);
    }
}

void RenderEmailFolders::countEmailsIn(const QString &folder)
{
    // The amount is reported every 1000 messages and once at the end. With 2500 messages, reports
    // go out at 1000, 2000 and then 2500.
    const bool finished = MessageWalk::count(folder, [this] { return !isCancelled(); }, [this] {
        if (++numberToDo_ % 1000 == 0)
            reportProgressAmount(createProgressAmountDict(false));
    });
    if (finished && !isCancelled())
        reportProgressAmount(createProgressAmountDict(false));
}

void RenderEmailFolders::walkEmailsToArchive(const QStringList &sources)
{
    for (const QString &folder : sources)
        walkUnArchivedEmailsIn(folder);
}

void RenderEmailFolders::walkUnArchivedEmailsIn(const QString &folder)
{
    std::optional<RenderJob> job;
    const auto goOn = [this] { return !isCancelled(); };
    // Each folder starts a fresh job, so no job spans two folders. numberScanned_ counts every
    // entry met, including those left out. The amount is reported every 50 entries and a status
    // line every 1000. Returning false stops the walk.
    const bool finished = MessageWalk::walk(folder, goOn, [&](const std::string &path, unsigned char type) {
        const int64_t scanned = ++numberScanned_;
        if (scanned % 1000 == 0)
            reportProgress(QStringLiteral("%1 files scanned, %2 files handled").arg(scanned).arg(numberDone()));
        if (scanned % 50 == 0)
            reportProgressAmount(createProgressAmountDict(false));
        const std::optional<QString> text = MessageWalk::utf8Path(path);
        // The type is tested before the name, so a non-file whose name is not UTF-8 is reported as
        // not a file, under its escaped name.
        if (const std::optional<QString> what = MessageWalk::notAFile(type)) {
            // A folder, link, FIFO ... named like a message: left out, and said so.
            writeToErrorFile(QStringLiteral("Not archived, it is %1: %2").arg(*what, text.value_or(MessageWalk::escapedPath(path))));
            return true;
        }
        if (!text) {
            // A name that is no UTF-8 text cannot travel in a job: name it and go on.
            writeToErrorFile(QStringLiteral("Not archived, its file name is not UTF-8: %1").arg(MessageWalk::escapedPath(path)));
            return true;
        }
        if (!job)
            job = newJob();
        job->emlFiles << *text;
        // Full jobs go out during the walk, and the rest after it: 250 messages make two jobs of
        // 100 during the walk and one of 50 at its end.
        if (job->emlFiles.size() >= kJobSize) {
            // Retries may have taken the room the last wait left.
            if (!waitForRoom())
                return false;
            launchJobTask(*job);
            job.reset();
            if (!waitForRoom())
                return false;
            // Reaping right after the launch lets retries and counts move on while the walk goes
            // on.
            updateRunningTasks();
        }
        return true;
    });
    if (!finished)
        return; // cancelled: the job being filled is dropped
    if (job && !job->emlFiles.isEmpty()) {
        if (!waitForRoom())
            return;
        launchJobTask(*job);
    }
    reportProgress(QStringLiteral("%1 files scanned, %2 files handled").arg(numberScanned()).arg(numberDone()));
    reportProgressAmount(createProgressAmountDict(false));
}

// ---- Progress ----

void RenderEmailFolders::reportProgress(const QString &text)
{
    Q_EMIT progressFromEmailRendering(text);
}

void RenderEmailFolders::reportProgressAmount(const RunProgress &amounts)
{
    Q_EMIT progressAmountFromEmailRendering(amounts);
}

RunProgress RenderEmailFolders::createProgressAmountDict(bool final) const
{
    // final is true only in the report sent at the end of runFolders().
    return RunProgress{numberToDo(), numberScanned(), final};
}
