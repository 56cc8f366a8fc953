#include "RenderAppDelegate.h"

#include "FileList.h"
#include "FileListWriter.h"
#include "MoreUtils.h"
#include "Platform.h"
#include "ReferenceDate.h"
#include "RenderCache.h"
#include "RenderLimits.h"
#include "RenderToPDF.h"
#include "SystemLog.h"
#include "UserDefaults.h"
#include "UserFolders.h"
#include "WebView.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

RenderAppDelegate::RenderAppDelegate(const QVariantMap &job, QObject *parent)
    : QObject(parent), job_(job), renderJob_(std::make_shared<const RenderJob>(jobFromDictionary(job)))
{
    pendingOperations = [] { return RenderToPDF::operationCount(); };
    failedOperations = [] { return RenderToPDF::failedCount(); };
    exitProcess = [](int status) {
        std::fflush(nullptr);
        // At once: the worker may be inside an operation, and nothing of the process is to be
        // torn down under it.
        ::_exit(status);
    };
    tick_.setInterval(500);
    connect(&tick_, &QTimer::timeout, this, &RenderAppDelegate::areWeDone);
}

double RenderAppDelegate::secondsSinceReferenceDate()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - double(platform::kReferenceDateUnixSeconds);
}

bool RenderAppDelegate::jobBool(const QVariant &value, bool whenMissing)
{
    return RenderJob::jobBool(value, whenMissing);
}

RenderJob RenderAppDelegate::jobFromDictionary(const QVariantMap &job)
{
    const platform::UserDefaults &settings = platform::UserDefaults::standardUserDefaults();
    RenderJob::ProgramSettings own;
    own.makeWindowsFriendlyFilenames = settings.boolForKey(QStringLiteral("MakeWindowsFriendlyFilenames"));
    // Any stored value of the setting counts, a stored false too.
    own.dontAddTinyHeaders = settings.objectForKey(QStringLiteral("DontAddTinyHeaders")).isValid();
    return RenderJob::fromDictionary(job, own);
}

double RenderAppDelegate::timeBudget(const QVariantMap &job)
{
    return RenderLimits::current().timeBudget(RenderJob::fromDictionary(job));
}

void RenderAppDelegate::applicationDidFinishLaunching()
{
    launchTime_ = clock();

    // No cache survives from one message to the next.
    platform::WebView::configureURLCache(platform::userCacheFolder()
                                         + QLatin1Char('/') + QLatin1String(platform::kCacheDomain)
                                         + QStringLiteral("/rendercache"));

    // Work folders of runs that were cut off would stay forever.
    RenderCache::removeAbandonedWorkFolders();

    const RenderJob &job = *renderJob_;
    if (!job.destinationFolder.isEmpty()) {
        QDir().mkpath(job.destinationFolder);
        FileList::setFileListHandle(platform::fileHandleForLoggingAtPath(
            job.destinationFolder + QStringLiteral("/Quillmoor File List.txt"), 0));
    }
    // The destination made here is the one the job writes into: should it be deleted while the
    // job runs, nothing of it is made again.
    const auto destination = std::make_shared<const platform::HeldFolder>(job.destinationFolder);

    for (const QString &path : job.emlFiles)
        operations_.push_back(RenderToPDF::render(path, renderJob_, destination));

    tick_.start();
}

void RenderAppDelegate::areWeDone()
{
    if (pendingOperations() == 0) {
        // A message that could not be rendered (its error line names it) makes the run fail,
        // so that its messages are tried again.
        exitStatus_ = failedOperations() > 0 ? kStatusNotAllRendered : kStatusDone;
        terminate();
        return;
    }
    const double elapsed = clock() - launchTime_;
    if (elapsed > RenderLimits::current().timeBudget(*renderJob_)) {
        exitStatus_ = kStatusOutOfTime;
        platform::systemLog(QStringLiteral("Unable to render %1 files, terminating. last one is: %2...")
                                .arg(QString::number(renderJob_->emlEntryCount), renderJob_->lastEmlEntry));
        giveUpMessagesNotDone();
        terminate();
    }
}

void RenderAppDelegate::giveUpMessagesNotDone()
{
    for (const std::weak_ptr<RenderToPDF> &queued : operations_) {
        if (const std::shared_ptr<RenderToPDF> op = queued.lock()) {
            op->cancel();
            op->giveUp(QStringLiteral("its job ran out of time"));
        }
    }
}

void RenderAppDelegate::terminate()
{
    tick_.stop();
    applicationWillTerminate();
}

void RenderAppDelegate::applicationWillTerminate()
{
    if (const auto handle = FileList::fileListHandle()) {
        handle->synchronize();
        handle->close();
        FileList::setFileListHandle(nullptr);
    }
    exitProcess(exitStatus_);
}
