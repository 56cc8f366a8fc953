#pragma once
// What the windows ask of the archiving engine: start a folder or export run, hand over opened
// message files, stop the runs of the run queue and look at it. The application uses the
// engine itself (engineRuns()); tests of the windows give a recorder of their own.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class ArchiveRuns
{
public:
    virtual ~ArchiveRuns() = default;

    // A folder run (skipDuplicates true) or an export run (false) of `folders` into the archive
    // root `destination` (null: none set). It first cancels the runs of the run queue.
    virtual void render(const QStringList &folders, const QString &destination, bool skipDuplicates) = 0;
    // Cancels every run of the run queue and waits for them, within the engine's bound.
    virtual void cancelAllWait() = 0;
    // Runs waiting or executing in the run queue (folder, export and mbox runs).
    virtual int runQueueCount() const = 0;
    // Opened message and mbox files: "filenames" (every opened item) and "destination" (a
    // folder path).
    virtual void renderSeveralEmailsNow(const QVariantMap &request) = 0;
    // The destination chooser's confirmation with the chosen folder (possibly empty): stores it
    // as the destination and starts a folder run (skipDuplicates true) or an export run.
    virtual void destinationChosen(const QString &chosenPath, bool skipDuplicates) = 0;
};

// The archiving engine of this process.
std::shared_ptr<ArchiveRuns> engineRuns();
