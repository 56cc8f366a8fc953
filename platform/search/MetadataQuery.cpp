#include "MetadataQuery.h"

#include "QueryExpression.h"
#include "QueryPrefilter.h"
#include "SearchIndex.h"
#include "SearchStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>
#include <atomic>

namespace platform {

namespace {

// Gathering runs here, apart from the pools that make thumbnails or read files.
QThreadPool &gatherPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// Store connections for reading, kept between gatherings: a new connection starts with a cold
// page cache and maps the file anew, which costs more than a whole query.
class ReaderPool
{
public:
    static ReaderPool &instance()
    {
        static ReaderPool pool;
        return pool;
    }

    std::unique_ptr<SearchStore> take(SearchIndex &index, quint64 *generation = nullptr)
    {
        {
            QMutexLocker lock(&m_mutex);
            if (generation)
                *generation = m_generation[index.storePath()];
            auto &list = m_idle[index.storePath()];
            if (!list.empty()) {
                std::unique_ptr<SearchStore> store = std::move(list.back());
                list.pop_back();
                return store;
            }
        }
        return index.openReader();
    }

    void give(std::unique_ptr<SearchStore> store, quint64 generation)
    {
        if (!store || store->isDamaged())
            return;
        QMutexLocker lock(&m_mutex);
        if (generation != m_generation[store->path()])
            return;
        auto &list = m_idle[store->path()];
        if (list.size() < kKept)
            list.push_back(std::move(store));
    }

