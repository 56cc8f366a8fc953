#include "RunQueue.h"

#include "MainThreadCalls.h"
#include "MoreUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>

RunQueue::RunQueue(QObject *parent)
    : QObject(parent)
    , mainThreadCalls_(std::make_shared<MainThreadCalls>())
{
    qRegisterMetaType<RunProgress>();
}

RunQueue::~RunQueue()
{
    // The objects that follow the runs may be gone by now: the wait only makes the calls the runs
    // hand to the main thread.
    cancelAndWait(Meanwhile::ServeCalls);
    waitForRunQueue(-1, Meanwhile::ServeCalls);
}

void RunQueue::pass(int ms, Meanwhile meanwhile)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        QThread::msleep(static_cast<unsigned long>(ms));
        return;
    }
    if (meanwhile == Meanwhile::ServeCalls) {
        mainThreadCalls_->serveFor(ms);
        return;
    }
    // The main thread goes on with its events, among them the calls the runs hand to it; a timer
    // ends each round of waiting for them at the deadline at the latest.
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (qint64 left = deadline.remainingTime(); left > 0; left = deadline.remainingTime()) {
        wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

bool RunQueue::waitForRunQueue(int boundMs, Meanwhile meanwhile)
{
    // A cancelled run still drains, and its fallbacks are made on the main thread: serve it
    // meanwhile, so that the wait cannot hold up the run it waits for.
    QElapsedTimer clock;
    clock.start();
    while (opQ_.operationCount() > 0) {
        if (boundMs >= 0 && clock.elapsed() > boundMs)
            return false;
        pass(50, meanwhile);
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
    if (waitForRunQueue(kTerminatedMs, Meanwhile::RunEvents))
        return;
    for (const auto &run : runsInQueue())
        run->killRemainingTasksNow();
    waitForRunQueue(kKilledMs, Meanwhile::RunEvents);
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
    cancelAndWait(Meanwhile::RunEvents);
}

void RunQueue::cancelAndWait(Meanwhile meanwhile)
{
    opQ_.cancelAllOperations();
    pass(100, meanwhile);
    for (int i = 0; i < 51 && opQ_.operationCount() > 0; ++i)
        pass(400, meanwhile);
    const std::vector<std::shared_ptr<RenderEmailFolders>> left = runsInQueue();
    if (opQ_.operationCount() > 0)
        for (const auto &run : left)
            run->killRemainingTasks();
}
