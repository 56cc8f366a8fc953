#include "SearchIndexer.h"

#include "FilePaths.h"
#include "KernelFileSystems.h"

#include "MetadataItem.h"
#include "PdfHelperClient.h"
#include "SystemLog.h"

#include <QFile>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kBatchSize = 256;          // rows per transaction at most
constexpr int kFlushDelayMs = 100;       // results wait this long for company before a write
constexpr int kEventPauseMs = 50;        // events are gathered this long before work starts
constexpr int kSlowAfterMs = 500;        // a file read this long no longer holds a worker's place
constexpr int kSlowCheckMs = 100;
constexpr int kTryAgainMs = 5000;         // a store that could not be opened or written, tried again
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// Folders above a root: what can take a root away or bring it back.
constexpr uint32_t kAncestorMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
    | IN_ONLYDIR;

// The device and inode of a folder, or none when the path is no folder.
std::optional<std::pair<quint64, quint64>> folderId(const QString &path)
{
    struct stat st;
    const QByteArray encoded = filePathBytes(path);
    if (::stat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return std::make_pair(quint64(st.st_dev), quint64(st.st_ino));
}

SearchStore::Stamp stampOf(const struct stat &st)
{
    SearchStore::Stamp s;
    s.inode = qint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

bool isHidden(const char *name) { return name[0] == '.'; }

// Folders of the kernel's pseudo file systems (processes, devices, control files) hold no
// documents, and reading their files can block: a scan of "/" does not enter them.
bool isPseudoFileSystem(const QString &path, const struct stat &st)
{
    static const dev_t rootDevice = [] {
        struct stat r;
        return ::stat("/", &r) == 0 ? r.st_dev : dev_t(0);
    }();
    if (st.st_dev == rootDevice)
        return false;
    if (path == QLatin1String("/dev") || path == QLatin1String("/run") || path == QLatin1String("/proc")
        || path == QLatin1String("/sys"))
        return true;
    struct statfs fs;
    const QByteArray encoded = filePathBytes(path);
    if (::statfs(encoded.constData(), &fs) != 0)
        return true;
    return isKernelFileSystemType(fs.f_type);
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isBelowOrSame(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == QLatin1Char('/');
}

// A result of a folder removed meanwhile stays out.
bool removedBy(const QString &path, const QStringList &removals)
{
    for (const QString &folder : removals)
        if (isBelowOrSame(path, folder))
            return true;
    return false;
}

} // namespace

struct SearchIndexer::Result
{
    QString path;
    bool exists = false;
    SearchStore::Stamp stamp;
    SearchStore::PreparedItem item;
};

// Rows to write in one transaction, and the outcome.
struct SearchIndexer::Batch
{
    QList<Result> results;
    QStringList removals;   // folders, with everything below them
};

struct SearchIndexer::Written
{
    Batch batch;
    bool ok = false;
    bool damaged = false;
    QStringList paths;      // what changed
};

// A file being read; the worker notes when it began.
struct SearchIndexer::Task
{
    std::atomic<qint64> startedMs{0};
    bool slow = false;
};

namespace {

qint64 monotonicMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The same contents: inode, size and modification time (the change time moves with attributes).
bool sameContents(const SearchStore::Stamp &a, const SearchStore::Stamp &b)
{
    return a.inode == b.inode && a.size == b.size && a.mtimeNs == b.mtimeNs;
}

} // namespace

SearchIndexer::SearchIndexer(const QString &storePath, int workers)
    : m_storePath(storePath)
    , m_workers(std::max(1, workers))
    , m_timeLimitMs(PdfHelperClient::kDefaultTimeoutMs)
{
    m_results = new QList<Result>;
}

SearchIndexer::~SearchIndexer()
{
    shutDown();
    if (m_writer)
        m_writer->waitForDone();    // nothing writes into the store once it is gone
    delete m_results;
}

void SearchIndexer::shutDown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_queue.clear();
    if (m_pool)
        m_pool->waitForDone();
    if (m_writer)
        m_writer->waitForDone();
    m_written.reset();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_inotify >= 0)
        ::close(m_inotify);
    m_inotify = -1;
    m_helpers.reset();
    m_store.reset();
}

