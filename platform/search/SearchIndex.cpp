/*
 * Gives the calling thread access to an indexer that runs on its own QThread. The constructor
 * moves a SearchIndexer there and relays its signals, and every setting or root change is posted
 * to it as a lambda. On this side it keeps the roots, with none inside another, counted live
 * scopes, and the roots reported caught up. All of these are reset or pruned as the indexer
 * reports back. stop ends the thread, and after it every call that needs the indexer returns
 * early.
 */
#include "SearchIndex.h"

#include "SearchIndexer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <atomic>

namespace platform {

namespace {

// The check of the character after the prefix keeps /a/bc from counting as below /a/b. The folder
// "/" holds every path.
bool isBelowOrSame(const QString &path, const QString &folder)
{
    if (path == folder || folder == QLatin1String("/"))
        return true;
    return path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == QLatin1Char('/');
}

// Where canonicalFilePath gives an empty string, for example for a missing folder, the cleaned
// absolute path is used instead. This keeps roots, scopes and checks keyed alike.
QString resolved(const QString &folder)
{
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

quint64 nextSerial()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

} // namespace

SearchIndex &SearchIndex::instance()
{
    // Created on first use and not deleted here. When an application exists, stop runs at
    // aboutToQuit.
    static SearchIndex *index = [] {
        auto *i = new SearchIndex(SearchStore::defaultPath());
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, i, &SearchIndex::stop);
        return i;
    }();
    return *index;
}

SearchIndex::SearchIndex(const QString &storePath, int workers, QObject *parent)
    : QObject(parent)
    , m_storePath(storePath)
    , m_serial(nextSerial())
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("search indexer"));
    // A worker count of zero or less falls back to QThread::idealThreadCount.
    m_indexer = new SearchIndexer(storePath, workers > 0 ? workers : QThread::idealThreadCount());
    m_indexer->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_indexer, &QObject::deleteLater);
    connect(m_indexer, &SearchIndexer::itemsChanged, this, &SearchIndex::itemsChanged);
    connect(m_indexer, &SearchIndexer::progress, this, &SearchIndex::progress);
    connect(m_indexer, &SearchIndexer::storeReplaced, this, &SearchIndex::onStoreReplaced);
    connect(m_indexer, &SearchIndexer::rootState, this, &SearchIndex::onRootState);
    m_thread->start();
}

SearchIndex::~SearchIndex()
{
    stop();
}

void SearchIndex::stop()
{
    // Clearing m_indexer makes a second call, such as the destructor after aboutToQuit, return
    // here.
    if (!m_indexer)
        return;
    // Waits until shutDown has run on the indexer's thread before its event loop is told to quit.
    QMetaObject::invokeMethod(m_indexer, &SearchIndexer::shutDown, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();    // the indexer is deleted as its thread finishes
    delete m_thread;
    m_thread = nullptr;
    m_indexer = nullptr;
}

void SearchIndex::setTimeLimit(int ms)
{
    if (m_indexer)
        QMetaObject::invokeMethod(m_indexer, [i = m_indexer, ms] { i->setTimeLimit(ms); });
}

void SearchIndex::setWatchLimit(int watches)
{
    if (m_indexer)
        QMetaObject::invokeMethod(m_indexer, [i = m_indexer, watches] { i->setWatchLimit(watches); });
}

void SearchIndex::setRescanInterval(int ms)
{
    if (m_indexer)
        QMetaObject::invokeMethod(m_indexer, [i = m_indexer, ms] { i->setRescanInterval(ms); });
}

void SearchIndex::addRoot(const QString &folder)
{
    const QString root = resolved(folder);
    if (!m_indexer)
        return;
    // A folder inside an existing root is ignored. For example, /a/b adds nothing while /a is a
    // root.
    for (const QString &r : std::as_const(m_roots))
        if (isBelowOrSame(root, r))
            return;
    // The loop runs backwards so that removeAt does not shift the indexes still to visit. Roots
    // inside the new one are dropped together with their caught-up state.
    for (qsizetype i = m_roots.size() - 1; i >= 0; --i)
        if (isBelowOrSame(m_roots[i], root)) {
            m_caughtUp.remove(m_roots[i]);
            m_roots.removeAt(i);
        }
    m_roots.append(root);
    QMetaObject::invokeMethod(m_indexer, [i = m_indexer, root] { i->addRoot(root); });
}

void SearchIndex::addLiveScope(const QStringList &folders)
{
    // Counted per folder, so a scope added by two callers stays live until both remove it.
    for (const QString &folder : folders)
        ++m_liveScopes[resolved(folder)];
    if (m_indexer)
        QMetaObject::invokeMethod(m_indexer, [i = m_indexer, scopes = m_liveScopes.keys()] { i->setLiveScopes(scopes); });
}

void SearchIndex::removeLiveScope(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const auto it = m_liveScopes.find(resolved(folder));
        if (it != m_liveScopes.end() && --it.value() <= 0)
            m_liveScopes.erase(it);
    }
    if (m_indexer)
        QMetaObject::invokeMethod(m_indexer, [i = m_indexer, scopes = m_liveScopes.keys()] { i->setLiveScopes(scopes); });
}

QStringList SearchIndex::roots() const
{
    return m_roots;
}

bool SearchIndex::hasCaughtUp(const QStringList &scope) const
{
    // An empty scope means all roots. With no roots, nothing has caught up.
    const QStringList folders = scope.isEmpty() ? m_roots : scope;
    if (folders.isEmpty())
        return false;
    for (const QString &folder : folders) {
        const QString f = resolved(folder);
        bool covered = false;
        for (const QString &r : m_caughtUp)
            covered = covered || isBelowOrSame(f, r);
        if (!covered)
            return false;
    }
    return true;
}

std::unique_ptr<SearchStore> SearchIndex::openReader(bool *damaged) const
{
    SearchStore::Opening opening;
    // Opened without repair. The caller learns through damaged whether the opening found damage.
    std::unique_ptr<SearchStore> store = SearchStore::open(m_storePath, SearchStore::Repair::No, &opening);
    if (damaged)
        *damaged = opening.damaged;
    return store;
}

quint64 SearchIndex::fileGeneration() const
{
    // After stop, the generation counted here is returned instead.
    return m_indexer ? m_indexer->fileGeneration() : m_storeGeneration.load();
}

void SearchIndex::reportDamage(quint64 generation)
{
    // Reported once per generation, and only for the current one.
    if (!m_indexer || generation != m_storeGeneration.load() || generation == m_damageReported)
        return;
    m_damageReported = generation;
    // The indexer may have replaced that store already (the signal is on its way): it tells.
    QMetaObject::invokeMethod(m_indexer, [i = m_indexer, generation] { i->storeDamaged(generation); });
}

void SearchIndex::onStoreReplaced()
{
    // A new store has caught up with nothing yet: the indexer tells again as it does.
    m_caughtUp.clear();
    ++m_storeGeneration;
    emit storeReplaced();
}

void SearchIndex::onRootState(const QString &root, bool caughtUp)
{
    // Reports for a root that is no longer listed, such as one dropped as nested, are ignored.
    if (!m_roots.contains(root))
        return;
    if (!caughtUp) {
        m_caughtUp.remove(root);
        return;
    }
    m_caughtUp.insert(root);
    emit this->caughtUp(root);
}

} // namespace platform
