#pragma once
// An operation that holds the queue's worker until the test releases it.

#include "OperationQueue.h"

#include <future>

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

} // namespace testsupport
