// Starting child processes: arguments as given, standard output where asked, the reason of a
// program that cannot start, the environment of a child kept off the display.
#include "ChildProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reaps the child with a blocking waitpid and retries only when a signal interrupts the wait. On
// any other failure it returns the status untouched, which is 0.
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
    // Close-on-exec stops this descriptor from surviving exec by plain inheritance. The test hands
    // it to the child only as options.standardOutput. O_TRUNC starts the file empty.
    const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    platform::ChildOptions options;
    options.standardOutput = fd;
    // No shell: the quotes, the blank and the dollar are the argument's own.
    const platform::Child child =
        platform::startChild(QStringLiteral("/bin/echo"), {QStringLiteral("a \"b\" $HOME"), QStringLiteral("ü")}, options);
    ::close(fd);
    // The parent's copy of the descriptor was closed just above, before any assertion could return
    // early.
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.error, 0);
    // The descriptor of the child's end becomes readable when it has ended.
    if (child.pidfd >= 0) {
        // Waits up to 30000 ms for POLLIN on the pidfd. A result of 1 means the child ended within
        // that time. The block is skipped when pidfd is negative.
        pollfd p{child.pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 30000), 1);
        ::close(child.pidfd);
    }
    // Readiness of the pidfd does not collect the child, so waitpid is still needed for the exit
    // status.
    const int status = waitFor(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QFile written(QString::fromLocal8Bit(out));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // echo joins its arguments with one blank and ends with a newline. The first argument
    // therefore comes back byte for byte, with its quotes and $HOME unexpanded, followed by the
    // UTF-8 bytes of the second argument.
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
    // A path that does not exist must give ENOENT. An existing file created by QFile has no
    // execute bit and must give EACCES.
    for (const auto &[program, error] : {std::pair{QStringLiteral("/nonexistent/vantorel"), ENOENT},
                                         std::pair{notExecutable, EACCES}}) {
        // Uses the default options, since only the failure to start is checked here.
        const platform::Child child = platform::startChild(program, {});
        EXPECT_FALSE(child.started()) << program.toStdString();
        EXPECT_EQ(child.error, error) << program.toStdString();
    }
}

TEST(ChildProcess, AChildKeptOffTheDisplayIsGivenTheOffScreenPlatformAndNoDisplay)
{
    // A desktop session's environment, as this process might have been given it.
    const std::pair<const char *, const char *> desktop[] = {
        {"DISPLAY", ":5"}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_QPA_PLATFORMTHEME", "gtk3"}, {"QUILLMOOR_KEPT", "as it is"}};
    // Records each variable's earlier value, or nullopt when it was unset. The restore loop can
    // then unset it again instead of leaving it set to empty.
    QList<std::pair<const char *, std::optional<QByteArray>>> saved;
    for (const auto &[name, value] : desktop) {
        saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, value);
    }
    struct Case
    {
        bool offTheDisplay;
        QByteArrayList present;
        QByteArrayList absent;
    };
    // Inherited, all four entries must appear verbatim. Off the display, the platform becomes
    // offscreen, the unrelated variable stays, and no line may begin DISPLAY=, QT_QPA_PLATFORM=xcb
    // or QT_QPA_PLATFORMTHEME=.
    const Case cases[] = {
        {false, {"DISPLAY=:5", "QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORMTHEME=gtk3", "QUILLMOOR_KEPT=as it is"}, {}},
        {true, {"QT_QPA_PLATFORM=offscreen", "QUILLMOOR_KEPT=as it is"}, {"DISPLAY=", "QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORMTHEME="}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offTheDisplay ? "off the display" : "inherited");
        // Both cases reuse the same file name. O_TRUNC below clears the previous case's output.
        const QByteArray out = QFile::encodeName(dir.filePath(QStringLiteral("env.txt")));
        const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        platform::ChildOptions options;
        options.standardOutput = fd;
        options.offTheDisplay = c.offTheDisplay;
        const platform::Child child = platform::startChild(QStringLiteral("/usr/bin/env"), {}, options);
        ::close(fd);
        ASSERT_TRUE(child.started());
        if (child.pidfd >= 0)
            ::close(child.pidfd);
        // The exit status is not checked, but waiting ensures env has finished writing before the
        // file is read.
        waitFor(child);
        QFile written(QString::fromLocal8Bit(out));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        // env prints one NAME=value per line. "present" must match a whole line, while "absent" is
        // a prefix test, so any value of that variable fails it.
        const QByteArrayList lines = written.readAll().split('\n');
        for (const QByteArray &line : c.present)
            EXPECT_TRUE(lines.contains(line)) << line.constData();
        for (const QByteArray &start : c.absent)
            EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [&](const QByteArray &l) { return l.startsWith(start); }))
                << start.constData();
    }
    // Puts back each saved value, or unsets a variable that was unset before, so later tests see
    // the original environment.
    for (const auto &[name, value] : saved) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
}

} // namespace
