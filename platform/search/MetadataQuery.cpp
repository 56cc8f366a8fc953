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

// Gathering runs on threads of its own, apart from the pools that make thumbnails or read files.
// It goes to one thread while that one is free: its memory is mapped and its caches are warm
// from the gathering before, where two threads taken in turn would each fault their memory in
// again (a window's searches come one after another). A second thread takes a gathering only
// while the first one reads.
QThreadPool *oneThread(bool kept)
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(1);
    if (kept)
        pool->setExpiryTimeout(-1);
    return pool;
}

void startGathering(std::function<void()> task)
{
    static QThreadPool *const first = oneThread(true);
    static QThreadPool *const second = oneThread(false);
    if (!first->tryStart(task))
        second->start(std::move(task));
}

// Store connections for reading, kept between gatherings: a new connection starts with a cold
// page cache and maps the file anew, which costs more than a whole query. Each belongs to one
// store (its generation, SearchIndex::storeGeneration): a connection to a store since replaced
// is not used again, nor one that another index (since gone) opened at the same path.
class ReaderPool
{
public:
    static ReaderPool &instance()
    {
        static ReaderPool pool;
        return pool;
    }

    // A connection to the index's store, or null (*damaged: because the file is damaged).
    // Called on the index's thread.
    std::unique_ptr<SearchStore> take(SearchIndex &index, quint64 generation, bool *damaged)
    {
        *damaged = false;
        {
            QMutexLocker lock(&m_mutex);
            auto &list = m_idle[index.storePath()];
            while (!list.empty()) {
                Idle idle = std::move(list.back());
                list.pop_back();
                if (idle.index == index.serial() && idle.generation == generation)
                    return std::move(idle.store);
            }
        }
        return index.openReader(damaged);
    }

    void give(std::unique_ptr<SearchStore> store, quint64 index, quint64 generation)
    {
        if (!store || store->isDamaged())
            return;
        QMutexLocker lock(&m_mutex);
        auto &list = m_idle[store->path()];
        if (list.size() < kKept)
            list.push_back({std::move(store), index, generation});
    }

private:
    static constexpr size_t kKept = 4;
    struct Idle
    {
        std::unique_ptr<SearchStore> store;
        quint64 index;   // SearchIndex::serial
        quint64 generation;
    };
    QMutex m_mutex;
    std::map<QString, std::vector<Idle>> m_idle;
};

// A store that cannot be read (not made yet, busy) is tried again after this long.
constexpr int kUnreadableRetryMs = 1000;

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
    bool storeDamaged = false;          // no store: the file is damaged
    std::atomic<bool> cancelled{false};   // the query stopped or went: stop reading at once

    struct Request
    {
        std::shared_ptr<const QueryExpression> expression;
        QStringList scope;
        QStringList sortingAttributes;
        int maxCount = 0;
        bool caughtUp = false;
        quint64 index = 0;        // the serial of the index whose store the gathering reads
        quint64 generation = 0;   // of that store
    };

    void run(const Request &request)
    {
        Results results;
        Outcome outcome = storeDamaged ? Outcome::Damaged : Outcome::Unreadable;
        if (store) {
            // Stopping the query interrupts SQLite, whatever it is doing.
            store->setInterruptFlag(&cancelled);
            const bool ok = read(request, results);
            store->setInterruptFlag(nullptr);
            if (cancelled.load())
                outcome = Outcome::Cancelled;
            else if (ok)
                outcome = Outcome::Read;
            else if (store->isDamaged())
                outcome = Outcome::Damaged;
        }
        ReaderPool::instance().give(std::move(store), request.index, request.generation);
        QMutexLocker lock(&mutex);
        if (!owner)
            return;
        MetadataQuery *query = owner;
        QMetaObject::invokeMethod(
            owner, [query, outcome, results = std::move(results), request]() mutable {
                query->gathered(outcome, std::move(results), request.caughtUp, request.generation);
            },
            Qt::QueuedConnection);
    }

