#pragma once
// The renderer processes of one run: each started with one job off the display (whatever platform
// and display this process was given), followed until it ends, and then reported with the job it
// was started with and its status. Polled, never waited on while it works; the list is guarded,
// so a cancel on the main thread may terminate the processes while the run's thread starts and
// reaps them.

#include "RenderJob.h"

#include <QMutex>
#include <QString>

#include <memory>
#include <sys/types.h>
#include <vector>

class RendererProcesses
{
public:
    // A process that has ended: its job, and its wait status (-1 when it could not be had).
    struct Ended
    {
        std::shared_ptr<const RenderJob> job;
        int status = 0;
        // Exit status 0; any other status, or an end by a signal, is a failure.
        bool succeeded() const;
    };

    RendererProcesses() = default;
    // Waits for the processes left, so that none stays behind as a zombie.
    ~RendererProcesses();
    RendererProcesses(const RendererProcesses &) = delete;
    RendererProcesses &operator=(const RendererProcesses &) = delete;

    // Starts renderer with the one argument; standardOutput (-1: inherited) becomes its standard
    // output. With endWithThread the process is terminated when the calling thread ends. False,
    // with the system's reason, when it could not be started.
    bool launch(const QString &renderer, std::shared_ptr<const RenderJob> job, const QString &argument,
                int standardOutput, bool endWithThread, QString *reason);

    // The processes that have ended since the last call, in launch order; they leave the list.
    std::vector<Ended> takeEnded();
    // Processes started and not yet taken.
    int count() const;
    // Sends SIGTERM to every process still running. Any thread.
    void terminateAll();
    // Sends SIGKILL to every process still running. Any thread.
    void killAll();
    // Sleeps until one of the processes ends, at most `seconds`.
    void waitForEnd(double seconds);
    // Waits for every process to end, however long (a run that does not follow its process).
    void waitForAll();
    // Gives the terminated processes a few seconds to end, then kills them; each is waited for.
    void reapLeft();

private:
    struct Task
    {
        pid_t pid = -1;
        int pidfd = -1;       // readable once the process has ended; -1 when unavailable
        std::shared_ptr<const RenderJob> job;
        bool ended = false;
        int status = 0;       // the raw wait status once ended
    };

    void pollLocked();
    void signalAll(int signal);
    static void closeFd(Task &task);

    mutable QMutex mutex_;
    std::vector<Task> tasks_;
};
