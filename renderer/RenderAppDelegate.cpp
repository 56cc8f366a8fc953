#include "RenderAppDelegate.h"

#include "UserDefaults.h"

#include "MoreUtils.h"
#include "RenderToPDF.h"
#include "SystemLog.h"
#include "Platform.h"
#include "UserFolders.h"
#include "WebView.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

namespace {

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr qint64 kReferenceDateUnixSeconds = 978307200;

QVariantList listEntry(const QVariantMap &job, const QString &key)
{
    const QVariant v = job.value(key);
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    if (v.typeId() == QMetaType::QStringList) {
        QVariantList list;
        for (const QString &s : v.toStringList())
            list.append(s);
        return list;
    }
    return {};
}

QStringList stringsOf(const QVariantList &list)
{
    QStringList strings;
    for (const QVariant &v : list)
        if (v.typeId() == QMetaType::QString)
            strings.append(v.toString());
    return strings;
}

} // namespace

RenderAppDelegate::RenderAppDelegate(const QVariantMap &job, QObject *parent)
    : QObject(parent), job_(job)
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
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - double(kReferenceDateUnixSeconds);
}

bool RenderAppDelegate::jobBool(const QVariant &value, bool whenMissing)
{
    return value.isValid() ? platform::truthValue(value) : whenMissing;
}

double RenderAppDelegate::timeBudget(const QVariantMap &job)
{
    const double emlCount = double(listEntry(job, QStringLiteral("emlFiles")).size());
    const double mboxCount = double(listEntry(job, QStringLiteral("mboxFiles")).size());
    return 20.0 + 30.0 * emlCount + 100000.0 * mboxCount;
}

void RenderAppDelegate::applicationDidFinishLaunching()
{
    launchTime_ = clock();

    // No cache survives from one message to the next.
    platform::WebView::configureURLCache(platform::userCacheFolder()
                                         + QLatin1Char('/') + QLatin1String(platform::kCacheDomain)
                                         + QStringLiteral("/rendercache"));

    // Work folders of runs that were cut off would stay forever.
    RenderToPDF::removeAbandonedWorkFolders();

    const QStringList foldersToExclude = stringsOf(listEntry(job_, QStringLiteral("foldersToExclude")));
    const QString destinationFolder = job_.value(QStringLiteral("destinationFolder")).toString();

    if (jobBool(job_.value(QStringLiteral("MakeWindowsFriendlyFilenames")), false))
        MoreUtils::setWindowsFriendlyFilenames(true);
    if (jobBool(job_.value(QStringLiteral("DontAddTinyHeaders")), false))
        RenderToPDF::setNoTinyHeadersFlag(true);

    if (!destinationFolder.isEmpty()) {
        QDir().mkpath(destinationFolder);
        RenderToPDF::setFileListHandle(MoreUtils::fileHandleForLoggingAtPath(
            destinationFolder + QStringLiteral("/Quillmoor File List.txt"), 0));
    }

    const bool useDestinationAsIs = jobBool(job_.value(QStringLiteral("useDestinationAsIs")), false);
    const bool useDestinationAsIsYearMonth = jobBool(job_.value(QStringLiteral("useDestinationAsIsYearMonth")), false);
    const bool skipDuplicates = jobBool(job_.value(QStringLiteral("skipDuplicates")), true);

    for (const QVariant &entry : listEntry(job_, QStringLiteral("emlFiles"))) {
        if (entry.typeId() != QMetaType::QString)
            continue;
        RenderToPDF::render(entry.toString(), foldersToExclude, destinationFolder, useDestinationAsIs,
                            useDestinationAsIsYearMonth, skipDuplicates);
    }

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
    if (elapsed > timeBudget(job_)) {
        exitStatus_ = kStatusOutOfTime;
        const QVariantList emlFiles = listEntry(job_, QStringLiteral("emlFiles"));
        const QString last = emlFiles.isEmpty() ? QString() : emlFiles.last().toString();
        platform::systemLog(QStringLiteral("Unable to render %1 files, terminating. last one is: %2...")
                                .arg(QString::number(emlFiles.size()), last));
        terminate();
    }
}

void RenderAppDelegate::terminate()
{
    tick_.stop();
    applicationWillTerminate();
}

void RenderAppDelegate::applicationWillTerminate()
{
    if (const auto handle = RenderToPDF::fileListHandle()) {
        handle->synchronize();
        handle->close();
        RenderToPDF::setFileListHandle(nullptr);
    }
    exitProcess(exitStatus_);
}
