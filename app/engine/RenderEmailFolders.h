#pragma once
// An archiving run: one background operation that turns message files into archived PDFs by way
// of vantorel processes. Four kinds:
//   folder run     the source folders into the archive root, existing PDFs left alone;
//   export run     the source folders into a new dated folder under "Exports", all written again;
//   mbox run       the messages split out of one mbox file, into a chosen destination;
//   single-job run message files the user opened or dropped, rendered as one job.
// Folder, export and mbox runs execute one at a time on the run queue of a RunQueue, which also
// starts them; each single-job run gets a queue of its own.
//
// A run counts the message files of its folders and walks them (MessageWalk), hands every 100
// paths as one job to a new vantorel process (RendererProcesses), keeps the number of processes
// in step with the processors, reaps ended processes (a failed job is re-run message by message;
// a failed one-message job counts as archived when the message's own PDF is in the archive, and
// gets the text-based fallback PDF, made on the main thread, when not), drains,
// writes its summary into its log (RunLog), and reports its progress all along through its
// signals, which reach the main thread queued, in the order sent.

#include "FallbackPdfWriter.h"
#include "OwnPdfs.h"
#include "RenderJob.h"
#include "RendererProcesses.h"
#include "RetryQueue.h"
#include "RunDestination.h"
#include "RunLog.h"
#include "RunProgress.h"

#include "OperationQueue.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class MainThreadCalls;

// The processors this process may use (its affinity, within its control group's CPU quota),
// counted once; at least 1.
int32_t numberOfProcessors();

// Items opened with the program or dropped on its window, with the folder chosen for them.
struct OpenedFiles
{
    QStringList filenames;
    QString destination;
};

