// The run's renderer processes: jobs, launch, reaping with retry and the text-based fallback,
// termination.

#include "QuillmoorSettings.h"
#include "RenderEmailFolders.h"
#include "SystemLog.h"
#include "UserDefaults.h"

#include "TextFallbackPdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QMutex g_rendererLock;
QString g_rendererPath;

QMutex g_lastWrittenLock;
QString g_lastWrittenPath;

const QString kEmlFiles = QStringLiteral("emlFiles");

bool exitedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

} // namespace

int32_t numberOfProcessors()
{
    static const int32_t count = [] {
        const long n = ::sysconf(_SC_NPROCESSORS_CONF);
        return n <= 0 ? int32_t(1) : int32_t(std::min<long>(n, INT32_MAX));
    }();
    return count;
}

int32_t RenderEmailFolders::maxTasks() const
{
    QMutexLocker l(&propertiesMutex_);
    return maxTasksOverride_ > 0 ? maxTasksOverride_ : numberOfProcessors();
}

void RenderEmailFolders::setDefaultRendererPath(const QString &path)
{
    QMutexLocker lock(&g_rendererLock);
    g_rendererPath = path;
}

QString RenderEmailFolders::locateRenderer()
{
    {
        QMutexLocker lock(&g_rendererLock);
        if (!g_rendererPath.isEmpty())
            return g_rendererPath;
    }
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + QStringLiteral("/vantorel");
    if (QFileInfo(beside).isFile())
        return beside;
    // The build tree: build/app/quillmoor and build/renderer/vantorel.
    const QString buildTree = QFileInfo(dir + QStringLiteral("/../renderer/vantorel")).absoluteFilePath();
    if (QFileInfo(buildTree).isFile())
        return buildTree;
    return beside;
}

QVariantMap RenderEmailFolders::newJob() const
{
    QVariantMap job;
    job.insert(kEmlFiles, QStringList());
    const QStringList excluded = QuillmoorSettings::foldersToExclude();
    if (!excluded.isEmpty())
        job.insert(QStringLiteral("foldersToExclude"), excluded);
    job.insert(QStringLiteral("destinationFolder"), destination());
    job.insert(QStringLiteral("useDestinationAsIs"), useDestinationAsIs());
    job.insert(QStringLiteral("useDestinationAsIsYearMonth"), useDestinationAsIsYearMonth());
    job.insert(QStringLiteral("skipDuplicates"), skipDuplicates());
    platform::UserDefaults &settings = QuillmoorSettings::defaults();
    if (settings.boolForKey(QStringLiteral("MakeWindowsFriendlyFilenames")))
        job.insert(QStringLiteral("MakeWindowsFriendlyFilenames"), true);
    if (settings.boolForKey(QStringLiteral("DontAddTinyHeaders")))
        job.insert(QStringLiteral("DontAddTinyHeaders"), true);
    return job;
}

