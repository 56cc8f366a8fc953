// The class side of the rendering operation: the render queue and the factory that queues one
// operation per message.
#include "RenderToPDF.h"

platform::OperationQueue &RenderToPDF::opQ()
{
    // Kept until the process ends: the process exits from the main thread while an operation
    // may still be executing on the worker.
    static platform::OperationQueue *queue = new platform::OperationQueue();
    return *queue;
}

std::shared_ptr<RenderToPDF> RenderToPDF::render(const QString &path, std::shared_ptr<const RenderJob> job,
                                                 std::shared_ptr<const platform::HeldFolder> destination)
{
    auto op = std::make_shared<RenderToPDF>();
    op->itemPath = path;
    if (job)
        op->job = std::move(job);
    op->destination = std::move(destination);
    opQ().addOperation(op);
    return op;
}

int RenderToPDF::operationCount()
{
    return opQ().operationCount();
}