bool SearchIndexer::ensureStore()
{
    if (m_store)
        return true;
    SearchStore::Opening opening;
    m_store = SearchStore::open(m_storePath, SearchStore::Repair::Yes, &opening);
    if (!m_store) {
        if (!std::exchange(m_openFailed, true))
            systemLog(QStringLiteral("The search index %1 cannot be opened.").arg(m_storePath));
        return false;
    }
    m_openFailed = false;
    m_unreadContents = m_store->unreadContents();
    // Readers of the file that was there read the new one: told once the new store is open,
    // whether opening it replaced the file or a damaged store was moved aside before (storeFailed).
    if (opening.replaced || m_fileGeneration.load() != m_storeGeneration)
        replaced();
    return true;
}

void SearchIndexer::replaced()
{
    // Caught up with nothing any more: told before the store's replacement, so that a reader
    // that reads the new store anew does not take its emptiness for an answer.
    for (const QString &root : std::as_const(m_roots))
        if (m_caughtUp.remove(root))
            emit rootState(root, false);
    ++m_storeGeneration;
    m_fileGeneration = m_storeGeneration;
    emit storeReplaced();
}

void SearchIndexer::storeDamaged(quint64 generation)
{
    if (m_shuttingDown || generation != m_storeGeneration)
        return;
    storeFailed();
}

void SearchIndexer::addRoot(const QString &root)
{
    if (m_shuttingDown)
        return;
    if (!ensureStore()) {
        // Tried again a little later, as a write that fails is: a store busy or out of space for
        // a moment does not leave the folder out of the index for as long as the program runs.
        QTimer::singleShot(kTryAgainMs, this, [this, root] { addRoot(root); });
        return;
    }
    for (const QString &r : std::as_const(m_roots))
        if (isBelowOrSame(root, r))
            return;
    if (!m_pool) {
        m_pool = new QThreadPool(this);
        m_pool->setMaxThreadCount(m_workers);
        // One helper per worker, and one more for each file that may read for long meanwhile.
        m_helpers = std::make_unique<PdfHelperPool>(2 * m_workers);
        m_slowTimer = new QTimer(this);
        m_slowTimer->setInterval(kSlowCheckMs);
        connect(m_slowTimer, &QTimer::timeout, this, &SearchIndexer::markSlowTasks);
        m_flushTimer = new QTimer(this);
        m_flushTimer->setSingleShot(true);
        connect(m_flushTimer, &QTimer::timeout, this, &SearchIndexer::flush);
        m_eventTimer = new QTimer(this);
        m_eventTimer->setSingleShot(true);
        connect(m_eventTimer, &QTimer::timeout, this, [this] {
            const QSet<QString> paths = std::exchange(m_eventPaths, {});
            for (const QString &p : paths)
                enqueue(p, true);
            startWork();
            updateCaughtUp();
        });
        m_rescanTimer = new QTimer(this);
        connect(m_rescanTimer, &QTimer::timeout, this, &SearchIndexer::rescanUnwatched);
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify >= 0) {
            m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &SearchIndexer::readInotify);
        } else {
            systemLog(QStringLiteral("The search index cannot watch folders (inotify: %1); it is kept up to date by rescans.")
                          .arg(QString::fromLocal8Bit(strerror(errno))));
        }
    }
    // Roots below the new one are now part of it.
    for (qsizetype i = m_roots.size() - 1; i >= 0; --i)
        if (isBelowOrSame(m_roots[i], root)) {
            m_caughtUp.remove(m_roots[i]);
            m_roots.removeAt(i);
        }
    m_roots.append(root);
    if (const auto id = folderId(root))
        m_rootFolders.insert(root, *id);
    rescanRoot(root);
    // The root may be made before the folders above it are watched.
    refreshRoots();
}

