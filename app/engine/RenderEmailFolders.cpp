// The archiving run: class methods, properties, the run itself with its count and walk, the log
// file and the file list, and the progress reports.

#include "RenderEmailFolders.h"
#include "Platform.h"

#include "Coding.h"
#include "PropertyList.h"
#include "QuillmoorSettings.h"
#include "RunProgressSink.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<RunProgressSink *> g_sink{nullptr};

// The runs added to the run queue and not yet finished, for cancelAllWait().
QMutex g_registryLock;
std::vector<std::weak_ptr<RenderEmailFolders>> g_registry;

// The queues of single-job runs, one each.
QMutex g_singleQueuesLock;
std::vector<std::unique_ptr<platform::OperationQueue>> g_singleQueues;

// Runs fn on the main thread without waiting; dropped when there is no application object.
template<typename Fn>
void postToMainThread(Fn fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool hasMessageExtension(const char *name, size_t len)
{
    // The extension is what follows the last dot of the name (a leading dot starts no extension).
    const char *dot = static_cast<const char *>(memrchr(name, '.', len));
    if (!dot || dot == name)
        return false;
    const size_t extLen = len - size_t(dot + 1 - name);
    return (extLen == 3 && std::memcmp(dot + 1, "eml", 3) == 0)
        || (extLen == 4 && std::memcmp(dot + 1, "emlx", 4) == 0);
}

// The entries of one folder (names only, "." and ".." left out), sorted by their bytes, with
// their types as the folder listing gives them (DT_UNKNOWN when it does not).
struct Entry
{
    std::string name;
    unsigned char type;
};

std::vector<Entry> listFolder(const std::string &folder)
{
    std::vector<Entry> entries;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return entries;
    while (const dirent *d = ::readdir(dir)) {
        if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0)))
            continue;
        entries.push_back({d->d_name, d->d_type});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return entries;
}

// The type of an entry, asking the file system when the listing did not say. Symbolic links are
// not followed.
unsigned char entryType(const std::string &path, unsigned char listed)
{
    if (listed != DT_UNKNOWN)
        return listed;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode))
        return DT_DIR;
    if (S_ISREG(st.st_mode))
        return DT_REG;
    if (S_ISLNK(st.st_mode))
        return DT_LNK;
    return DT_UNKNOWN;
}

// Walks every entry below root depth first (a folder's entries right after the folder), not
// following symbolic links. visit(path, name, type) returns false to stop the walk; hidden
// entries (names beginning with a dot) and what lies in hidden folders are left out when
// skipHidden is set.
template<typename Visit>
bool walkTree(const std::string &root, bool skipHidden, Visit &&visit)
{
    const std::vector<Entry> entries = listFolder(root);
    for (const Entry &e : entries) {
        if (skipHidden && e.name[0] == '.')
            continue;
        std::string path = root;
        if (path.empty() || path.back() != '/')
            path += '/';
        path += e.name;
        const unsigned char type = entryType(path, e.type);
        if (!visit(path, e.name, type))
            return false;
        if (type == DT_DIR && !walkTree(path, skipHidden, visit))
            return false;
    }
    return true;
}

// A byte path as text with every byte that is not printable ASCII written as \xHH.
QString escapedPath(const std::string &bytes)
{
    QString out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out += QLatin1Char(char(c));
        else
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// The text of a byte path when it is valid UTF-8; none otherwise.
std::optional<QString> utf8Path(const std::string &bytes)
{
    QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    if (text.toUtf8() != QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())))
        return std::nullopt;
    return text;
}

void removeFinishedFromRegistryLocked()
{
    g_registry.erase(std::remove_if(g_registry.begin(), g_registry.end(),
                                    [](const std::weak_ptr<RenderEmailFolders> &w) { return w.expired(); }),
                     g_registry.end());
}

} // namespace

// ---- Class methods ----

RenderEmailFolders::RenderEmailFolders() = default;

RenderEmailFolders::~RenderEmailFolders()
{
    // Processes a run leaves behind are waited for, so that none stays a zombie.
    reapTerminatedTasks();
    if (errorFd_ >= 0)
        ::close(errorFd_);
}

platform::OperationQueue &RenderEmailFolders::opQ()
{
    static platform::OperationQueue *queue = new platform::OperationQueue; // lives with the process
    return *queue;
}

void RenderEmailFolders::addToRunQueue(const std::shared_ptr<RenderEmailFolders> &run)
{
    {
        QMutexLocker lock(&g_registryLock);
        removeFinishedFromRegistryLocked();
        g_registry.push_back(run);
    }
    opQ().addOperation(run);
}