private:
    bool read(const Request &request, Results &results)
    {
        const QueryPrefilter prefilter = QueryPrefilter::of(*request.expression);
        const QString dateName = QString::fromLatin1(kContentCreationDate);
        QStringList others;   // the sorting attributes besides the date
        for (const QString &a : request.sortingAttributes)
            if (a != dateName)
                others.append(a);
        const bool needsAttributes = !others.isEmpty();

        // Only the attributes the expression and the sorting look at are decoded.
        std::optional<QSet<QString>> only = request.expression->attributeNames();
        if (only)
            for (const QString &a : std::as_const(others))
                only->insert(a);
        auto visit = [&](bool exact, const QList<SearchStore::Prefilter> &filters, const SearchStore::Check *check) {
            int fields = SearchStore::PathBytesOnly;
            if (!exact)
                fields |= SearchStore::Attributes | (request.expression->usesTextContent() ? SearchStore::Text : 0);
            if (needsAttributes)
                fields |= SearchStore::Attributes;
            results.clear();
            const qsizetype expected = request.maxCount > 0 ? std::min(request.maxCount, 10000) : 256;
            results.items.reserve(expected);
            results.paths.reserve(expected * 96);
            return store->forEachItem(request.scope, filters, fields, [&](const SearchStore::Row &row) {
                if (cancelled.load(std::memory_order_relaxed))
                    return false;
                if (!exact && !request.expression->matches(row.attributes))
                    return true;
                Result r;
                r.offset = results.paths.size();
                r.size = int(row.pathUtf8.size());
                r.dateMs = row.dateMs;
                results.paths.append(row.pathUtf8);
                if (needsAttributes) {
                    QVariantList values;
                    values.reserve(others.size());
                    for (const QString &a : std::as_const(others))
                        values.append(row.attributes.value(a));
                    r.others = int(results.otherValues.size());
                    results.otherValues.append(std::move(values));
                }
                results.items.append(r);
                return request.maxCount <= 0 || results.size() < request.maxCount;
            }, only, check);
        };
        if (visit(prefilter.exact, prefilter.filters, prefilter.check ? &*prefilter.check : nullptr))
            return true;
        // A store that does not take a prefilter is read whole, and every item evaluated.
        return (!prefilter.filters.isEmpty() || prefilter.check) && !store->isDamaged() && !cancelled.load()
            && visit(false, {}, nullptr);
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
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MetadataQuery::gather);
}

