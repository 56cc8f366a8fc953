/*
 * Runs queued operations one at a time on a worker thread started by the constructor. addOperation
 * appends under mutex_ and wakes the worker through wake_. run moves the front operation into
 * executing_, calls main outside the lock, then clears executing_ and signals idle_, which
 * waitUntilAllOperationsAreFinished waits on. The destructor cancels and drops the waiting
 * operations, sets stopping_ and joins the worker.
 */
#include "OperationQueue.h"

namespace platform {

OperationQueue::OperationQueue()
{
    worker_.reset(QThread::create([this] { run(); }));
    worker_->setObjectName(QStringLiteral("OperationQueue worker"));
    worker_->start();
}

OperationQueue::~OperationQueue()
{
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        for (const auto &op : waiting_)
            op->cancel();
        waiting_.clear();
        stopping_ = true;
    }
    wake_.notify_all();
    // This blocks until the executing operation's main returns.
    worker_->wait();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    // A null operation is ignored and never counted.
    if (!operation)
        return;
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        waiting_.push_back(std::move(operation));
    }
    wake_.notify_one();
}

int OperationQueue::operationCount() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return int(waiting_.size()) + (executing_ ? 1 : 0);
}

void OperationQueue::cancelAllOperations()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    for (const auto &op : waiting_)
        op->cancel();
    if (executing_)
        executing_->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return waiting_.empty() && !executing_; });
}

void OperationQueue::run()
{
    for (;;) {
        std::shared_ptr<Operation> op;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            // Stopping only ends the loop once nothing is waiting; the destructor has already
            // emptied the queue.
            if (waiting_.empty())
                return; // stopping
            op = waiting_.front();
            waiting_.pop_front();
            // The pop and executing_ are set under one lock, so operationCount and the idle wait
            // never miss the operation between the two.
            executing_ = op;
        }
        // A cancelled operation still leaves the queue through its main(), which checks.
        // An operation that throws ends there; the queue goes on with the next one.
        try {
            op->main();
        } catch (...) {
        }
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            executing_.reset();
        }
        idle_.notify_all();
        // The worker's reference is dropped outside the lock, so an operation's destructor never
        // runs while mutex_ is held.
        op.reset();
    }
}

} // namespace platform
