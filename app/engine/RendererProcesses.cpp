#include "RendererProcesses.h"

#include "ChildProcess.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

bool RendererProcesses::Ended::succeeded() const
{
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RendererProcesses::~RendererProcesses()
{
    reapLeft();
}

void RendererProcesses::closeFd(Task &task)
{
    if (task.pidfd >= 0) {
        ::close(task.pidfd);
        task.pidfd = -1;
    }
}

bool RendererProcesses::launch(const QString &renderer, std::shared_ptr<const RenderJob> job, const QString &argument,
                               int standardOutput, bool endWithThread, QString *reason)
{
    platform::ChildOptions options;
    options.standardOutput = standardOutput;
    options.endWithStartingThread = endWithThread;
    // A renderer never shows anything: it stays off the user's display and accessibility bus.
    options.offTheDisplay = true;
    QMutexLocker lock(&mutex_);
    const platform::Child child = platform::startChild(renderer, {argument}, options);
    if (!child.started()) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(child.error));
        return false;
    }
    tasks_.push_back(Task{child.pid, child.pidfd, std::move(job), false, 0});
    return true;
}

void RendererProcesses::pollLocked()
{
    for (Task &t : tasks_) {
        if (t.ended)
            continue;
        int status = 0;
        const pid_t r = ::waitpid(t.pid, &status, WNOHANG);
        if (r == t.pid || (r < 0 && errno == ECHILD)) {
            t.ended = true;
            t.status = r == t.pid ? status : -1;
            closeFd(t);
        }
    }
}

std::vector<RendererProcesses::Ended> RendererProcesses::takeEnded()
{
    std::vector<Ended> ended;
    QMutexLocker lock(&mutex_);
    pollLocked();
    std::vector<Task> running;
    for (Task &t : tasks_) {
        if (t.ended)
            ended.push_back(Ended{std::move(t.job), t.status});
        else
            running.push_back(std::move(t));
    }
    tasks_ = std::move(running);
    return ended;
}

int RendererProcesses::count() const
{
    QMutexLocker lock(&mutex_);
    return int(tasks_.size());
}

void RendererProcesses::signalAll(int signal)
{
    // No reaping here: this may run on another thread than the run's. A process not yet waited
    // for keeps its id, so the signal cannot reach a stranger.
    QMutexLocker lock(&mutex_);
    for (const Task &t : tasks_)
        if (!t.ended)
            ::kill(t.pid, signal);
}

void RendererProcesses::terminateAll()
{
    signalAll(SIGTERM);
}

void RendererProcesses::killAll()
{
    signalAll(SIGKILL);
}

void RendererProcesses::waitForEnd(double seconds)
{
    std::vector<pollfd> fds;
    {
        QMutexLocker lock(&mutex_);
        for (const Task &t : tasks_) {
            if (t.ended)
                return;
            if (t.pidfd < 0) {
                fds.clear();
                break;
            }
            fds.push_back(pollfd{t.pidfd, POLLIN, 0});
        }
    }
    if (fds.empty()) {
        QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
        return;
    }
    // The descriptors stay open meanwhile: only the run's thread reaps, which closes them.
    ::poll(fds.data(), nfds_t(fds.size()), int(seconds * 1000));
}

void RendererProcesses::waitForAll()
{
    QMutexLocker lock(&mutex_);
    for (Task &t : tasks_) {
        if (!t.ended && ::waitpid(t.pid, &t.status, 0) == t.pid)
            t.ended = true;
        closeFd(t);
    }
}

void RendererProcesses::reapLeft()
{
    QMutexLocker lock(&mutex_);
    // A few seconds for the terminated processes to end, then they are killed; either way each
    // is waited for.
    for (int i = 0; i < 50; ++i) {
        pollLocked();
        if (std::all_of(tasks_.begin(), tasks_.end(), [](const Task &t) { return t.ended; }))
            return;
        QThread::msleep(100);
    }
    for (Task &t : tasks_) {
        if (t.ended)
            continue;
        ::kill(t.pid, SIGKILL);
        ::waitpid(t.pid, &t.status, 0);
        t.ended = true;
        closeFd(t);
    }
}