MetadataQuery::~MetadataQuery()
{
    stop();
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
    m_executed = true;
    m_wantsUpdates = wantsUpdates;
    m_gatherer->owner = this;
    if (!m_storeComplete) {
        for (const QString &folder : m_scope)
            m_index->addRoot(folder);
        // Files that change in the scope of an answer kept live are read first.
        m_live = wantsUpdates && !m_scope.isEmpty();
        if (m_live)
            m_index->addLiveScope(m_scope);
    }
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
    m_retry.stop();
    disconnectIndex();
    if (m_live && m_index)
        m_index->removeLiveScope(m_scope);
    m_live = false;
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
    request.index = m_index->serial();
    request.generation = m_index->storeGeneration();
    m_gatherer->store = ReaderPool::instance().take(*m_index, request.generation, &m_gatherer->storeDamaged);
    if (m_index->fileGeneration() != request.generation) {
        // The indexer is replacing the store: the connection may hold the new one, which what
        // this thread knows of the old one (whether it had caught up) does not describe. The
        // replacement is told soon, and gathers anew; until then it is tried again.
        m_gatherer->store.reset();
        m_running = false;
        if (!m_retry.isActive())
            m_retry.start(kUnreadableRetryMs);
        return;
    }
    std::shared_ptr<Gatherer> gatherer = m_gatherer;
    startGathering([gatherer, request] { gatherer->run(request); });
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

void MetadataQuery::gathered(Outcome outcome, Results results, bool caughtUp, quint64 generation)
{
    // An answer of a store replaced since it was asked for (onStoreReplaced has gathered anew).
    if (m_index && generation != m_index->storeGeneration())
        return;
    m_running = false;
    if (m_stopped)
        return;
    if (outcome != Outcome::Read) {
        // Nothing is told of a store that could not be read: not an empty answer, and not that
        // it is complete. A damaged store is reported and built again (storeReplaced gathers
        // anew); one not made yet, or busy, is tried again.
        if (outcome == Outcome::Damaged)
            m_index->reportDamage(generation);
        else if (outcome == Outcome::Unreadable && !m_retry.isActive())
            m_retry.start(kUnreadableRetryMs);
        if (m_again)
            gather();
        return;
    }
    if (m_rebuilding) {
        // A store built again after damage is read as it fills, but told only once it holds the
        // whole scope: the answer shown meanwhile is the last good one.
        if (!caughtUp) {
            if (m_again && !m_stopped)
                gather();
            return;
        }
        m_rebuilding = false;
    }
    const Results &shown = m_pending ? *m_pending : m_results;
    if (m_comparator) {
        // The store gives the newest first: with a comparator of that order nothing moves (told
        // from the dates alone when the comparator is that order).
        using Function = int (*)(const QVariantList &, const QVariantList &);
        const auto *function = m_comparator.target<Function>();
        const bool newestFirst = function && *function == &compareCreationDatesDescending
                                 && m_sortingAttributes.value(0) == QLatin1String(kContentCreationDate);
        const auto newer = [](const Result &a, const Result &b) {
            return a.dateMs && (!b.dateMs || *a.dateMs > *b.dateMs);
        };
        const auto before = [this, &results](const Result &a, const Result &b) {
            return m_comparator(sortValuesOf(results, a), sortValuesOf(results, b)) < 0;
        };
        QList<Result> &items = results.items;
        if (newestFirst ? !std::is_sorted(items.begin(), items.end(), newer)
                        : !std::is_sorted(items.begin(), items.end(), before))
            std::stable_sort(items.begin(), items.end(), before);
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
    // A store being built again is read when it has caught up, not at each of its batches.
    if (m_rebuilding && !caughtUp())
        return;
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
    m_again = false;
    m_rebuilding = true;
    if (m_finished) {
        // Gathering again: the answer stays as it was, and the query says it is gathering.
        m_finished = false;
        if (!m_pending)
            m_pending = m_results;
        m_pendingNotice = Notice::Progress;
        if (m_updatesDisabled == 0)
            notify(Notice::None);
    }
    // The new store is read once it has caught up with the scope (onCaughtUp); a scope with
    // nothing to wait for is read at once.
    if (caughtUp())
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
    return MetadataItem::create(m_results.path(index));
}

QString MetadataQuery::resultPathAtIndex(int index) const
{
    if (index < 0 || index >= m_results.size())
        return QString();
    return m_results.path(index);
}

QVariantList MetadataQuery::sortValuesAtIndex(int index) const
{
    if (index < 0 || index >= m_results.size())
        return {};
    return sortValuesOf(m_results, m_results.items.at(index));
}

void MetadataQuery::Results::clear()
{
    paths.clear();
    items.clear();
    otherValues.clear();
}

const QVariantList &MetadataQuery::Results::othersOf(const Result &result) const
{
    static const QVariantList none;
    return result.others < 0 ? none : otherValues.at(result.others);
}

bool MetadataQuery::Results::operator==(const Results &other) const
{
    if (items.size() != other.items.size())
        return false;
    for (qsizetype k = 0; k < items.size(); ++k) {
        const Result &a = items.at(k), &b = other.items.at(k);
        if (a.dateMs != b.dateMs || pathOf(a) != other.pathOf(b) || othersOf(a) != other.othersOf(b))
            return false;
    }
    return true;
}

QVariantList MetadataQuery::sortValuesOf(const Results &results, const Result &result) const
{
    const QVariantList &others = results.othersOf(result);
    QVariantList values;
    qsizetype other = 0;
    for (const QString &a : m_sortingAttributes) {
        if (a == QLatin1String(kContentCreationDate))
            values.append(result.dateMs ? QVariant(QDateTime::fromMSecsSinceEpoch(*result.dateMs, Qt::UTC)) : QVariant());
        else
            values.append(others.value(other++));
    }
    return values;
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
