#pragma once
// The runs of the application, what the class side of RenderEmailFolders holds: the run queue, on
// which folder, export and mbox runs execute one at a time (opQ()), and a queue of its own for
// every single-job run. The application owns one; it starts the runs of every kind, cancels
// them, tells the renderer and the fallback writer to every run it takes, and forwards every
// run's reports on the main thread through its signals, in the order they were sent.
//
// Lives on the main thread; its members are called there.

#include "ArchiveRuns.h"
#include "RenderEmailFolders.h"
#include "RunProgress.h"

#include "OperationQueue.h"

#include <QMutex>
#include <QObject>

#include <memory>
#include <vector>

class FallbackPdfWriter;
class MainThreadCalls;

class RunQueue : public QObject, public ArchiveRuns
{
    Q_OBJECT
public:
    explicit RunQueue(QObject *parent = nullptr);
    // Cancels every run of the run queue and waits until the queue is empty.
    ~RunQueue() override;

    // The run queue: folder, export and mbox runs, one at a time.
    platform::OperationQueue &opQ() { return opQ_; }
    // Adds a folder, export or mbox run to the run queue.
    void addToRunQueue(const std::shared_ptr<RenderEmailFolders> &run);
    // Starts a single-job run on a queue of its own.
    void addSingleJobRun(const std::shared_ptr<RenderEmailFolders> &run);

    // ---- Starting runs (ArchiveRuns) ----

    // Starts a folder run (skipDuplicates true) or an export run (false, into a new folder
    // "Exports/<date-time prefix of now>" under destination, created at once). Cancels and waits
    // for the runs of the run queue first. destination may be null (no destination set).
    std::shared_ptr<RenderEmailFolders> render(const QStringList &folders, const QString &destination,
                                               bool skipDuplicates) override;
    // Cancels every run of the run queue, waits for them (0.1 s, then up to 51 x 0.4 s), then
    // terminates the processes of the runs still there. Single-job runs are not touched. Called
    // on the main thread, it returns only after the wait, but the thread goes on with its events
    // meanwhile: windows paint, assistive technology is answered, and the fallback PDFs the
    // cancelled runs ask of the main thread are made, so that a run that waits for one does not
    // hold the wait up to its bound. Whoever calls it there keeps what those events do from
    // starting or stopping runs, and from waiting again, until it returns.
    void cancelAllWait() override;
    int runQueueCount() const override { return opQ_.operationCount(); }
    // Before the process ends, after cancelAllWait(): a run still in the run queue then drains
    // its terminated renderers and writes its summary, saying that it was stopped. Waits for
    // that, the main thread going on with its events meanwhile as in cancelAllWait() (fallback
    // PDFs are made there); renderers still running after a few seconds are killed, and after a
    // longer bound the wait gives up.
    void finishRunsAtQuit() override;
    // Opened or dropped files: the single-job run of the message files, or null when there are
    // none; queues one mbox run per mbox file.
    std::shared_ptr<RenderEmailFolders> renderSeveralEmailsNow(const OpenedFiles &request) override;
    // Splits an mbox file under destinationFolder/000_eml_files and queues an mbox run over the
    // split folder. An mbox split there before goes into its earlier folder again, and its run
    // skips the messages already archived. foldersToExclude is not used.
    void renderMbox(const QString &mboxPath, const QStringList &foldersToExclude, const QString &destinationFolder,
                    bool useDestinationAsIs);

    // The vantorel executable the runs start: the one set here (tests, other layouts), else
    // "vantorel" beside the running program, else in the build tree's renderer folder beside it.
    void setRendererPath(const QString &path) { rendererPath_ = path; }
    QString rendererPath() const;
    static QString locateRenderer();
    // Where the renderer is looked for, in order: the path set here, or the places above.
    QStringList rendererPlaces() const;

    // Who makes the text-based fallback PDFs of the runs; none: no fallback PDF is made.
    void setFallbackWriter(std::shared_ptr<FallbackPdfWriter> writer) { fallbackWriter_ = std::move(writer); }

Q_SIGNALS:
    // A run's status text, progress, and end (see RenderEmailFolders).
    void progressFromEmailRendering(const QString &text);
    void progressAmountFromEmailRendering(const RunProgress &amounts);
    void runEnded();
    // A run found no renderer; `places`: where it was looked for.
    void rendererMissing(const QStringList &places);

private:
    void take(RenderEmailFolders &run);
    // The runs added to the run queue and not yet finished.
    std::vector<std::shared_ptr<RenderEmailFolders>> runsInQueue();
    // What the main thread does while it waits for the runs: it goes on with all its events, or
    // (while this object goes away) makes only the calls the runs hand to it.
    enum class Meanwhile { RunEvents, ServeCalls };
    // Lets ms milliseconds pass; on the main thread doing what `meanwhile` says.
    void pass(int ms, Meanwhile meanwhile);
    void cancelAndWait(Meanwhile meanwhile);
    // Waits until the run queue is empty; false when boundMs (negative: none) passed first.
    bool waitForRunQueue(int boundMs, Meanwhile meanwhile);

    platform::OperationQueue opQ_;
    // The runs added to the run queue and not yet finished, for cancelAllWait().
    QMutex registryLock_;
    std::vector<std::weak_ptr<RenderEmailFolders>> registry_;
    // The queues of single-job runs, one each.
    std::vector<std::unique_ptr<platform::OperationQueue>> singleQueues_;
    QString rendererPath_;
    std::shared_ptr<FallbackPdfWriter> fallbackWriter_;
    // The runs' fallbacks, made on the main thread also while cancelAllWait waits.
    std::shared_ptr<MainThreadCalls> mainThreadCalls_;
};