void SearchIndexer::refreshRoots()
{
    // A root or a folder above it made after it was looked for, before its parent was watched,
    // sent no event: the roots are looked for again after each new watch.
    do
        refreshRootFolders();
    while (watchAncestors());
}

void SearchIndexer::refreshRootFolders()
{
    for (const QString &root : QStringList(m_roots)) {
        const auto now = folderId(root);
        const auto before = m_rootFolders.constFind(root);
        const bool was = before != m_rootFolders.constEnd();
        if (was && now && *before == *now)
            continue;
        if (!was && !now)
            continue;
        if (was) {
            // The folder that was there went (moved away, deleted), with everything below it;
            // its rows go before a folder now there is scanned.
            m_rootFolders.remove(root);
            removeFolder(root);
            writeEverything();
        }
        if (now) {
            // A folder is there (again): all of it is new.
            m_rootFolders.insert(root, *now);
            rescanRoot(root, true);
        }
    }
}

bool SearchIndexer::watchAncestors()
{
    if (m_inotify < 0)
        return false;
    // Every folder above a root that exists now.
    QHash<QString, std::pair<quint64, quint64>> wanted;
    for (const QString &root : std::as_const(m_roots)) {
        for (QString folder = root; folder != QLatin1String("/");) {
            folder = parentOf(folder);
            if (const auto id = folderId(folder))
                wanted.insert(folder, *id);
        }
    }
    for (auto it = m_ancestors.begin(); it != m_ancestors.end();) {
        const auto w = wanted.constFind(it.key());
        if (w != wanted.constEnd() && *w == it.value().second) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(m_inotify, it.value().first);
        m_ancestorWatches.remove(it.value().first);
        it = m_ancestors.erase(it);
    }
    bool added = false;
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        if (m_ancestors.contains(it.key()))
            continue;
        if (beforeWatchingAncestor())
            beforeWatchingAncestor()(it.key());
        const QByteArray encoded = filePathBytes(it.key());
        const int wd = ::inotify_add_watch(m_inotify, encoded.constData(), kAncestorMask);
        if (wd < 0)
            continue;
        m_ancestorWatches.insert(wd, it.key());
        m_ancestors.insert(it.key(), {wd, it.value()});
        added = true;
    }
    return added;
}

std::function<void(const QString &)> &SearchIndexer::beforeWatchingAncestor()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

void SearchIndexer::setBeforeWatchingAncestor(std::function<void(const QString &)> hook)
{
    beforeWatchingAncestor() = std::move(hook);
}

void SearchIndexer::rescanRoot(const QString &root, bool change)
{
    std::unique_lock lock(m_storeLock);
    QHash<QString, SearchStore::Stamp> known = m_store->stamps(root);
    const bool damaged = m_store->isDamaged();
    lock.unlock();
    if (damaged) {
        storeFailed();    // scans every root again
        return;
    }
    m_stored.insert(root, 0);
    scanFolder(root, &known, true, change);
    for (auto it = known.begin(); it != known.end(); ++it)
        enqueue(it.key(), change);    // gone: reading finds nothing and removes the row
    startWork();
    updateCaughtUp();
}

