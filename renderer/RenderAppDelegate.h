#pragma once
// vantorel's application delegate: at launch it reads the job, makes the destination folder,
// opens the file list and queues one rendering operation per message file; a 0.5 s tick then
// ends the process once the render queue is empty, with 0 when every message was rendered and
// 19 when some could not be, or with 17 once the time budget is spent (every message not done
// by then gets its line first). Any other termination ends it with 29.

#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include "RenderJob.h"

#include <functional>
#include <memory>
#include <vector>

class RenderToPDF;

class RenderAppDelegate : public QObject
{
    Q_OBJECT
public:
    // Exit statuses of the renderer.
    static constexpr int kStatusDone = 0;
    static constexpr int kStatusOutOfTime = 17;
    static constexpr int kStatusNotAllRendered = 19;
    static constexpr int kStatusOtherTermination = 29;
    static constexpr int kStatusNoArgument = 47;
    static constexpr int kStatusBadArgument = 49;

    explicit RenderAppDelegate(const QVariantMap &job, QObject *parent = nullptr);

    // The launch sequence: launch time, URL cache, destination folder, file list, one
    // operation of the job per message file of emlFiles, then the tick every 0.5 s.
    void applicationDidFinishLaunching();
    // The tick: ends the process when the queue is empty (0, or 19 when a message could not be
    // rendered) or the time budget is spent (17, after the line of each message not done).
    void areWeDone();
    // Closes the file list and ends the process with the exit status, without waiting for an
    // operation that is still executing.
    void applicationWillTerminate();

    // The job of a job dictionary, with the renderer's own settings as they are now: its
    // "MakeWindowsFriendlyFilenames" when true, its "DontAddTinyHeaders" with any value.
    static RenderJob jobFromDictionary(const QVariantMap &job);
    // The time budget of a job dictionary under the limits of this process
    // (RenderLimits::timeBudget).
    static double timeBudget(const QVariantMap &job);
    // Seconds since 2001-01-01 00:00:00 UTC.
    static double secondsSinceReferenceDate();
    // The truth value of a job entry (RenderJob::jobBool).
    static bool jobBool(const QVariant &value, bool whenMissing);

    int exitStatus() const { return exitStatus_; }
    double launchTime() const { return launchTime_; }
    const QVariantMap &job() const { return job_; }
    // The job as read at construction; every operation of the run shares it.
    const std::shared_ptr<const RenderJob> &renderJob() const { return renderJob_; }

    // What the delegate asks of its surroundings; tests put their own in place.
    std::function<double()> clock = &RenderAppDelegate::secondsSinceReferenceDate;
    std::function<int()> pendingOperations;
    std::function<int()> failedOperations;
    std::function<void(int)> exitProcess;

private:
    void terminate();
    // Writes the line of every message of the job that is not done, and keeps those that have
    // not started from starting.
    void giveUpMessagesNotDone();

    QVariantMap job_;
    std::shared_ptr<const RenderJob> renderJob_;
    double launchTime_ = 0;
    int exitStatus_ = kStatusOtherTermination;
    QTimer tick_;
    // The job's operations; an operation that has left the render queue is done with.
    std::vector<std::weak_ptr<RenderToPDF>> operations_;
};
