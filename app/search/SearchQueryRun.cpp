/*
 * Owns at most one metadata query at a time and forwards its progress, finished and updated
 * signals as its own. Start and stop drop the previous query and its connections. The readers wrap
 * each result, or each entry of a folder, in a new shared SearchItem.
 */
#include "SearchQueryRun.h"

#include "MetadataQuery.h"
#include "SearchIndex.h"

#include <QDir>
#include <QDirIterator>

namespace quillmoor {

SearchQueryRun::SearchQueryRun(platform::SearchIndex *index, QObject *parent)
    : QObject(parent)
    , m_index(index)
{
}

SearchQueryRun::~SearchQueryRun()
{
    // Stopping here disconnects the query before this object goes.
    stop();
}

SearchQueryRun::Started SearchQueryRun::start(const QString &text, const QStringList &scope, int maxCount)
{
    // Stopping first means a failed start leaves no query, so isRunning is false.
    stop();
    std::unique_ptr<platform::MetadataQuery> query = platform::MetadataQuery::create(
        text, {QString::fromLatin1(platform::MetadataQuery::kContentCreationDate)}, m_index);
    if (!query)
        return Started::NotAQuery;
    query->setSearchScope(scope);
    connect(query.get(), &platform::MetadataQuery::progress, this, &SearchQueryRun::progress);
    connect(query.get(), &platform::MetadataQuery::finished, this, &SearchQueryRun::finished);
    connect(query.get(), &platform::MetadataQuery::updated, this, &SearchQueryRun::updated);
    query->setMaxCount(maxCount);
    query->setSortComparator(platform::compareCreationDatesDescending);
    m_query = std::move(query);
    if (!m_query->execute(true)) {
        m_query->disconnect(this);
        m_query.reset();
        return Started::NotExecuted;
    }
    return Started::Yes;
}

void SearchQueryRun::keepIndexed(const QString &folder)
{
    (m_index ? *m_index : platform::SearchIndex::instance()).addRoot(folder);
}

void SearchQueryRun::stop()
{
    if (!m_query)
        return;
    m_query->stop();
    // Disconnecting after stop keeps any signal the query still sends from reaching this object.
    m_query->disconnect(this);
    m_query.reset();
}

void SearchQueryRun::holdUpdates()
{
    if (m_query)
        m_query->disableUpdates();
}

void SearchQueryRun::resumeUpdates()
{
    if (m_query)
        m_query->enableUpdates();
}

QList<SearchItemPtr> SearchQueryRun::results(int max) const
{
    QList<SearchItemPtr> items;
    if (!m_query)
        return items;
    // With 500 results and max 200, the first 200 are read. A result that cannot be read is
    // skipped, so the list may be shorter than count.
    const int count = std::min(m_query->resultCount(), max);
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        std::optional<platform::MetadataItem> found = m_query->resultAtIndex(i);
        if (!found)
            continue;
        auto item = std::make_shared<SearchItem>();
        item->setMDItem(std::make_shared<const platform::MetadataItem>(std::move(*found)), std::nullopt);
        items.append(std::move(item));
    }
    return items;
}

QList<SearchItemPtr> SearchQueryRun::folderItems(const QString &folder)
{
    QList<SearchItemPtr> items;
    // QDir::System adds entries such as device files and sockets; names starting with a dot are
    // skipped below.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1Char('.')))
            continue;
        std::optional<platform::MetadataItem> found = platform::MetadataItem::create(path);
        if (!found)
            continue;
        auto item = std::make_shared<SearchItem>();
        item->setMDItem(std::make_shared<const platform::MetadataItem>(std::move(*found)), path);
        items.append(std::move(item));
    }
    return items;
}

} // namespace quillmoor