void SearchIndexer::scanFolder(const QString &folder, QHash<QString, SearchStore::Stamp> *known, bool recursive,
                               bool change)
{
    watchFolder(folder);
    const QByteArray encoded = filePathBytes(folder);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    QStringList subfolders;
    while (dirent *e = ::readdir(dir)) {
        if (isHidden(e->d_name))
            continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString path = (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/')
            + filePathFromBytes(e->d_name);
        if (S_ISDIR(st.st_mode)) {
            if (!isPseudoFileSystem(path, st))
                subfolders.append(path);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        const auto it = known->constFind(path);
        const bool same = it != known->constEnd() && it.value() == stampOf(st);
        if (it != known->constEnd())
            known->erase(it);
        if (!same)
            enqueue(path, change);
    }
    ::closedir(dir);
    if (recursive) {
        for (const QString &sub : std::as_const(subfolders))
            scanFolder(sub, known, true, change);
    } else {
        for (const QString &sub : std::as_const(subfolders))
            if (!m_folderWatches.contains(sub) && !m_unwatched.contains(sub)) {
                QHash<QString, SearchStore::Stamp> below = storedStamps(sub);
                scanFolder(sub, &below, true, change);
                for (auto it = below.begin(); it != below.end(); ++it)
                    enqueue(it.key(), change);
            }
    }
}

QHash<QString, SearchStore::Stamp> SearchIndexer::storedStamps(const QString &folder)
{
    std::lock_guard lock(m_storeLock);
    return m_store ? m_store->stamps(folder) : QHash<QString, SearchStore::Stamp>();
}

void SearchIndexer::watchFolder(const QString &folder)
{
    if (m_inotify < 0 || m_folderWatches.contains(folder))
        return;
    int wd = -1;
    if (m_watchLimit < 0 || m_folderWatches.size() < m_watchLimit) {
        const QByteArray encoded = filePathBytes(folder);
        wd = ::inotify_add_watch(m_inotify, encoded.constData(), kWatchMask);
    } else {
        errno = ENOSPC;
    }
    if (wd < 0) {
        if (errno == ENOSPC) {
            if (m_unwatched.isEmpty())
                systemLog(QStringLiteral("The limit of watched folders is reached; folders beyond it are scanned every %1 s.")
                              .arg(m_rescanIntervalMs / 1000));
            m_unwatched.insert(folder);
            if (!m_rescanTimer->isActive())
                m_rescanTimer->start(m_rescanIntervalMs);
        }
        return;
    }
    m_unwatched.remove(folder);
    m_watchFolders.insert(wd, folder);
    m_folderWatches.insert(folder, wd);
}

void SearchIndexer::unwatchBelow(const QString &folder)
{
    for (auto it = m_folderWatches.begin(); it != m_folderWatches.end();) {
        if (isBelowOrSame(it.key(), folder)) {
            if (m_inotify >= 0)
                ::inotify_rm_watch(m_inotify, it.value());
            m_watchFolders.remove(it.value());
            it = m_folderWatches.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_unwatched.begin(); it != m_unwatched.end();)
        it = isBelowOrSame(*it, folder) ? m_unwatched.erase(it) : std::next(it);
    if (m_unwatched.isEmpty() && m_rescanTimer)
        m_rescanTimer->stop();
}

void SearchIndexer::rescanUnwatched()
{
    if (!m_store)
        return;
    const QSet<QString> folders = m_unwatched;
    for (const QString &folder : folders) {
        if (!folderId(folder)) {
            removeFolder(folder);
            continue;
        }
        QHash<QString, SearchStore::Stamp> known = storedStamps(folder);
        for (auto it = known.begin(); it != known.end();)
            it = parentOf(it.key()) == folder ? std::next(it) : known.erase(it);
        m_unwatched.remove(folder);    // tried again; back in the set when the limit still holds
        scanFolder(folder, &known, false, true);
        for (auto it = known.begin(); it != known.end(); ++it)
            enqueue(it.key(), true);
    }
    if (m_unwatched.isEmpty())
        m_rescanTimer->stop();
    startWork();
    updateCaughtUp();
}

QString SearchIndexer::rootOf(const QString &path) const
{
    for (const QString &r : m_roots)
        if (isBelowOrSame(path, r))
            return r;
    return {};
}

void SearchIndexer::setLiveScopes(const QStringList &folders)
{
    m_liveScopes = folders;
}

bool SearchIndexer::inLiveScope(const QString &path) const
{
    for (const QString &folder : m_liveScopes)
        if (isBelowOrSame(path, folder))
            return true;
    return false;
}

void SearchIndexer::enqueue(const QString &path, bool change)
{
    const QString root = rootOf(path);
    if (root.isEmpty())
        return;
    if (m_caughtUp.remove(root))
        emit rootState(root, false);
    if (m_inFlight.contains(path)) {
        m_again.insert(path);
        return;
    }
    m_queue.push(path, change && inLiveScope(path));
}

void SearchIndexer::startWork()
{
    // Twice as many files in flight as workers, so that no worker waits for the next file;
    // files that take long to read do not count (markSlowTasks gave them a worker more), and
    // urgent files may go beyond.
    for (;;) {
        // While a batch is written, at most a batch more is read, so that a slow write does
        // not gather rows without bound.
        const int reading = int(m_inFlight.size()) - m_slowTasks;
        if (m_queue.isEmpty() || m_shuttingDown || m_results->size() >= kBatchSize || reading >= 3 * m_workers
            || (reading >= 2 * m_workers && !m_queue.hasUrgent()))
            break;
        bool urgent = false;
        const QString path = *m_queue.pop(&urgent);
        auto task = std::make_shared<Task>();
        m_inFlight.insert(path, task);
        // A PDF whose contents could not be read is not read again while they stay the same.
        std::optional<SearchStore::Stamp> unreadable;
        if (const auto kept = m_unreadContents.constFind(path); kept != m_unreadContents.constEnd())
            unreadable = *kept;
        PdfHelperPool *helpers = m_helpers.get();
        const int timeLimit = m_timeLimitMs;
        m_pool->start(
            [this, path, helpers, timeLimit, task, unreadable] {
                task->startedMs = monotonicMs();
                Result r;
                r.path = path;
                struct stat st;
                const QByteArray encoded = filePathBytes(path);
                if (::lstat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
                    r.stamp = stampOf(st);
                    if (const auto item = MetadataItem::create(path)) {
                        r.exists = true;
                        const bool skipContents = unreadable && sameContents(*unreadable, r.stamp)
                                                  && item->contentKind() == MetadataItem::ContentKind::Pdf;
                        bool failed = skipContents;
                        const QVariantMap attributes = item->attributes(!skipContents, helpers, timeLimit, &failed);
                        r.item = SearchStore::prepare(attributes, failed ? SearchStore::kUnreadContents : 0);
                    }
                }
                QMetaObject::invokeMethod(this, [this, r] { takeResult(r); }, Qt::QueuedConnection);
            },
            urgent ? 1 : 0);
        if (!m_slowTimer->isActive())
            m_slowTimer->start();
    }
}

void SearchIndexer::markSlowTasks()
{
    if (m_inFlight.isEmpty()) {
        m_slowTimer->stop();
        return;
    }
    const qint64 now = monotonicMs();
    bool more = false;
    for (const auto &task : std::as_const(m_inFlight)) {
        const qint64 started = task->startedMs.load();
        if (task->slow || started == 0 || now - started < kSlowAfterMs || m_slowTasks >= m_workers)
            continue;
        task->slow = true;
        ++m_slowTasks;
        more = true;
    }
    if (more) {
        m_pool->setMaxThreadCount(m_workers + m_slowTasks);
        startWork();
    }
}

void SearchIndexer::takeResult(const Result &result)
{
    if (const auto task = m_inFlight.take(result.path); task && task->slow) {
        --m_slowTasks;
        m_pool->setMaxThreadCount(m_workers + m_slowTasks);
    }
    m_results->append(result);
    if (m_again.remove(result.path))
        enqueue(result.path, true);
    if (m_results->size() >= kBatchSize || (m_queue.isEmpty() && m_inFlight.isEmpty()))
        flush();
    else if (!m_flushTimer->isActive())
        m_flushTimer->start(kFlushDelayMs);
    startWork();
}

void SearchIndexer::removeFolder(const QString &folder)
{
    unwatchBelow(folder);
    m_folderRemovals.append(folder);
    if (!m_flushTimer->isActive())
        m_flushTimer->start(0);
}

void SearchIndexer::flush()
{
    m_flushTimer->stop();
    if (m_writing || m_shuttingDown)
        return;    // the write under way starts the next when it ends
    if (m_results->isEmpty() && m_folderRemovals.isEmpty()) {
        updateCaughtUp();
        return;
    }
    auto batch = std::make_shared<Batch>();
    batch->results = std::exchange(*m_results, {});
    if (!ensureStore()) {
        // No store to write to: nothing can be searched, but the index is not left waiting.
        m_folderRemovals.clear();
        updateCaughtUp();
        return;
    }
    batch->removals = std::exchange(m_folderRemovals, {});
    if (!m_writer) {
        m_writer = new QThreadPool(this);
        m_writer->setMaxThreadCount(1);
    }
    m_writing = true;
    SearchStore *store = m_store.get();
    m_writer->start([this, store, batch] {
        {
            std::lock_guard lock(m_storeLock);
            m_written = std::make_unique<Written>(write(store, std::move(*batch)));
        }
        QMetaObject::invokeMethod(this, &SearchIndexer::takeWritten, Qt::QueuedConnection);
    });
}

SearchIndexer::Written SearchIndexer::write(SearchStore *store, Batch batch)
{
    Written w;
    w.batch = std::move(batch);
    bool ok = store->begin();
    for (const QString &folder : std::as_const(w.batch.removals)) {
        ok = ok && store->remove(folder, true);
        w.paths.append(folder);
    }
    for (const Result &r : std::as_const(w.batch.results)) {
        if (r.exists && !removedBy(r.path, w.batch.removals))
            ok = ok && store->put(r.path, r.stamp, r.item);
        else
            ok = ok && store->remove(r.path);
        w.paths.append(r.path);
    }
    ok = ok && store->commit();
    if (!ok)
        store->rollback();
    w.ok = ok;
    w.damaged = !ok && store->isDamaged();
    return w;
}

void SearchIndexer::takeWritten()
{
    std::unique_ptr<Written> w;
    {
        std::lock_guard lock(m_storeLock);
        w = std::move(m_written);
    }
    if (!w || m_shuttingDown)
        return;
    m_writing = false;
    if (w->damaged) {
        storeFailed();
    } else if (!w->ok) {
        // Busy or out of space: the same files are tried again a little later.
        systemLog(QStringLiteral("The search index %1 could not be written; trying again.").arg(m_storePath));
        QTimer::singleShot(kTryAgainMs, this, [this, paths = w->paths, removals = w->batch.removals] {
            for (const QString &folder : removals)
                removeFolder(folder);
            for (const QString &p : paths)
                if (!removals.contains(p))
                    enqueue(p);
            startWork();
        });
    } else {
        for (const QString &folder : std::as_const(w->batch.removals))
            for (auto it = m_unreadContents.begin(); it != m_unreadContents.end();)
                it = isBelowOrSame(it.key(), folder) ? m_unreadContents.erase(it) : std::next(it);
        QHash<QString, qint64> storedPerRoot;
        for (const Result &r : std::as_const(w->batch.results)) {
            if (r.exists && !removedBy(r.path, w->batch.removals) && (r.item.flags & SearchStore::kUnreadContents))
                m_unreadContents.insert(r.path, r.stamp);
            else
                m_unreadContents.remove(r.path);
            if (r.exists)
                ++storedPerRoot[rootOf(r.path)];
        }
        emit itemsChanged(w->paths);
        for (auto it = storedPerRoot.begin(); it != storedPerRoot.end(); ++it) {
            if (it.key().isEmpty() || m_caughtUp.contains(it.key()))
                continue;
            emit progress(it.key(), m_stored[it.key()] += it.value());
        }
    }
    // What was read meanwhile: written now when a batch is full or nothing more is coming,
    // else after a pause for company.
    if (!m_folderRemovals.isEmpty() || m_results->size() >= kBatchSize
        || (!m_results->isEmpty() && m_queue.isEmpty() && m_inFlight.isEmpty()))
        flush();
    else if (!m_results->isEmpty() && !m_flushTimer->isActive())
        m_flushTimer->start(kFlushDelayMs);
    startWork();
    updateCaughtUp();
}

void SearchIndexer::writeEverything()
{
    for (;;) {
        if (m_writing) {
            m_writer->waitForDone();
            takeWritten();
            continue;
        }
        if (m_results->isEmpty() && m_folderRemovals.isEmpty())
            return;
        flush();
        if (!m_writing)
            return;    // no store to write to
    }
}

void SearchIndexer::storeFailed()
{
    // A write under way ends first; its rows are read again from the files like all others.
    if (m_writer)
        m_writer->waitForDone();
    m_writing = false;
    m_written.reset();
    m_store.reset();
    m_unreadContents.clear();
    // Readers that open the file from here on may find the next store.
    m_fileGeneration = m_storeGeneration + 1;
    SearchStore::moveAside(m_storePath);
    if (!ensureStore())
        return;
    const QStringList roots = m_roots;
    for (const QString &root : roots)
        rescanRoot(root);
}

void SearchIndexer::updateCaughtUp()
{
    if (!m_queue.isEmpty() || !m_inFlight.isEmpty() || !m_results->isEmpty() || !m_folderRemovals.isEmpty()
        || !m_eventPaths.isEmpty() || m_writing)
        return;
    for (const QString &root : std::as_const(m_roots)) {
        if (m_caughtUp.contains(root))
            continue;
        m_caughtUp.insert(root);
        m_stored.remove(root);
        emit rootState(root, true);
    }
}

void SearchIndexer::readInotify()
{
    alignas(inotify_event) char buffer[64 * 1024];
    bool rescanAll = false;
    bool rootsMoved = false;
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (char *p = buffer; p < buffer + n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(p);
            p += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                rescanAll = true;
                continue;
            }
            if (const auto ancestor = m_ancestorWatches.constFind(e->wd); ancestor != m_ancestorWatches.constEnd()) {
                // Above a root: a folder that comes, goes or moves may be a root or hold one.
                if (e->mask & (IN_ISDIR | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                    rootsMoved = true;
                if (e->mask & IN_IGNORED) {
                    m_ancestors.remove(ancestor.value());
                    m_ancestorWatches.remove(e->wd);
                }
                continue;
            }
            const auto folderIt = m_watchFolders.constFind(e->wd);
            if (folderIt == m_watchFolders.constEnd())
                continue;
            const QString folder = folderIt.value();
            if (e->mask & IN_IGNORED) {
                m_watchFolders.remove(e->wd);
                m_folderWatches.remove(folder);
                continue;
            }
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (m_roots.contains(folder))
                    rootsMoved = true;
                continue;
            }
            if (e->len == 0 || isHidden(e->name))
                continue;
            const QString path = (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/')
                + filePathFromBytes(e->name);
            if (e->mask & IN_ISDIR) {
                if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    removeFolder(path);
                } else if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                    QHash<QString, SearchStore::Stamp> known = storedStamps(path);
                    scanFolder(path, &known, true, true);
                    for (auto it = known.begin(); it != known.end(); ++it)
                        enqueue(it.key(), true);
                }
                continue;
            }
            m_eventPaths.insert(path);
        }
    }
    if (rootsMoved)
        refreshRoots();
    if (rescanAll)
        for (const QString &root : QStringList(m_roots))
            rescanRoot(root, true);
    if (!m_eventPaths.isEmpty())
        m_eventTimer->start(kEventPauseMs);
    startWork();
}

} // namespace platform
