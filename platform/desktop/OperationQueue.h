#pragma once
// A serial operation queue: operations run one at a time, in the order they were added, on one
// worker thread of the queue's own.

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace platform {

// A unit of background work, run once by an OperationQueue.
class Operation
{
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    // The work. Runs on the queue's worker thread.
    virtual void main() = 0;

    // Asks the operation to stop; one that has not started yet is then never run.
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

class OperationQueue
{
public:
    OperationQueue();
    // Cancels the waiting operations, lets the executing one finish and stops the worker.
    ~OperationQueue();
    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    // Queues `operation`; the queue keeps it alive until it has run. The worker starts on it as
    // soon as the operations added before it have finished.
    void addOperation(std::shared_ptr<Operation> operation);

    // Operations waiting plus the one executing.
    int operationCount() const;

    // Cancels every operation in the queue, waiting or executing.
    void cancelAllOperations();

    // Blocks until the queue is empty. Not to be called from the worker thread.
    void waitUntilAllOperationsAreFinished();

    // The worker thread (for tests and assertions).
    const QThread *workerThread() const { return worker_.get(); }

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<Operation>> waiting_;
    std::shared_ptr<Operation> executing_;
    bool stopping_ = false;
    std::unique_ptr<QThread> worker_;
};

} // namespace platform