void RenderEmailFolders::addSingleJobRun(const std::shared_ptr<RenderEmailFolders> &run)
{
    run->followChildren_ = false; // the renderer outlives the queue's thread
    QMutexLocker lock(&g_singleQueuesLock);
    g_singleQueues.erase(std::remove_if(g_singleQueues.begin(), g_singleQueues.end(),
                                        [](const std::unique_ptr<platform::OperationQueue> &q) {
                                            return q->operationCount() == 0;
                                        }),
                         g_singleQueues.end());
    g_singleQueues.push_back(std::make_unique<platform::OperationQueue>());
    g_singleQueues.back()->addOperation(run);
}

std::shared_ptr<RenderEmailFolders> RenderEmailFolders::render(const QStringList &folders,
                                                               const QString &destination,
                                                               bool skipDuplicates)
{
    QString target = destination;
    if (!skipDuplicates && !destination.isEmpty()) {
        target = destination + QStringLiteral("/Exports/")
            + MoreUtils::dateTimeForEmail(QDateTime::currentDateTimeUtc());
        QDir().mkpath(target);
    }
    cancelAllWait();
    auto run = std::make_shared<RenderEmailFolders>();
    run->setFolders(folders);
    run->setDestination(target);
    run->setSkipDuplicates(skipDuplicates);
    addToRunQueue(run);
    return run;
}

void RenderEmailFolders::cancelAllWait()
{
    opQ().cancelAllOperations();
    sleepSeconds(0.1);
    for (int i = 0; i < 51 && opQ().operationCount() > 0; ++i)
        sleepSeconds(0.4);
    std::vector<std::shared_ptr<RenderEmailFolders>> left;
    {
        QMutexLocker lock(&g_registryLock);
        removeFinishedFromRegistryLocked();
        for (const auto &w : g_registry)
            if (auto run = w.lock())
                left.push_back(run);
    }
    if (opQ().operationCount() > 0)
        for (const auto &run : left)
            run->killRemainingTasks();
}

std::optional<QString> RenderEmailFolders::base64FromDictionary(const QVariantMap &job)
{
    const QByteArray plist = platform::plistToBinary(job);
    if (plist.isEmpty())
        return std::nullopt;
    return base64EncodedString(plist);
}

std::optional<QVariantMap> RenderEmailFolders::dictionaryFromBase64(const QString &argument)
{
    std::optional<QVariant> plist;
    try {
        plist = propertyListFromData(dataWithBase64EncodedString(argument));
    } catch (...) {
        return std::nullopt;
    }
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return plist->toMap();
}

void RenderEmailFolders::setProgressSink(RunProgressSink *sink) { g_sink.store(sink); }
RunProgressSink *RenderEmailFolders::progressSink() { return g_sink.load(); }

// ---- Properties ----

QStringList RenderEmailFolders::folders() const { QMutexLocker l(&propertiesMutex_); return folders_; }
void RenderEmailFolders::setFolders(const QStringList &v) { QMutexLocker l(&propertiesMutex_); folders_ = v; }
QString RenderEmailFolders::destination() const { QMutexLocker l(&propertiesMutex_); return destination_; }
void RenderEmailFolders::setDestination(const QString &v) { QMutexLocker l(&propertiesMutex_); destination_ = v; }
QVariantMap RenderEmailFolders::singleJobDict() const { QMutexLocker l(&propertiesMutex_); return singleJobDict_; }
void RenderEmailFolders::setSingleJobDict(const QVariantMap &v) { QMutexLocker l(&propertiesMutex_); singleJobDict_ = v; }
bool RenderEmailFolders::useDestinationAsIs() const { QMutexLocker l(&propertiesMutex_); return useDestinationAsIs_; }
void RenderEmailFolders::setUseDestinationAsIs(bool v) { QMutexLocker l(&propertiesMutex_); useDestinationAsIs_ = v; }
bool RenderEmailFolders::useDestinationAsIsYearMonth() const { QMutexLocker l(&propertiesMutex_); return useDestinationAsIsYearMonth_; }
void RenderEmailFolders::setUseDestinationAsIsYearMonth(bool v) { QMutexLocker l(&propertiesMutex_); useDestinationAsIsYearMonth_ = v; }
bool RenderEmailFolders::skipDuplicates() const { QMutexLocker l(&propertiesMutex_); return skipDuplicates_; }
void RenderEmailFolders::setSkipDuplicates(bool v) { QMutexLocker l(&propertiesMutex_); skipDuplicates_ = v; }
QString RenderEmailFolders::rendererPath() const { QMutexLocker l(&propertiesMutex_); return rendererPath_; }
void RenderEmailFolders::setRendererPath(const QString &v) { QMutexLocker l(&propertiesMutex_); rendererPath_ = v; }
void RenderEmailFolders::setMaxTasksOverride(int32_t v) { QMutexLocker l(&propertiesMutex_); maxTasksOverride_ = v; }

