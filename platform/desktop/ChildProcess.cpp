#include "ChildProcess.h"

#include <QFile>

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform {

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

    const int in = options.standardInput;
    const int out = options.standardOutput;
    const bool endWithParent = options.endWithStartingThread;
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
        ::execv(argv[0], argv.data());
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
