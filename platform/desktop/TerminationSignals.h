#pragma once
// Turning the termination signals (SIGTERM, SIGINT, SIGHUP) into a call on an event loop.

#include <QObject>

#include <functional>

namespace platform {

// From now on, a termination signal calls `handler` on the thread of `context`, from its event
// loop, instead of killing the process. Meant to be called once per process.
void onTerminationSignal(QObject *context, std::function<void()> handler);

} // namespace platform
