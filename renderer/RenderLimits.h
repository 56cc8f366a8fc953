#pragma once
// How long the steps of one message may take, and the time a job of messages is given. The two
// agree: a message that keeps within its limits is never cut off by the time of its job.

#include "RenderJob.h"

struct RenderLimits
{
    // The pictures of one message's attachments together, and each of them.
    int picturesMs = 10000;
    int pictureMs = 5000;
    // Loading the page; what has loaded by then is printed.
    int loadMs = 20000;
    // Printing the loaded page: measuring it, waiting for its frames, loading the chosen frame's
    // document and writing the PDF, all together.
    int printMs = 45000;
    // Within the print time: the wait for child frames whose documents are still arriving when
    // the load was given up (one wait for all of them), and the load of the chosen frame's document.
    int frameWaitMs = 1000;
    int frameLoadMs = 10000;
    // Every limit and the job's time are these many times the figures above.
    double scale = 1.0;

    // What one message may take by its limits: its pictures, its load and its print.
    double messageSeconds() const;
    // The time a job is given, from launch: 20 s, 30 s a message and 100000 s an mbox file listed
    // (RenderJob::timeBudget), and the time by which one message's limits exceed its 30 s, so
    // that a message alone in its job (as Quillmoor retries one) can use all of them.
    double timeBudget(const RenderJob &job) const;

    // These limits with every figure multiplied by factor.
    RenderLimits scaled(double factor) const;
    // The limits of this process: the figures above, scaled by $QUILLMOOR_RENDERER_TEST_TIME_SCALE
    // when it holds a positive number (tests shorten the limits so).
    static const RenderLimits &current();
};
