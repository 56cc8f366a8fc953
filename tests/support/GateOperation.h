#pragma once
// An operation that holds the queue's worker until the test releases it.

#include "OperationQueue.h"

#include <future>
#include <memory>

namespace testsupport {

class Gate : public platform::Operation
{
public:
    void main() override
    {
        entered.set_value();
        release.get_future().wait();
    }
    std::promise<void> entered;
    std::promise<void> release;
};

// Queues a gate and returns once it holds the queue's worker; release it to let the queue go on.
inline std::shared_ptr<Gate> holdWorker(platform::OperationQueue &queue)
{
    auto gate = std::make_shared<Gate>();
    auto entered = gate->entered.get_future();
    queue.addOperation(gate);
    entered.wait();
    return gate;
}

} // namespace testsupport
