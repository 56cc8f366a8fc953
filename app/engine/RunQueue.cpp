#include "RunQueue.h"

#include "MainThreadCalls.h"
#include "MoreUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

RunQueue::RunQueue(QObject *parent)
    : QObject(parent)
    , mainThreadCalls_(std::make_shared<MainThreadCalls>())
{
    qRegisterMetaType<RunProgress>();
}

RunQueue::~RunQueue()
{
    cancelAllWait();
    waitForRunQueue(-1);
}

bool RunQueue::waitForRunQueue(int boundMs)
{
    // A cancelled run still drains, and its fallbacks are made on the main thread: serve it
    // meanwhile, so that the wait cannot hold up the run it waits for.
    QCoreApplication *app = QCoreApplication::instance();
    const bool onMainThread = app && QThread::currentThread() == app->thread();
    QElapsedTimer clock;
    clock.start();
    while (opQ_.operationCount() > 0) {
        if (boundMs >= 0 && clock.elapsed() > boundMs)
            return false;
        if (onMainThread)
            mainThreadCalls_->serveFor(50);
        else
            QThread::msleep(50);
    }
    return true;
}

void RunQueue::finishRunsAtQuit()
{
    // Renderers that a termination did not end within this bound are killed; the drain and the
    // summary then take moments.
    constexpr int kTerminatedMs = 10000;
    constexpr int kKilledMs = 20000;
    opQ_.cancelAllOperations();
    if (waitForRunQueue(kTerminatedMs))
        return;
    for (const auto &run : runsInQueue())
        run->killRemainingTasksNow();
    waitForRunQueue(kKilledMs);
}

std::vector<std::shared_ptr<RenderEmailFolders>> RunQueue::runsInQueue()
{
    std::vector<std::shared_ptr<RenderEmailFolders>> left;
    QMutexLocker lock(&registryLock_);
    std::erase_if(registry_, [](const std::weak_ptr<RenderEmailFolders> &w) { return w.expired(); });
    for (const auto &w : registry_)
        if (auto run = w.lock())
            left.push_back(run);
    return left;
}

QString RunQueue::rendererPath() const
{
    return rendererPath_.isEmpty() ? locateRenderer() : rendererPath_;
}

namespace {

// Where the renderer is looked for when no path is set: beside the running program, then in the
// build tree (build/app/quillmoor and build/renderer/vantorel).
QStringList defaultRendererPlaces()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return {dir + QStringLiteral("/vantorel"), QFileInfo(dir + QStringLiteral("/../renderer/vantorel")).absoluteFilePath()};
}

} // namespace

QString RunQueue::locateRenderer()
{
    const QStringList places = defaultRendererPlaces();
    for (const QString &place : places)
        if (QFileInfo(place).isFile())
            return place;
    return places.constFirst();
}

QStringList RunQueue::rendererPlaces() const
{
    return rendererPath_.isEmpty() ? defaultRendererPlaces() : QStringList{rendererPath_};
}

void RunQueue::take(RenderEmailFolders &run)
{
    run.setRendererPath(rendererPath());
    run.setFallbackWriter(fallbackWriter_);
    run.setMainThreadCalls(mainThreadCalls_);
    // Emitted on the run's thread; this object lives on the main thread, so they arrive there
    // queued, in the order sent.
    connect(&run, &RenderEmailFolders::progressFromEmailRendering, this, &RunQueue::progressFromEmailRendering);
    connect(&run, &RenderEmailFolders::progressAmountFromEmailRendering, this, &RunQueue::progressAmountFromEmailRendering);
    connect(&run, &RenderEmailFolders::runEnded, this, &RunQueue::runEnded);
    connect(&run, &RenderEmailFolders::rendererMissing, this, [this] { Q_EMIT rendererMissing(rendererPlaces()); });
}

void RunQueue::addToRunQueue(const std::shared_ptr<RenderEmailFolders> &run)
{
    take(*run);
    {
        QMutexLocker lock(&registryLock_);
        std::erase_if(registry_, [](const std::weak_ptr<RenderEmailFolders> &w) { return w.expired(); });
        registry_.push_back(run);
    }
    opQ_.addOperation(run);
}

void RunQueue::addSingleJobRun(const std::shared_ptr<RenderEmailFolders> &run)
{
    take(*run);
    std::erase_if(singleQueues_, [](const std::unique_ptr<platform::OperationQueue> &q) { return q->operationCount() == 0; });
    singleQueues_.push_back(std::make_unique<platform::OperationQueue>());
    singleQueues_.back()->addOperation(run);
}

std::shared_ptr<RenderEmailFolders> RunQueue::render(const QStringList &folders, const QString &destination,
                                                     bool skipDuplicates)
{
    QString target = destination;
    if (!skipDuplicates && !destination.isEmpty()) {
        target = destination + QStringLiteral("/Exports/") + MoreUtils::dateTimeForEmail(QDateTime::currentDateTimeUtc());
        QDir().mkpath(target);
    }
    cancelAllWait();
    auto run = std::make_shared<RenderEmailFolders>();
    run->setFolders(folders);
    run->setDestination(target);
    run->setSkipDuplicates(skipDuplicates);
    addToRunQueue(run);
    return run;
}

void RunQueue::cancelAllWait()
{
    // Sleeps, serving the runs' calls for the main thread meanwhile (when this is the main thread).
    QCoreApplication *app = QCoreApplication::instance();
    const bool onMainThread = app && QThread::currentThread() == app->thread();
    const auto sleep = [this, onMainThread](double seconds) {
        if (onMainThread)
            mainThreadCalls_->serveFor(int(seconds * 1000));
        else
            QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
    };
    opQ_.cancelAllOperations();
    sleep(0.1);
    for (int i = 0; i < 51 && opQ_.operationCount() > 0; ++i)
        sleep(0.4);
    const std::vector<std::shared_ptr<RenderEmailFolders>> left = runsInQueue();
    if (opQ_.operationCount() > 0)
        for (const auto &run : left)
            run->killRemainingTasks();
}
