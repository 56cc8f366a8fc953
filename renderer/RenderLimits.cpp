/*
 * Derives one message's limits and a job's time budget; current() builds the process's limits
 * once, scaled by an environment factor when one is set.
 */
#include "RenderLimits.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

// The share of a job's time that each message gives it.
constexpr double kSecondsPerMessage = 30.0;

int scaledMs(int ms, double factor)
{
    // Never below 1 ms: 5000 ms at factor 0.00001 rounds to 0, which becomes 1.
    return int(std::max(1.0, std::round(double(ms) * factor)));
}

} // namespace

double RenderLimits::messageSeconds() const
{
    return double(picturesMs + loadMs + printMs) / 1000.0;
}

double RenderLimits::timeBudget(const RenderJob &job) const
{
    const double entries = job.timeBudget() * scale;
    if (job.emlEntryCount == 0)
        return entries;
    // With the default figures, 75 s of message limits less the 30 s share adds 45 s.
    return entries + std::max(0.0, messageSeconds() - kSecondsPerMessage * scale);
}

RenderLimits RenderLimits::scaled(double factor) const
{
    RenderLimits s = *this;
    for (int RenderLimits::*limit : {&RenderLimits::picturesMs, &RenderLimits::pictureMs, &RenderLimits::loadMs,
                                     &RenderLimits::printMs, &RenderLimits::frameWaitMs, &RenderLimits::frameLoadMs})
        s.*limit = scaledMs(this->*limit, factor);
    s.scale = scale * factor;
    return s;
}

const RenderLimits &RenderLimits::current()
{
    // Built on the first call only; later changes to the variable have no effect.
    static const RenderLimits limits = [] {
        bool ok = false;
        const double factor = qEnvironmentVariable("QUILLMOOR_RENDERER_TEST_TIME_SCALE").toDouble(&ok);
        return ok && factor > 0 && std::isfinite(factor) ? RenderLimits().scaled(factor) : RenderLimits();
    }();
    return limits;
}
