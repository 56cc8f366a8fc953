// A stand-in for vantorel in the tests and benchmarks of the archiving run. It reads its job like
// vantorel and does what its environment asks:
//   STANDIN_RECORD=file    appends one line per job: "<count>\t<path>|<path>...\t<sorted keys>"
//   STANDIN_RUN=program    then runs the program (the real renderer) with the same argument and
//                          waits for it to end (it ends with the stand-in), before going on
//   STANDIN_KILL=text      kills itself (SIGKILL) when a path of the job contains text
//   STANDIN_FAIL=text      exits with 17 when a path of the job contains text
//   STANDIN_FAIL_BATCH=1   exits with 17 when the job holds more than one message
//   STANDIN_HANG=text      then waits until it is ended when a path of the job contains text
//   STANDIN_SLEEP=seconds  sleeps this long before going on
//   STANDIN_WAIT_FOR=file  then waits until the file exists
//   STANDIN_REMOVE=folder  then removes the folder and everything below it (the job's messages
//                          vanish under the renderer)
//   STANDIN_EXEC=program   then runs the real renderer with the same argument
//   STANDIN_TALLY=file     keeps "<running> <most running> <most ended unreaped>" in the file:
//                          the stand-ins alive at once, and the most ended processes of the same
//                          parent not yet reaped that a stand-in saw when it started
// With none of these it exits with 0 at once.

#include "Coding.h"
#include "PropertyList.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QVariantMap>

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Ended children of this process's parent that it has not reaped yet (zombies).
int unreapedSiblings()
{
    int count = 0;
    const QString parent = QString::number(::getppid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "<pid> (<name>) <state> <parent> ...": the name may hold blanks and parentheses.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[0] == "Z" && fields[1] == parent.toLatin1())
            ++count;
    }
    return count;
}

// Adds delta to the running stand-ins of the tally file and keeps its highs.
void tally(const char *file, int delta)
{
    const int fd = ::open(file, O_RDWR | O_CREAT, 0644);
    if (fd < 0)
        return;
    ::flock(fd, LOCK_EX);
    char text[64] = {};
    (void)!::pread(fd, text, sizeof text - 1, 0);
    int running = 0, most = 0, mostUnreaped = 0;
    std::sscanf(text, "%d %d %d", &running, &most, &mostUnreaped);
    running += delta;
    most = std::max(most, running);
    if (delta > 0)
        mostUnreaped = std::max(mostUnreaped, unreapedSiblings());
    const QByteArray out = QByteArray::number(running) + ' ' + QByteArray::number(most) + ' '
        + QByteArray::number(mostUnreaped) + '\n';
    (void)!::ftruncate(fd, 0);
    (void)!::pwrite(fd, out.constData(), size_t(out.size()), 0);
    ::close(fd);
}

// Counts this stand-in as running for as long as it lives (a SIGKILL leaves it counted).
struct Tallied
{
    explicit Tallied(const char *file)
        : file(file)
    {
        if (file)
            tally(file, 1);
    }
    ~Tallied()
    {
        if (file)
            tally(file, -1);
    }
    const char *file;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 47;
    std::optional<QVariant> plist;
    try {
        plist = platform::propertyListFromData(dataWithBase64EncodedString(QString::fromLatin1(argv[1])));
    } catch (...) {
    }
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return 49;
    const QVariantMap job = plist->toMap();
    const QStringList files = job.value(QStringLiteral("emlFiles")).toStringList();
    const Tallied tallied(std::getenv("STANDIN_TALLY"));

    if (const char *record = std::getenv("STANDIN_RECORD")) {
        QStringList keys = job.keys();
        keys.sort();
        const QByteArray line = QByteArray::number(files.size()) + '\t' + files.join('|').toUtf8() + '\t'
            + keys.join(',').toUtf8() + '\n';
        const int fd = ::open(record, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd >= 0) {
            (void)!::write(fd, line.constData(), size_t(line.size()));
            ::close(fd);
        }
    }
    auto anyPathHolds = [&](const char *var) {
        const char *text = std::getenv(var);
        if (!text || !*text)
            return false;
        for (const QString &f : files)
            if (f.contains(QString::fromUtf8(text)))
                return true;
        return false;
    };
    if (const char *program = std::getenv("STANDIN_RUN")) {
        if (*program) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::execl(program, program, argv[1], static_cast<char *>(nullptr));
                ::_exit(127);
            }
            int status = 0;
            while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (const char *sleep = std::getenv("STANDIN_SLEEP"))
        ::usleep(useconds_t(std::atof(sleep) * 1e6));
    if (const char *gate = std::getenv("STANDIN_WAIT_FOR"))
        while (*gate && ::access(gate, F_OK) != 0)
            ::usleep(50000);
    if (const char *folder = std::getenv("STANDIN_REMOVE"))
        if (*folder)
            QDir(QString::fromLocal8Bit(folder)).removeRecursively();
    if (anyPathHolds("STANDIN_KILL"))
        ::raise(SIGKILL);
    if (anyPathHolds("STANDIN_FAIL"))
        return 17;
    if (std::getenv("STANDIN_FAIL_BATCH") && files.size() > 1)
        return 17;
    if (anyPathHolds("STANDIN_HANG"))
        for (;;)
            ::pause();
    if (const char *real = std::getenv("STANDIN_EXEC")) {
        if (*real) {
            if (const char *file = std::getenv("STANDIN_TALLY"))
                tally(file, -1); // the real renderer does not tell its end
            ::execl(real, real, argv[1], static_cast<char *>(nullptr));
            return 127;
        }
    }
    return 0;
}
