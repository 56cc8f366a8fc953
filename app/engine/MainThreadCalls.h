#pragma once
// Work that a run's thread hands to the main thread and waits for: the text-based fallback PDF,
// which draws with the main thread's text view. The main thread does it from its event loop
// (also while it waits for the runs to end, RunQueue::cancelAllWait, which goes on with the
// events), and while a RunQueue that goes away waits for its runs with no other events, so that
// such a wait is not held up by a run that waits for it. The runs of one RunQueue share one.

#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>

class MainThreadCalls : public std::enable_shared_from_this<MainThreadCalls>
{
public:
    MainThreadCalls() = default;
    MainThreadCalls(const MainThreadCalls &) = delete;
    MainThreadCalls &operator=(const MainThreadCalls &) = delete;

    // From a thread other than the main one: runs fn on the main thread and returns when it has
    // run. On the main thread it runs at once.
    void callAndWait(std::function<void()> fn);
    // On the main thread: runs the calls waiting now. True when there were any.
    bool serve();
    // On the main thread: waits `ms` milliseconds, running every call that arrives meanwhile.
    void serveFor(int ms);

private:
    struct Call
    {
        std::function<void()> fn;
        bool done = false;
    };

    QMutex m_mutex;
    QWaitCondition m_arrived;
    QWaitCondition m_done;
    std::deque<std::shared_ptr<Call>> m_calls;
};
