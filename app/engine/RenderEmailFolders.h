#pragma once
// An archiving run: one background operation that turns message files into archived PDFs by way
// of vantorel processes. Four kinds:
//   folder run     the source folders into the archive root, existing PDFs left alone;
//   export run     the source folders into a new dated folder under "Exports", all written again;
//   mbox run       the messages split out of one mbox file, into a chosen destination;
//   single-job run message files the user opened or dropped, rendered as one job.
// Folder, export and mbox runs execute one at a time on the process-wide run queue (opQ());
// each single-job run gets a queue of its own.
//
// A run counts the message files of its folders, walks them, hands every 100 paths as one job
// to a new vantorel process, keeps the number of processes in step with the processors, reaps
// ended processes (a failed job is re-run message by message; a failed one-message job gets the
// text-based fallback PDF, made on the main thread), drains, writes its summary, and reports its
// progress to the process's RunProgressSink on the main thread all along.

#include "MoreUtils.h"
#include "OperationQueue.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class RunProgressSink;

// The processor count of the machine (configured processors), computed once; 0 or less is 1.
int32_t numberOfProcessors();

class RenderEmailFolders : public platform::Operation,
                           public std::enable_shared_from_this<RenderEmailFolders>
{
public:
    static constexpr int kJobSize = 100;
    static constexpr const char *kLogFileName = "Quillmoor Log.txt";
    static constexpr const char *kFileListName = "Quillmoor File List.txt";

    RenderEmailFolders();
    ~RenderEmailFolders() override;

    // ---- Class methods (main thread) ----

    // The run queue: one serial queue for the process, created on first use.
    static platform::OperationQueue &opQ();
    // Starts a folder run (skipDuplicates true) or an export run (false, into a new folder
    // "Exports/<date-time prefix of now>" under destination, created at once). Cancels and waits
    // for the runs of the run queue first. destination may be null (no destination set).
    static std::shared_ptr<RenderEmailFolders> render(const QStringList &folders,
                                                      const QString &destination,
                                                      bool skipDuplicates);
    // Cancels every run of the run queue, waits for them (0.1 s, then up to 51 x 0.4 s), then
    // terminates the processes of the runs still there. Single-job runs are not touched.
    static void cancelAllWait();
    // Adds a folder, export or mbox run to the run queue.
    static void addToRunQueue(const std::shared_ptr<RenderEmailFolders> &run);
    // Starts a single-job run on a queue of its own.
    static void addSingleJobRun(const std::shared_ptr<RenderEmailFolders> &run);

    // Opened or dropped files: request = {"filenames": [paths], "destination": folder}. Returns
    // the single-job run of the message files, or null when there are none; queues one mbox run
    // per mbox file. (RenderEmailFoldersOpenedFiles.cpp)
    static std::shared_ptr<RenderEmailFolders> renderSeveralEmailsNow(const QVariantMap &request);
    // Splits an mbox file under destinationFolder/000_eml_files and queues an mbox run over the
    // split folder. foldersToExclude is not used. (RenderEmailFoldersOpenedFiles.cpp)
    static void renderMbox(const QString &mboxPath, const QStringList &foldersToExclude,
                           const QString &destinationFolder, bool useDestinationAsIs);

    // The job argument: the job as a binary property list, base64. None when it cannot be
    // serialised.
    static std::optional<QString> base64FromDictionary(const QVariantMap &job);
    // The job read back from a job argument; none when it cannot be decoded.
    static std::optional<QVariantMap> dictionaryFromBase64(const QString &argument);

    // The sink of every run's progress reports; null drops them. Main thread.
    static void setProgressSink(RunProgressSink *sink);
    static RunProgressSink *progressSink();

    // The vantorel executable: the one set here (tests, other layouts), else "vantorel" beside
    // the running program, else in the build tree's renderer folder beside it.
    static void setDefaultRendererPath(const QString &path);
    static QString locateRenderer();

    // The PDF path the last text-based fallback computed; empty when it stopped early.
    static QString lastWrittenPath();

    // ---- Properties (safe from any thread) ----

    QStringList folders() const;
    void setFolders(const QStringList &folders);
    QString destination() const;
    void setDestination(const QString &destination);
    QVariantMap singleJobDict() const;
    void setSingleJobDict(const QVariantMap &job);
    bool useDestinationAsIs() const;
    void setUseDestinationAsIs(bool on);
    bool useDestinationAsIsYearMonth() const;
    void setUseDestinationAsIsYearMonth(bool on);
    bool skipDuplicates() const;
    void setSkipDuplicates(bool on);
    // The renderer this run starts; empty: locateRenderer().
    QString rendererPath() const;
    void setRendererPath(const QString &path);
    // The number of processes the walk lets run; 0: numberOfProcessors().
    void setMaxTasksOverride(int32_t maxTasks);

    // Counters (written by the run's thread).
    int64_t numberDone() const { return numberDone_.load(); }
    int64_t numberScanned() const { return numberScanned_.load(); }
    int64_t numberToDo() const { return numberToDo_.load(); }
    int64_t numberFailed() const { return numberFailed_.load(); }

    // ---- The run (on the run's thread) ----

    void main() override;

    void countEmailsToArchive(const QStringList &folders);
    void countEmailsIn(const QString &folder);
    void walkEmailsToArchive(const QStringList &folders);
    void walkUnArchivedEmailsIn(const QString &folder);

    void setupErrorFile();
    void writeToErrorFile(const QString &line);
    void setupRecordingFile();
    void addLineToRecordingFile(const QString &line);

    void reportProgress(const QString &text);
    void reportProgressAmount(const QVariantMap &amounts);
    QVariantMap createProgressAmountDict(bool final) const;

    // ---- Renderer processes ----

    int32_t maxTasks() const;
    // A new job of this run (folder, export and mbox runs) with an empty emlFiles.
    QVariantMap newJob() const;
    // Starts one vantorel process for the job; does not wait.
    void launchJobTask(const QVariantMap &job);
    // Reaps the ended processes, counts, retries, makes fallbacks, launches retry jobs.
    void updateRunningTasks();
    // Sends SIGTERM to every process of the run still running. Any thread.
    void killRemainingTasks();
    // Processes started and not yet reaped.
    int runningTaskCount() const;

    // ---- Text-based fallback (main thread) ----

    // Makes the text-based fallback PDF of one message file at its archived path under
    // destination(); keeps the result in lastWrittenPath().
    void writeEMLX(const QString &messagePath);

private:
    struct Task
    {
        pid_t pid = -1;
        int pidfd = -1;       // readable once the process has ended; -1 when unavailable
        QString argument;     // the job argument the process got
        bool ended = false;
        int status = 0;       // the raw wait status once ended
    };

    void runSingleJob();
    void runFolders();
    // Collects the ended processes among the tasks (non-blocking).
    void pollTasksLocked();
    // Waits for the processes left at the end of a run, so that none stays a zombie.
    void reapTerminatedTasks();
    // Sleeps until one of the running processes ends, at most `seconds`.
    void waitForTaskEnd(double seconds);
    void writeFallbackOnMainThread(const QString &messagePath);
    static void sleepSeconds(double seconds);

    mutable QMutex propertiesMutex_;
    QStringList folders_;
    QString destination_;
    QVariantMap singleJobDict_;
    QString rendererPath_;
    bool useDestinationAsIs_ = false;
    bool useDestinationAsIsYearMonth_ = false;
    bool skipDuplicates_ = false;
    int32_t maxTasksOverride_ = 0;

    std::atomic<int64_t> numberDone_{0};
    std::atomic<int64_t> numberScanned_{0};
    std::atomic<int64_t> numberToDo_{0};
    std::atomic<int64_t> numberFailed_{0};

    mutable QMutex tasksMutex_;
    std::vector<Task> runningTasks_;
    bool followChildren_ = true; // children end with the run's thread (folder-like runs)

    int errorFd_ = -1;                                    // the log file
    std::shared_ptr<MoreUtils::LogFileHandle> logFile_;   // the file list
};
