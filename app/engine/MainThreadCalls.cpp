/*
 * Runs functions from other threads on the main thread. callAndWait queues a call and sleeps until
 * serve has run it and marked it done; serve is driven by a queued event or by serveFor.
 */
#include "MainThreadCalls.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace {

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

void MainThreadCalls::callAndWait(std::function<void()> fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (onMainThread()) {
        // The call runs at once here, because queuing and waiting would block the only thread that
        // could serve it.
        fn();
        return;
    }
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    QMutexLocker lock(&m_mutex);
    m_calls.push_back(call);
    m_arrived.wakeAll();
    // The event loop serves it when the main thread is not waiting for the runs.
    QMetaObject::invokeMethod(app, [calls = weak_from_this()] {
        if (const std::shared_ptr<MainThreadCalls> c = calls.lock())
            c->serve();
    }, Qt::QueuedConnection);
    while (!call->done)
        m_done.wait(&m_mutex);
}

bool MainThreadCalls::serve()
{
    bool served = false;
    for (;;) {
        std::shared_ptr<Call> call;
        {
            QMutexLocker lock(&m_mutex);
            if (m_calls.empty())
                return served;
            call = m_calls.front();
            m_calls.pop_front();
        }
        // fn runs without the lock, so other threads can queue calls meanwhile.
        call->fn();
        served = true;
        QMutexLocker lock(&m_mutex);
        call->done = true;
        m_done.wakeAll();
    }
}

void MainThreadCalls::serveFor(int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        serve();
        QMutexLocker lock(&m_mutex);
        if (!m_calls.empty())
            continue;
        // Returns once the deadline passes with no call arriving.
        if (deadline.hasExpired() || !m_arrived.wait(&m_mutex, deadline))
            return;
    }
}