// ---- The run ----

void RenderEmailFolders::sleepSeconds(double seconds)
{
    QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
}

void RenderEmailFolders::main()
{
    if (isCancelled())
        return;
    if (!singleJobDict().isEmpty())
        runSingleJob();
    else
        runFolders();
}

void RenderEmailFolders::runSingleJob()
{
    const QVariantMap job = singleJobDict();
    launchJobTask(job);
    sleepSeconds(2.0);
    const QStringList files = job.value(QStringLiteral("emlFiles")).toStringList();
    const QString name = files.isEmpty() ? QString() : QFileInfo(files.last()).completeBaseName();
    const QString dest = QuillmoorSettings::abbreviatingWithTilde(
        job.value(QStringLiteral("destinationFolder")).toString());
    reportProgress(QStringLiteral("'%1' rendered to: '%2'").arg(name, dest));
    // The process is not followed further; it is only waited for when it ends, so that it does
    // not stay behind as a zombie.
    QMutexLocker lock(&tasksMutex_);
    for (Task &t : runningTasks_) {
        if (!t.ended && ::waitpid(t.pid, &t.status, 0) == t.pid)
            t.ended = true;
        if (t.pidfd >= 0) {
            ::close(t.pidfd);
            t.pidfd = -1;
        }
    }
}

void RenderEmailFolders::runFolders()
{
    const QStringList sources = folders();
    const QString dest = destination();
    if (dest.isEmpty()) {
        // Started while no destination is set (the destination chooser is open then): there is
        // no folder for the log file, the file list or the PDFs, so nothing is archived.
        reportProgress(QStringLiteral("No destination folder: nothing archived"));
        reportProgress(QStringLiteral("updateButtonStatus"));
        return;
    }
    setupErrorFile();
    setupRecordingFile();
    reportProgress(QStringLiteral("Starting email archive creation"));
    reportProgress(QStringLiteral("Source Folders: %1").arg(sources.join(QStringLiteral(", "))));
    reportProgress(QStringLiteral("Destination Folder: %1").arg(dest));

    countEmailsToArchive(sources);
    walkEmailsToArchive(sources);

    if (runningTaskCount() > 0) {
        for (int i = 0; i < 2000; ++i) {
            updateRunningTasks();
            if (runningTaskCount() == 0)
                break;
            waitForTaskEnd(1.0);
        }
    }

    const int64_t done = numberDone();
    const int64_t failed = numberFailed();
    reportProgress(QStringLiteral("Archived %1 emails in: %2.").arg(done).arg(dest));
    if (failed > 0)
        reportProgress(QStringLiteral("Some (over %1) emails used text based archiving. See the file "
                                      "'Quillmoor Log.txt'")
                           .arg(failed));
    reportProgress(QStringLiteral("updateButtonStatus"));
    writeToErrorFile(QStringLiteral("Archived %1 unseen emails to: %2, ").arg(done).arg(dest));
    if (failed > 0)
        writeToErrorFile(QStringLiteral("Some emails had text based archiving"));
    reportProgressAmount(createProgressAmountDict(true));
    QuillmoorSettings::defaults().setObject(qint64(2), QStringLiteral("archiveFormatVersion"));
    killRemainingTasks();
    reapTerminatedTasks();
}

void RenderEmailFolders::countEmailsToArchive(const QStringList &sources)
{
    for (const QString &folder : sources) {
        if (isCancelled())
            return;
        countEmailsIn(folder);
    }
}

void RenderEmailFolders::countEmailsIn(const QString &folder)
{
    const std::string root = QFile::encodeName(QuillmoorSettings::expandingTilde(folder)).toStdString();
    const bool finished = walkTree(root, false, [this](const std::string &, const std::string &name, unsigned char) {
        if (isCancelled())
            return false;
        if (hasMessageExtension(name.data(), name.size())) {
            const int64_t n = ++numberToDo_;
            if (n % 1000 == 0)
                reportProgressAmount(createProgressAmountDict(false));
        }
        return true;
    });
    if (finished && !isCancelled())
        reportProgressAmount(createProgressAmountDict(false));
}