class RenderEmailFolders : public QObject,
                           public platform::Operation,
                           public std::enable_shared_from_this<RenderEmailFolders>
{
    Q_OBJECT
public:
    static constexpr int kJobSize = 100;

    RenderEmailFolders();
    ~RenderEmailFolders() override;

    // The job argument: the job as a binary property list, base64. None when it cannot be
    // serialised.
    static std::optional<QString> base64FromDictionary(const QVariantMap &job);

    // ---- Properties (safe from any thread) ----

    QStringList folders() const;
    void setFolders(const QStringList &folders);
    QString destination() const;
    void setDestination(const QString &destination);
    // The one job of a single-job run; none for the other kinds.
    std::optional<RenderJob> singleJobDict() const;
    void setSingleJobDict(const RenderJob &job);
    bool useDestinationAsIs() const;
    void setUseDestinationAsIs(bool on);
    bool useDestinationAsIsYearMonth() const;
    void setUseDestinationAsIsYearMonth(bool on);
    bool skipDuplicates() const;
    void setSkipDuplicates(bool on);
    // The renderer this run starts.
    QString rendererPath() const;
    void setRendererPath(const QString &path);
    // Who makes the text-based fallback PDFs; none: no fallback PDF is made.
    void setFallbackWriter(std::shared_ptr<FallbackPdfWriter> writer);
    // How the fallback is handed to the main thread; none: through its event loop alone.
    void setMainThreadCalls(std::shared_ptr<MainThreadCalls> calls);
    // The number of processes the walk lets run; 0: numberOfProcessors().
    void setMaxTasksOverride(int32_t maxTasks);

    // Counters (written by the run's thread).
    int64_t numberDone() const { return numberDone_.load(); }
    int64_t numberScanned() const { return numberScanned_.load(); }
    int64_t numberToDo() const { return numberToDo_.load(); }
    int64_t numberFailed() const { return numberFailed_.load(); }
    // One-message jobs whose fallback PDF could not be made either (not in numberFailed).
    int64_t numberFallbackFailed() const { return numberFallbackFailed_.load(); }
    // Messages of failed jobs whose retries a cancel dropped, whose own PDF (or text-based PDF)
    // was in the archive all the same: archived, though not in numberDone.
    int64_t numberFoundArchived() const { return numberFoundArchived_.load(); }

    // ---- The run (on the run's thread) ----

    void main() override;

    void countEmailsToArchive(const QStringList &folders);
    void countEmailsIn(const QString &folder);
    void walkEmailsToArchive(const QStringList &folders);
    void walkUnArchivedEmailsIn(const QString &folder);

    void writeToErrorFile(const QString &line) { log_.writeToErrorFile(line); }
    void addLineToRecordingFile(const QString &line) { log_.addLineToRecordingFile(line); }

    void reportProgress(const QString &text);
    void reportProgressAmount(const RunProgress &amounts);
    RunProgress createProgressAmountDict(bool final) const;

    // ---- Renderer processes ----

    int32_t maxTasks() const;
    // A new job of this run (folder, export and mbox runs) with no message files yet.
    RenderJob newJob() const;
    // Starts one vantorel process for the job; does not wait.
    void launchJobTask(const RenderJob &job);
    // Reaps the ended processes (counts, queues retries, makes fallbacks), then starts the
    // retries whose turn has come while the run has room for them.
    void updateRunningTasks();
    // Reaps until the run has room for one more process (at most maxTasks() + 1 in all); false
    // when the run was cancelled meanwhile.
    bool waitForRoom();
    // Sends SIGTERM to every process of the run still running. Any thread.
    void killRemainingTasks() { processes_.terminateAll(); }
    // Sends SIGKILL to every process of the run still running (those that outlive a
    // termination). Any thread.
    void killRemainingTasksNow() { processes_.killAll(); }
    // Processes started and not yet reaped.
    int runningTaskCount() const { return processes_.count(); }
    // Whether retries are waiting for their turn.
    bool hasWaitingRetries() const { return !retries_.isEmpty(); }

    // ---- Text-based fallback (main thread) ----

    // Makes the text-based fallback PDF of one message file at its archived path under
    // destination(); keeps the outcome, and in lastWrittenPath() the PDF written.
    void writeEMLX(const QString &messagePath);
    // The PDF this run's last fallback wrote; empty when it wrote none.
    QString lastWrittenPath() const;

Q_SIGNALS:
    // A status text for the status line ("Starting email archive creation", ...).
    void progressFromEmailRendering(const QString &text);
    // How far the run has come.
    void progressAmountFromEmailRendering(const RunProgress &amounts);
    // The run has ended (after its summary): the start/stop button follows the queue.
    void runEnded();
    // The renderer was not found at `path`: the run started nothing and stopped itself.
    void rendererMissing(const QString &path);

private:
    void runSingleJob();
    void runFolders();
    // Takes the destination for this run; false (with a status text and a system-log line) when
    // another run holds it.
    bool claimDestination(const QString &dest);
    // Whether the destination has gone during the run. The first time it is seen gone, the run
    // stops: nothing more is started, its renderers are terminated, and the status line and the
    // system log say so.
    bool destinationGone();
    // The end of the run: the summary on the status line and in the log, or in the system log
    // when the log cannot take it, and what the user must know about the log.
    void writeSummary(const QString &dest);
    FallbackOutcome writeFallbackOnMainThread(const QString &messagePath);
    void reapEndedTasks();
    // A one-message job that failed: its message is archived, or gets the text-based fallback.
    void reapFailedMessage(const QString &messagePath, const RenderJob &job);
    void launchRetries();
    // The log-file line, file-list line and count of one message's fallback.
    void noteFallback(const QString &messagePath, const FallbackOutcome &outcome);
    static void sleepSeconds(double seconds);

    mutable QMutex propertiesMutex_;
    QStringList folders_;
    QString destination_;
    std::optional<RenderJob> singleJob_;
    QString rendererPath_;
    std::shared_ptr<FallbackPdfWriter> fallbackWriter_;
    std::shared_ptr<MainThreadCalls> mainThreadCalls_;
    FallbackOutcome lastFallback_;
    bool useDestinationAsIs_ = false;
    bool useDestinationAsIsYearMonth_ = false;
    bool skipDuplicates_ = false;
    int32_t maxTasksOverride_ = 0;

    std::atomic<int64_t> numberDone_{0};
    std::atomic<int64_t> numberScanned_{0};
    std::atomic<int64_t> numberToDo_{0};
    std::atomic<int64_t> numberFailed_{0};
    std::atomic<int64_t> numberFallbackFailed_{0};
    std::atomic<int64_t> numberFoundArchived_{0};

    RendererProcesses processes_;
    RetryQueue retries_;
    // The PDFs of the archive by the message files they record (the run's thread).
    OwnPdfs ownPdfs_;
    RunLog log_;
    RunDestination place_;
    std::atomic<bool> destinationGone_{false};
};
