#pragma once
// Starting a child process: one program with its arguments, standard input and output taken from
// descriptors of ours when given, the rest inherited. The child starts with no blocked signals,
// may be told to end when this process's thread that started it ends, and may be kept off the
// display whatever this process's environment names.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace platform {

struct ChildOptions
{
    int standardInput = -1;    // a descriptor for the child's standard input; -1: inherited
    int standardOutput = -1;   // the same for standard output
    // The child gets SIGTERM when the thread that started it ends (a run's thread, or the
    // process), so that no child outlives what follows it.
    bool endWithStartingThread = false;
    // For a Qt program that shows nothing: its environment names Qt's off-screen platform, and
    // neither the display nor a platform theme, so that it neither connects to the user's display
    // nor joins the accessibility bus, whatever this process was started with. The rest of the
    // environment is inherited.
    bool offTheDisplay = false;
};

struct Child
{
    pid_t pid = -1;
    // Readable once the child has ended (pidfd_open); -1 where the system has none. Owned by
    // the caller.
    int pidfd = -1;
    // The reason the child could not be started (errno); 0 when it started.
    int error = 0;
    bool started() const { return pid > 0; }
};

// Starts program with arguments (the program's own name is its path). The program is executed
// directly, never through a shell; a program that cannot be executed gives error and no child
// (nothing is left to wait for). The child shares no descriptor of ours but the two given and
// those opened without close-on-exec.
Child startChild(const QString &program, const QStringList &arguments, const ChildOptions &options = {});

} // namespace platform