    // Connections to a store that was replaced are not used again.
    void forget(const QString &path)
    {
        QMutexLocker lock(&m_mutex);
        m_idle.erase(path);
        ++m_generation[path];
    }

private:
    static constexpr size_t kKept = 4;
    QMutex m_mutex;
    std::map<QString, std::vector<std::unique_ptr<SearchStore>>> m_idle;
    std::map<QString, quint64> m_generation;
};

// Changes come in bursts (a batch of archived PDFs): one new gathering per burst.
constexpr int kChangeDelayMs = 100;

QString canonicalFolder(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

bool under(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

} // namespace

// What a gathering needs, apart from the query object: the worker thread reads through it, and
// hands the answer back to the query while the query still exists.
class MetadataQuery::Gatherer
{
public:
    QMutex mutex;
    MetadataQuery *owner = nullptr;   // guarded by mutex; null once the query is gone
    std::unique_ptr<SearchStore> store; // used by one gathering at a time, then back to the pool
    quint64 generation = 0;             // of the pool's connections to the store
    std::atomic<bool> cancelled{false};   // the query stopped or went: stop reading

    struct Request
    {
        std::shared_ptr<const QueryExpression> expression;
        QStringList scope;
        QStringList sortingAttributes;
        int maxCount = 0;
        bool caughtUp = false;
    };

    void run(const Request &request)
    {
        QList<Result> results;
        const bool ok = store && read(request, results);
        ReaderPool::instance().give(std::move(store), generation);
        QMutexLocker lock(&mutex);
        if (!owner)
            return;
        MetadataQuery *query = owner;
        QMetaObject::invokeMethod(
            owner, [query, ok, results = std::move(results), caughtUp = request.caughtUp]() mutable {
                query->gathered(ok, std::move(results), caughtUp);
            },
            Qt::QueuedConnection);
    }

private:
    bool read(const Request &request, QList<Result> &results)
    {
        const QueryPrefilter prefilter = QueryPrefilter::of(*request.expression);
        const QString dateName = QString::fromLatin1(kContentCreationDate);
        bool needsAttributes = false;
        for (const QString &a : request.sortingAttributes)
            needsAttributes = needsAttributes || a != dateName;

        // Only the attributes the expression and the sorting look at are decoded.
        std::optional<QSet<QString>> only = request.expression->attributeNames();
        if (only)
            for (const QString &a : request.sortingAttributes)
                if (a != dateName)
                    only->insert(a);
        auto visit = [&](bool exact, const QList<SearchStore::Prefilter> &filters) {
            int fields = 0;
            if (!exact)
                fields |= SearchStore::Attributes | (request.expression->usesTextContent() ? SearchStore::Text : 0);
            if (needsAttributes)
                fields |= SearchStore::Attributes;
            results.clear();
            return store->forEachItem(request.scope, filters, fields, [&](const SearchStore::Row &row) {
                if (cancelled.load(std::memory_order_relaxed))
                    return false;
                if (!exact && !request.expression->matches(row.attributes))
                    return true;
                Result r;
                r.path = row.path;
                for (const QString &a : request.sortingAttributes) {
                    if (a == dateName)
                        r.sortValues.append(row.date.isValid() ? QVariant(row.date) : QVariant());
                    else
                        r.sortValues.append(row.attributes.value(a));
                }
                results.append(std::move(r));
                return request.maxCount <= 0 || results.size() < request.maxCount;
            }, only);
        };
        if (visit(prefilter.exact, prefilter.filters))
            return true;
        // A store that does not take a prefilter is read whole, and every item evaluated.
        return !prefilter.filters.isEmpty() && !store->isDamaged() && visit(false, {});
    }
};

std::unique_ptr<MetadataQuery> MetadataQuery::create(const QString &queryText, const QStringList &sortingAttributes,
                                                     SearchIndex *index)
{
    auto expression = QueryExpression::parse(queryText);
    if (!expression)
        return nullptr;
    return std::unique_ptr<MetadataQuery>(
        new MetadataQuery(queryText, std::make_shared<const QueryExpression>(std::move(*expression)), sortingAttributes,
                          index ? index : &SearchIndex::instance()));
}

MetadataQuery::MetadataQuery(const QString &text, std::shared_ptr<const QueryExpression> expression,
                             const QStringList &sortingAttributes, SearchIndex *index)
    : m_text(text)
    , m_expression(std::move(expression))
    , m_sortingAttributes(sortingAttributes)
    , m_index(index)
    , m_gatherer(std::make_shared<Gatherer>())
{
}

MetadataQuery::~MetadataQuery()
{
    disconnectIndex();
    m_gatherer->cancelled = true;
    QMutexLocker lock(&m_gatherer->mutex);
    m_gatherer->owner = nullptr;
}

void MetadataQuery::setSearchScope(const QStringList &folders)
{
    m_scope.clear();
    for (const QString &folder : folders)
        if (!folder.isEmpty())
            m_scope.append(canonicalFolder(folder));
}

void MetadataQuery::setMaxCount(int maxCount)
{
    m_maxCount = qMax(0, maxCount);
}

void MetadataQuery::setSortComparator(SortComparator comparator)
{
    m_comparator = std::move(comparator);
}

bool MetadataQuery::execute(bool wantsUpdates)
{
    if (m_executed)
        return false;
    quint64 generation = 0;
    std::unique_ptr<SearchStore> probe = ReaderPool::instance().take(*m_index, &generation);
    if (!probe)
        return false;
    ReaderPool::instance().give(std::move(probe), generation);
    m_executed = true;
    m_wantsUpdates = wantsUpdates;
    m_gatherer->owner = this;
    if (!m_storeComplete)
        for (const QString &folder : m_scope)
            m_index->addRoot(folder);
    m_connections.append(connect(m_index, &SearchIndex::itemsChanged, this, &MetadataQuery::onItemsChanged));
    m_connections.append(connect(m_index, &SearchIndex::caughtUp, this, &MetadataQuery::onCaughtUp));
    m_connections.append(connect(m_index, &SearchIndex::storeReplaced, this, &MetadataQuery::onStoreReplaced));
    gather();
    return true;
}

void MetadataQuery::stop()
{
    m_stopped = true;
    m_gatherer->cancelled = true;
    disconnectIndex();
}

bool MetadataQuery::isGathering() const
{
    return m_executed && !m_finished && !m_stopped;
}

void MetadataQuery::disconnectIndex()
{
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
}

void MetadataQuery::gather()
{
    if (m_stopped)
        return;
    if (m_running) {
        m_again = true;
        return;
    }
    m_running = true;
    m_again = false;
    Gatherer::Request request;
    request.expression = m_expression;
    request.scope = m_scope;
    request.sortingAttributes = m_sortingAttributes;
    request.maxCount = m_maxCount;
    // Whether the index had caught up is asked before reading: the answer then holds all of it.
    request.caughtUp = caughtUp();
    m_gatherer->store = ReaderPool::instance().take(*m_index, &m_gatherer->generation);
    std::shared_ptr<Gatherer> gatherer = m_gatherer;
    gatherPool().start([gatherer, request] { gatherer->run(request); });
}

void MetadataQuery::gatherSoon()
{
    if (m_soon || m_stopped)
        return;
    m_soon = true;
    QTimer::singleShot(kChangeDelayMs, this, [this] {
        m_soon = false;
        gather();
    });
}

void MetadataQuery::gathered(bool ok, QList<Result> results, bool caughtUp)
{
    m_running = false;
    if (m_stopped)
        return;
    const QList<Result> &shown = m_pending ? *m_pending : m_results;
    if (!ok)
        results = shown;   // an unreadable store changes nothing
    else if (m_comparator) {
        // The store gives the newest first: with a comparator of that order nothing moves.
        const auto before = [this](const Result &a, const Result &b) {
            return m_comparator(a.sortValues, b.sortValues) < 0;
        };
        if (!std::is_sorted(results.begin(), results.end(), before))
            std::stable_sort(results.begin(), results.end(), before);
    }
    Notice notice = Notice::None;
    if (!m_finished && caughtUp) {
        m_finished = true;
        notice = Notice::Finish;
    } else if (results != shown) {
        notice = m_finished ? Notice::Update : Notice::Progress;
    }
    if (notice != Notice::None) {
        m_pending = std::move(results);
        m_pendingNotice = std::max(m_pendingNotice, notice);
    }
    if (m_finished && !m_wantsUpdates)
        stop();
    if (m_updatesDisabled == 0)
        notify(Notice::None);
    if (m_again && !m_stopped)
        gather();
}

void MetadataQuery::notify(Notice)
{
    if (!m_pending)
        return;
    m_results = std::move(*m_pending);
    m_pending.reset();
    const Notice notice = m_pendingNotice;
    m_pendingNotice = Notice::None;
    switch (notice) {
    case Notice::Progress: emit progress(); break;
    case Notice::Finish: emit finished(); break;
    case Notice::Update: emit updated(); break;
    case Notice::None: break;
    }
}

void MetadataQuery::disableUpdates()
{
    ++m_updatesDisabled;
}

void MetadataQuery::enableUpdates()
{
    if (m_updatesDisabled == 0)
        return;
    if (--m_updatesDisabled == 0) {
        // Told after the caller's own work is done, not inside its enable call.
        QTimer::singleShot(0, this, [this] {
            if (m_updatesDisabled == 0)
                notify(Notice::None);
        });
    }
}

bool MetadataQuery::caughtUp() const
{
    if (m_storeComplete)
        return true;
    const QStringList folders = m_scope.isEmpty() ? m_index->roots() : m_scope;
    // Without a folder to search there is nothing to wait for.
    return folders.isEmpty() || m_index->hasCaughtUp(folders);
}

bool MetadataQuery::inScope(const QString &path) const
{
    if (m_scope.isEmpty())
        return true;
    for (const QString &folder : m_scope)
        if (under(path, folder) || under(folder, path))
            return true;
    return false;
}

void MetadataQuery::onItemsChanged(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (inScope(path)) {
            gatherSoon();
            return;
        }
    }
}

void MetadataQuery::onCaughtUp()
{
    if (!m_finished && caughtUp())
        gather();
}

void MetadataQuery::onStoreReplaced()
{
    ReaderPool::instance().forget(m_index->storePath());
    // The running gathering, if any, reads the old file: the next one opens the new.
    auto next = std::make_shared<Gatherer>();
    {
        m_gatherer->cancelled = true;
        QMutexLocker lock(&m_gatherer->mutex);
        m_gatherer->owner = nullptr;
    }
    next->owner = this;
    m_gatherer = next;
    m_running = false;
    gather();
}

int MetadataQuery::resultCount() const
{
    return int(m_results.size());
}

std::optional<MetadataItem> MetadataQuery::resultAtIndex(int index) const
{
    if (index < 0 || index >= m_results.size())
        return std::nullopt;
    return MetadataItem::create(m_results.at(index).path);
}

QString MetadataQuery::resultPathAtIndex(int index) const
{
    if (index < 0 || index >= m_results.size())
        return QString();
    return m_results.at(index).path;
}

QVariantList MetadataQuery::sortValuesAtIndex(int index) const
{
    if (index < 0 || index >= m_results.size())
        return {};
    return m_results.at(index).sortValues;
}

int compareCreationDatesDescending(const QVariantList &first, const QVariantList &second)
{
    const QDateTime a = first.isEmpty() ? QDateTime() : first.first().toDateTime();
    const QDateTime b = second.isEmpty() ? QDateTime() : second.first().toDateTime();
    if (!a.isValid() || !b.isValid())
        return a.isValid() ? -1 : (b.isValid() ? 1 : 0);
    return a > b ? -1 : (a < b ? 1 : 0);
}

} // namespace platform
