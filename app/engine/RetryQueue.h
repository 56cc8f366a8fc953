#pragma once
// The one-message retries of a run's failed jobs, waiting for their turn: they start one after
// the other, half a second apart, and only while the run has room for another process (the same
// bound as the walk's). Used by the run's thread.

#include "RenderJob.h"

#include <QElapsedTimer>

#include <deque>
#include <vector>

class RetryQueue
{
public:
    static constexpr double kSpacingSeconds = 0.5;

    void add(RenderJob job) { jobs_.push_back(std::move(job)); }
    bool isEmpty() const { return jobs_.empty(); }
    // Takes the retries not started yet out of the queue.
    std::vector<RenderJob> takeAll();
    // How long the next retry has yet to wait for the spacing; 0 when it may start now.
    double secondsUntilNext() const;
    // The next retry, taken as started now.
    RenderJob takeNext();

private:
    std::deque<RenderJob> jobs_;
    QElapsedTimer lastStart_;
};
