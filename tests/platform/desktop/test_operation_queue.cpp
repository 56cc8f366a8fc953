// The serial operation queue: one at a time, in order, on one worker thread.

#include "OperationQueue.h"

#include <QThread>

#include <gtest/gtest.h>

#include "GateOperation.h"

#include <future>
#include <vector>

namespace {

// Skips all work when cancelled before main runs. Otherwise it notes the thread it ran on and
// appends its id to the shared log under the shared mutex, so concurrent runs could not corrupt
// the vector.
class Recording : public platform::Operation
{
public:
    Recording(std::vector<int> &log, std::mutex &lock, int id) : log_(log), lock_(lock), id_(id) {}
    void main() override
    {
        if (isCancelled())
            return;
        thread = QThread::currentThread();
        const std::lock_guard<std::mutex> guard(lock_);
        log_.push_back(id_);
    }
    QThread *thread = nullptr;

private:
    std::vector<int> &log_;
    std::mutex &lock_;
    int id_;
};


TEST(OperationQueue, RunsOperationsOneAtATimeInOrderOnItsWorker)
{
    platform::OperationQueue queue;
    std::vector<int> log;
    std::mutex lock;
    // The test expects the gate's operation to occupy the worker until release is set. The five
    // operations below then all wait, which is why six are counted.
    auto gate = testsupport::holdWorker(queue);

    std::vector<std::shared_ptr<Recording>> ops;
    for (int i = 0; i < 5; ++i) {
        ops.push_back(std::make_shared<Recording>(log, lock, i));
        queue.addOperation(ops.back());
    }
    // Waiting ones and the executing one.
    EXPECT_EQ(queue.operationCount(), 6);

    gate->release.set_value();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.operationCount(), 0);
    // The log order must equal the order of addOperation calls, 0 to 4.
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto &op : ops) {
        // Each operation ran on the queue's own worker thread, never on the test's thread.
        EXPECT_EQ(op->thread, queue.workerThread());
        EXPECT_NE(op->thread, QThread::currentThread());
    }
}

TEST(OperationQueue, CancelledOperationDoesNotRunItsWork)
{
    platform::OperationQueue queue;
    std::vector<int> log;
    std::mutex lock;
    auto gate = testsupport::holdWorker(queue);
    auto first = std::make_shared<Recording>(log, lock, 1);
    auto second = std::make_shared<Recording>(log, lock, 2);
    queue.addOperation(first);
    queue.addOperation(second);
    // Cancelling happens while the operation still waits behind the gate. Its main therefore sees
    // isCancelled, and only the second id reaches the log.
    first->cancel();
    gate->release.set_value();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log, std::vector<int>{2});
}

TEST(OperationQueue, ThrowingOperationDoesNotStopTheQueue)
{
    struct Throwing : platform::Operation
    {
        void main() override { throw std::runtime_error("broken message"); }
    };
    platform::OperationQueue queue;
    std::vector<int> log;
    std::mutex lock;
    // No gate is used here. The exception from the first operation must not keep the second, id 7,
    // from running.
    queue.addOperation(std::make_shared<Throwing>());
    queue.addOperation(std::make_shared<Recording>(log, lock, 7));
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log, std::vector<int>{7});
}

} // namespace
