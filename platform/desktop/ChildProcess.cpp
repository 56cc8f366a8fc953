#include "ChildProcess.h"

#include <QFile>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// This process's environment for a child kept off the display. The off-screen platform still
// opens the display that DISPLAY names (for OpenGL), and so does the web engine; a platform theme
// is loaded whatever the platform. Only the platforms of a display (xcb, wayland) make the
// accessibility bridge, so the variables that switch it on do nothing under the off-screen one.
std::vector<QByteArray> offTheDisplayEnvironment()
{
    static const QByteArray dropped[] = {"DISPLAY=", "QT_QPA_PLATFORM=", "QT_QPA_PLATFORMTHEME="};
    std::vector<QByteArray> variables;
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray variable(*entry);
        if (std::none_of(std::begin(dropped), std::end(dropped), [&](const QByteArray &d) { return variable.startsWith(d); }))
            variables.push_back(variable);
    }
    variables.push_back(QByteArrayLiteral("QT_QPA_PLATFORM=offscreen"));
    return variables;
}

} // namespace

Child startChild(const QString &program, const QStringList &arguments, const ChildOptions &options)
{
    std::vector<QByteArray> bytes;
    bytes.reserve(size_t(arguments.size()) + 1);
    bytes.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    argv.reserve(bytes.size() + 1);
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment;
    if (options.offTheDisplay)
        environment = offTheDisplayEnvironment();
    std::vector<char *> envp;
    for (QByteArray &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    const int in = options.standardInput;
    const int out = options.standardOutput;
    const bool endWithParent = options.endWithStartingThread;
    const bool offTheDisplay = options.offTheDisplay;
    const pid_t parent = ::getpid();
    // Written by the child before it gives up: with vfork it shares our memory until exec.
    volatile int execError = 0;

    // vfork: no copy of this process's page tables for every child (a run starts thousands).
    // The child only makes system calls until exec, and writes nothing but execError.
    const pid_t pid = ::vfork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (endWithParent) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(29);
        }
        if (in >= 0 && in != STDIN_FILENO)
            ::dup2(in, STDIN_FILENO);
        if (out >= 0 && out != STDOUT_FILENO)
            ::dup2(out, STDOUT_FILENO);
        ::execve(argv[0], argv.data(), offTheDisplay ? envp.data() : environ);
        execError = errno;
        ::_exit(127);
    }
    Child child;
    if (pid < 0) {
        child.error = errno;
        return child;
    }
    if (execError != 0) {
        child.error = execError;
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return child;
    }
    child.pid = pid;
    child.pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (child.pidfd >= 0)
        ::fcntl(child.pidfd, F_SETFD, FD_CLOEXEC);
    return child;
}

} // namespace platform
