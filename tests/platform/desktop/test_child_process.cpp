// Starting child processes: arguments as given, standard output where asked, the reason of a
// program that cannot start.
#include "ChildProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int waitFor(const platform::Child &child)
{
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(ChildProcess, ArgumentsReachTheProgramAsGivenAndItsOutputTheDescriptor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray out = QFile::encodeName(dir.filePath(QStringLiteral("out.txt")));
    const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    platform::ChildOptions options;
    options.standardOutput = fd;
    // No shell: the quotes, the blank and the dollar are the argument's own.
    const platform::Child child =
        platform::startChild(QStringLiteral("/bin/echo"), {QStringLiteral("a \"b\" $HOME"), QStringLiteral("ü")}, options);
    ::close(fd);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.error, 0);
    // The descriptor of the child's end becomes readable when it has ended.
    if (child.pidfd >= 0) {
        pollfd p{child.pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 30000), 1);
        ::close(child.pidfd);
    }
    const int status = waitFor(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QFile written(QString::fromLocal8Bit(out));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("a \"b\" $HOME \xc3\xbc\n"));
}

TEST(ChildProcess, AProgramThatCannotStartGivesItsReasonAndNoChild)
{
    struct Case
    {
        const char *program;
        int error;
    };
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath(QStringLiteral("plain.txt"));
    QFile f(notExecutable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    for (const auto &[program, error] : {std::pair{QStringLiteral("/nonexistent/vantorel"), ENOENT},
                                         std::pair{notExecutable, EACCES}}) {
        const platform::Child child = platform::startChild(program, {});
        EXPECT_FALSE(child.started()) << program.toStdString();
        EXPECT_EQ(child.error, error) << program.toStdString();
    }
}

} // namespace
