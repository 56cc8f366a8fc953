#include "SearchIndexer.h"

#include "KernelFileSystems.h"

#include "MetadataItem.h"
#include "PdfHelperClient.h"
#include "SystemLog.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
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
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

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
    const QByteArray encoded = QFile::encodeName(path);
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

} // namespace

struct SearchIndexer::Result
{
    QString path;
    bool exists = false;
    SearchStore::Stamp stamp;
    SearchStore::PreparedItem item;
};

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
    delete m_results;
}

void SearchIndexer::shutDown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_queue.clear();
    m_queued.clear();
    if (m_pool)
        m_pool->waitForDone();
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
    m_store = SearchStore::open(m_storePath);
    if (!m_store) {
        systemLog(QStringLiteral("The search index %1 cannot be opened.").arg(m_storePath));
        return false;
    }
    return true;
}

void SearchIndexer::addRoot(const QString &root)
{
    if (m_shuttingDown || !ensureStore())
        return;
    for (const QString &r : std::as_const(m_roots))
        if (isBelowOrSame(root, r))
            return;
    if (!m_pool) {
        m_pool = new QThreadPool(this);
        m_pool->setMaxThreadCount(m_workers);
        m_helpers = std::make_unique<PdfHelperPool>(m_workers);
        m_flushTimer = new QTimer(this);
        m_flushTimer->setSingleShot(true);
        connect(m_flushTimer, &QTimer::timeout, this, &SearchIndexer::flush);
        m_eventTimer = new QTimer(this);
        m_eventTimer->setSingleShot(true);
        connect(m_eventTimer, &QTimer::timeout, this, [this] {
            const QSet<QString> paths = std::exchange(m_eventPaths, {});
            for (const QString &p : paths)
                enqueue(p);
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
    rescanRoot(root);
}

void SearchIndexer::rescanRoot(const QString &root)
{
    QHash<QString, SearchStore::Stamp> known = m_store->stamps(root);
    m_stored.insert(root, 0);
    scanFolder(root, &known, true);
    for (auto it = known.begin(); it != known.end(); ++it)
        enqueue(it.key());    // gone: reading finds nothing and removes the row
    startWork();
    updateCaughtUp();
}

void SearchIndexer::scanFolder(const QString &folder, QHash<QString, SearchStore::Stamp> *known, bool recursive)
{
    watchFolder(folder);
    const QByteArray encoded = QFile::encodeName(folder);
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
            + QFile::decodeName(e->d_name);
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
            enqueue(path);
    }
    ::closedir(dir);
    if (recursive) {
        for (const QString &sub : std::as_const(subfolders))
            scanFolder(sub, known, true);
    } else {
        for (const QString &sub : std::as_const(subfolders))
            if (!m_folderWatches.contains(sub) && !m_unwatched.contains(sub)) {
                QHash<QString, SearchStore::Stamp> below = m_store->stamps(sub);
                scanFolder(sub, &below, true);
                for (auto it = below.begin(); it != below.end(); ++it)
                    enqueue(it.key());
            }
    }
}

void SearchIndexer::watchFolder(const QString &folder)
{
    if (m_inotify < 0 || m_folderWatches.contains(folder))
        return;
    int wd = -1;
    if (m_watchLimit < 0 || m_folderWatches.size() < m_watchLimit) {
        const QByteArray encoded = QFile::encodeName(folder);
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
        if (!QFileInfo(folder).isDir()) {
            removeFolder(folder);
            continue;
        }
        QHash<QString, SearchStore::Stamp> known = m_store->stamps(folder);
        for (auto it = known.begin(); it != known.end();)
            it = parentOf(it.key()) == folder ? std::next(it) : known.erase(it);
        m_unwatched.remove(folder);    // tried again; back in the set when the limit still holds
        scanFolder(folder, &known, false);
        for (auto it = known.begin(); it != known.end(); ++it)
            enqueue(it.key());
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

void SearchIndexer::enqueue(const QString &path)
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
    if (m_queued.contains(path))
        return;
    m_queued.insert(path);
    m_queue.push_back(path);
}

void SearchIndexer::startWork()
{
    // Twice as many files in flight as workers, so that no worker waits for the next file.
    while (!m_queue.empty() && m_inFlight.size() < 2 * m_workers && !m_shuttingDown) {
        const QString path = m_queue.front();
        m_queue.pop_front();
        m_queued.remove(path);
        m_inFlight.insert(path);
        PdfHelperPool *helpers = m_helpers.get();
        const int timeLimit = m_timeLimitMs;
        m_pool->start([this, path, helpers, timeLimit] {
            Result r;
            r.path = path;
            struct stat st;
            const QByteArray encoded = QFile::encodeName(path);
            if (::lstat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
                r.stamp = stampOf(st);
                if (const auto item = MetadataItem::create(path)) {
                    r.exists = true;
                    r.item = SearchStore::prepare(item->attributes(true, helpers, timeLimit));
                }
            }
            QMetaObject::invokeMethod(this, [this, r] { takeResult(r); }, Qt::QueuedConnection);
        });
    }
}

void SearchIndexer::takeResult(const Result &result)
{
    m_inFlight.remove(result.path);
    m_results->append(result);
    if (m_again.remove(result.path))
        enqueue(result.path);
    if (m_results->size() >= kBatchSize || (m_queue.empty() && m_inFlight.isEmpty()))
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
    if (m_results->isEmpty() && m_folderRemovals.isEmpty()) {
        updateCaughtUp();
        return;
    }
    const QList<Result> results = std::exchange(*m_results, {});
    if (!ensureStore()) {
        // No store to write to: nothing can be searched, but the index is not left waiting.
        m_folderRemovals.clear();
        updateCaughtUp();
        return;
    }
    const QStringList removals = std::exchange(m_folderRemovals, {});
    QStringList paths;
    bool ok = m_store->begin();
    for (const QString &folder : removals) {
        ok = ok && m_store->remove(folder, true);
        paths.append(folder);
    }
    QHash<QString, qint64> storedPerRoot;
    for (const Result &r : results) {
        // A result of a folder removed meanwhile stays out.
        bool removed = false;
        for (const QString &folder : removals)
            removed = removed || isBelowOrSame(r.path, folder);
        if (r.exists && !removed)
            ok = ok && m_store->put(r.path, r.stamp, r.item);
        else
            ok = ok && m_store->remove(r.path);
        paths.append(r.path);
        if (r.exists)
            ++storedPerRoot[rootOf(r.path)];
    }
    ok = ok && m_store->commit();
    if (!ok) {
        m_store->rollback();
        if (!m_store->isDamaged()) {
            // Busy or out of space: the same files are tried again a little later.
            systemLog(QStringLiteral("The search index %1 could not be written; trying again.").arg(m_storePath));
            QTimer::singleShot(5000, this, [this, paths, removals] {
                for (const QString &folder : removals)
                    removeFolder(folder);
                for (const QString &p : paths)
                    if (!removals.contains(p))
                        enqueue(p);
                startWork();
            });
            return;
        }
        storeFailed();
        return;
    }
    emit itemsChanged(paths);
    for (auto it = storedPerRoot.begin(); it != storedPerRoot.end(); ++it) {
        if (it.key().isEmpty() || m_caughtUp.contains(it.key()))
            continue;
        emit progress(it.key(), m_stored[it.key()] += it.value());
    }
    updateCaughtUp();
}

void SearchIndexer::storeFailed()
{
    m_store.reset();
    SearchStore::moveAside(m_storePath);
    if (!ensureStore())
        return;
    emit storeReplaced();
    const QStringList roots = m_roots;
    for (const QString &root : roots)
        if (m_caughtUp.remove(root))
            emit rootState(root, false);
    for (const QString &root : roots)
        rescanRoot(root);
}

void SearchIndexer::updateCaughtUp()
{
    if (!m_queue.empty() || !m_inFlight.isEmpty() || !m_results->isEmpty() || !m_folderRemovals.isEmpty()
        || !m_eventPaths.isEmpty())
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
                    removeFolder(folder);
                continue;
            }
            if (e->len == 0 || isHidden(e->name))
                continue;
            const QString path = (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/')
                + QFile::decodeName(e->name);
            if (e->mask & IN_ISDIR) {
                if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    removeFolder(path);
                } else if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                    QHash<QString, SearchStore::Stamp> known = m_store ? m_store->stamps(path)
                                                                       : QHash<QString, SearchStore::Stamp>();
                    scanFolder(path, &known, true);
                    for (auto it = known.begin(); it != known.end(); ++it)
                        enqueue(it.key());
                }
                continue;
            }
            m_eventPaths.insert(path);
        }
    }
    if (rescanAll)
        for (const QString &root : QStringList(m_roots))
            rescanRoot(root);
    if (!m_eventPaths.isEmpty())
        m_eventTimer->start(kEventPauseMs);
    startWork();
}

} // namespace platform