void RenderEmailFolders::launchJobTask(const QVariantMap &job)
{
    QString exe = rendererPath();
    if (exe.isEmpty())
        exe = locateRenderer();
    if (!QFileInfo(exe).isFile()) {
        platform::systemLog(QStringLiteral("Could not find vantorel exe at %1").arg(exe));
        std::fflush(nullptr);
        ::_exit(0);
    }
    const std::optional<QString> argument = base64FromDictionary(job);
    if (!argument) {
        // Only a job holding something that is no property-list value ends here.
        writeToErrorFile(QStringLiteral("Could not hand a job to the renderer: %1")
                             .arg(job.value(kEmlFiles).toStringList().join(QStringLiteral(", "))));
        return;
    }
    const QByteArray exeBytes = QFile::encodeName(exe);
    const QByteArray argBytes = argument->toLatin1();
    char *const argv[] = {const_cast<char *>(exeBytes.constData()), const_cast<char *>(argBytes.constData()), nullptr};
    const int out = errorFd_;
    const bool dieWithParent = followChildren_;
    const pid_t parent = ::getpid();

    QMutexLocker lock(&tasksMutex_);
    // vfork: no copy of this process's page tables for every job (the walk starts thousands).
    // The child shares our memory until exec: it only makes system calls and writes nothing.
    const pid_t pid = ::vfork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dieWithParent) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(29);
        }
        if (out >= 0)
            ::dup2(out, STDOUT_FILENO);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    if (pid < 0) {
        writeToErrorFile(QStringLiteral("Could not start the renderer: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0)
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    runningTasks_.push_back(Task{pid, pidfd, *argument, false, 0});
}

void RenderEmailFolders::pollTasksLocked()
{
    for (Task &t : runningTasks_) {
        if (t.ended)
            continue;
        int status = 0;
        const pid_t r = ::waitpid(t.pid, &status, WNOHANG);
        if (r == t.pid || (r < 0 && errno == ECHILD)) {
            t.ended = true;
            t.status = r == t.pid ? status : -1;
            if (t.pidfd >= 0) {
                ::close(t.pidfd);
                t.pidfd = -1;
            }
        }
    }
}

int RenderEmailFolders::runningTaskCount() const
{
    QMutexLocker lock(&tasksMutex_);
    return int(runningTasks_.size());
}

void RenderEmailFolders::updateRunningTasks()
{
    std::vector<Task> ended;
    {
        QMutexLocker lock(&tasksMutex_);
        pollTasksLocked();
        std::vector<Task> running;
        for (Task &t : runningTasks_)
            (t.ended ? ended : running).push_back(std::move(t));
        runningTasks_ = std::move(running);
    }

    std::vector<QVariantMap> retries;
    for (const Task &t : ended) {
        const std::optional<QVariantMap> job = dictionaryFromBase64(t.argument);
        const QStringList files = job ? job->value(kEmlFiles).toStringList() : QStringList();
        const int64_t n = files.size();
        if (exitedWithZero(t.status)) {
            numberDone_ += n;
        } else if (n == 1) {
            writeFallbackOnMainThread(files.first());
            QString p = lastWrittenPath();
            if (p.isEmpty())
                p = files.first();
            writeToErrorFile(QStringLiteral("textbased PDF for: %1").arg(p));
            addLineToRecordingFile(p);
            ++numberFailed_;
        } else {
            for (const QString &path : files) {
                QVariantMap retry = *job;
                retry.insert(kEmlFiles, QStringList{path});
                retries.push_back(std::move(retry));
            }
        }
    }
    if (logFile_)
        logFile_->synchronize();

    for (const QVariantMap &retry : retries) {
        if (isCancelled())
            break;
        launchJobTask(retry);
        sleepSeconds(0.5);
    }
}

void RenderEmailFolders::killRemainingTasks()
{
    // No reaping here: this may run on another thread than the run's. A process not yet waited
    // for keeps its id, so the signal cannot reach a stranger.
    QMutexLocker lock(&tasksMutex_);
    for (const Task &t : runningTasks_)
        if (!t.ended)
            ::kill(t.pid, SIGTERM);
}

void RenderEmailFolders::reapTerminatedTasks()
{
    QMutexLocker lock(&tasksMutex_);
    // A few seconds for the terminated processes to end, then they are killed; either way each
    // is waited for.
    for (int i = 0; i < 50; ++i) {
        pollTasksLocked();
        if (std::all_of(runningTasks_.begin(), runningTasks_.end(), [](const Task &t) { return t.ended; }))
            return;
        QThread::msleep(100);
    }
    for (Task &t : runningTasks_) {
        if (t.ended)
            continue;
        ::kill(t.pid, SIGKILL);
        ::waitpid(t.pid, &t.status, 0);
        t.ended = true;
        if (t.pidfd >= 0) {
            ::close(t.pidfd);
            t.pidfd = -1;
        }
    }
}

void RenderEmailFolders::waitForTaskEnd(double seconds)
{
    std::vector<pollfd> fds;
    {
        QMutexLocker lock(&tasksMutex_);
        for (const Task &t : runningTasks_) {
            if (t.ended)
                return;
            if (t.pidfd < 0) {
                fds.clear();
                break;
            }
            fds.push_back(pollfd{t.pidfd, POLLIN, 0});
        }
    }
    if (fds.empty()) {
        sleepSeconds(seconds);
        return;
    }
    // The descriptors stay open meanwhile: only this thread reaps, which closes them.
    ::poll(fds.data(), nfds_t(fds.size()), int(seconds * 1000));
}

// ---- Text-based fallback ----

QString RenderEmailFolders::lastWrittenPath()
{
    QMutexLocker lock(&g_lastWrittenLock);
    return g_lastWrittenPath;
}

void RenderEmailFolders::writeFallbackOnMainThread(const QString &messagePath)
{
    {
        QMutexLocker lock(&g_lastWrittenLock);
        g_lastWrittenPath.clear();
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        writeEMLX(messagePath);
        return;
    }
    QMetaObject::invokeMethod(app, [this, messagePath] { writeEMLX(messagePath); },
                              Qt::BlockingQueuedConnection);
}

void RenderEmailFolders::writeEMLX(const QString &messagePath)
{
    const QString written = TextFallbackPdf::writeEMLX(messagePath, destination(),
                                                       QuillmoorSettings::foldersToExclude());
    QMutexLocker lock(&g_lastWrittenLock);
    g_lastWrittenPath = written;
}
