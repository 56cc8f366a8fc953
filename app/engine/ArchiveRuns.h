#pragma once
// What the windows ask of the archiving engine: start a folder or export run, hand over opened
// message files, stop the runs of the run queue and look at it. The application gives its
// RunQueue; tests of the windows give a recorder of their own.

#include <QString>
#include <QStringList>

#include <memory>

class RenderEmailFolders;
struct OpenedFiles;

class ArchiveRuns
{
public:
    virtual ~ArchiveRuns() = default;

    // A folder run (skipDuplicates true) or an export run (false) of `folders` into the archive
    // root `destination` (null: none set). It first cancels the runs of the run queue. Answers
    // the run (none from a recorder).
    virtual std::shared_ptr<RenderEmailFolders> render(const QStringList &folders, const QString &destination,
                                                       bool skipDuplicates) = 0;
    // Cancels every run of the run queue and waits for them, within the engine's bound. On the
    // main thread its events go on meanwhile.
    virtual void cancelAllWait() = 0;
    // Before the process ends, after cancelAllWait(): waits (within a bound) for a run still in
    // the run queue to drain and write its summary.
    virtual void finishRunsAtQuit() = 0;
    // Runs waiting or executing in the run queue (folder, export and mbox runs).
    virtual int runQueueCount() const = 0;
    // Opened message and mbox files with the folder chosen for them. Answers the single-job run
    // of the message files, if any.
    virtual std::shared_ptr<RenderEmailFolders> renderSeveralEmailsNow(const OpenedFiles &request) = 0;
};
