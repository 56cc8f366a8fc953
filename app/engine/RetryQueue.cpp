/*
 * Spaces the retries: takeNext restarts the clock that secondsUntilNext reads, so before any start
 * no wait is owed.
 */
#include "RetryQueue.h"

#include <algorithm>
#include <iterator>

double RetryQueue::secondsUntilNext() const
{
    if (!lastStart_.isValid())
        return 0.0;
    // 0.2 s after the last start this gives 0.3; after 0.7 s it gives 0, never negative.
    return std::max(0.0, kSpacingSeconds - double(lastStart_.elapsed()) / 1000.0);
}

RenderJob RetryQueue::takeNext()
{
    RenderJob job = std::move(jobs_.front());
    jobs_.pop_front();
    lastStart_.start();
    return job;
}

std::vector<RenderJob> RetryQueue::takeAll()
{
    std::vector<RenderJob> taken(std::make_move_iterator(jobs_.begin()), std::make_move_iterator(jobs_.end()));
    jobs_.clear();
    return taken;
}