void RenderEmailFolders::walkEmailsToArchive(const QStringList &sources)
{
    for (const QString &folder : sources)
        walkUnArchivedEmailsIn(folder);
}

void RenderEmailFolders::walkUnArchivedEmailsIn(const QString &folder)
{
    const std::string root = QFile::encodeName(QuillmoorSettings::expandingTilde(folder)).toStdString();
    std::optional<QVariantMap> job;
    QStringList paths;
    const bool finished = walkTree(root, true, [&](const std::string &path, const std::string &name, unsigned char type) {
        if (isCancelled())
            return false;
        if (!hasMessageExtension(name.data(), name.size()))
            return true;
        const int64_t scanned = ++numberScanned_;
        if (scanned % 1000 == 0)
            reportProgress(QStringLiteral("%1 files scanned, %2 files handled").arg(scanned).arg(numberDone()));
        if (scanned % 50 == 0)
            reportProgressAmount(createProgressAmountDict(false));
        if (type != DT_REG)
            return true;
        const std::optional<QString> text = utf8Path(path);
        if (!text) {
            // A name that is no UTF-8 text cannot travel in a job: name it and go on.
            writeToErrorFile(QStringLiteral("Not archived, its file name is not UTF-8: %1").arg(escapedPath(path)));
            return true;
        }
        if (!job) {
            job = newJob();
            paths.clear();
        }
        paths << *text;
        if (paths.size() >= kJobSize) {
            job->insert(QStringLiteral("emlFiles"), paths);
            launchJobTask(*job);
            job.reset();
            paths.clear();
            while (runningTaskCount() > maxTasks()) {
                if (isCancelled())
                    return false;
                waitForTaskEnd(0.2);
                updateRunningTasks();
            }
            updateRunningTasks();
        }
        return true;
    });
    if (!finished)
        return; // cancelled: the job being filled is dropped
    if (job && !paths.isEmpty()) {
        job->insert(QStringLiteral("emlFiles"), paths);
        launchJobTask(*job);
    }
    reportProgress(QStringLiteral("%1 files scanned, %2 files handled").arg(numberScanned()).arg(numberDone()));
    reportProgressAmount(createProgressAmountDict(false));
}

// ---- Log file and file list ----

void RenderEmailFolders::setupErrorFile()
{
    const QString dest = destination();
    if (dest.isEmpty())
        return;
    QDir().mkpath(dest);
    const QString path = dest + QLatin1Char('/') + QString::fromLatin1(kLogFileName);
    const QByteArray encoded = QFile::encodeName(path);
    ::unlink(encoded.constData());
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (errorFd_ >= 0)
        ::close(errorFd_);
    errorFd_ = fd;
}

void RenderEmailFolders::writeToErrorFile(const QString &line)
{
    if (errorFd_ < 0)
        return;
    platform::writeAll(errorFd_, line.toUtf8() + '\n');
    ::fsync(errorFd_);
}

void RenderEmailFolders::setupRecordingFile()
{
    const QString dest = destination();
    if (dest.isEmpty())
        return;
    QDir().mkpath(dest);
    const QString path = dest + QLatin1Char('/') + QString::fromLatin1(kFileListName);
    const QByteArray encoded = QFile::encodeName(path);
    ::unlink(encoded.constData());
    {
        QFile empty(path);
        if (!empty.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
    }
    logFile_ = MoreUtils::fileHandleForLoggingAtPath(path, 0);
}

void RenderEmailFolders::addLineToRecordingFile(const QString &line)
{
    MoreUtils::logMessage(line, logFile_);
}

// ---- Progress ----

void RenderEmailFolders::reportProgress(const QString &text)
{
    postToMainThread([text] {
        if (RunProgressSink *sink = g_sink.load())
            sink->progressFromEmailRendering(text);
    });
}

void RenderEmailFolders::reportProgressAmount(const QVariantMap &amounts)
{
    postToMainThread([amounts] {
        if (RunProgressSink *sink = g_sink.load())
            sink->progressAmountFromEmailRendering(amounts);
    });
}

QVariantMap RenderEmailFolders::createProgressAmountDict(bool final) const
{
    QVariantMap d;
    d.insert(QStringLiteral("numberToDo"), qint64(numberToDo()));
    d.insert(QStringLiteral("numberScanned"), qint64(numberScanned()));
    if (final)
        d.insert(QStringLiteral("done"), true);
    return d;
}
