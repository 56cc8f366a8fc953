#pragma once
// The live query of a search window: started from a query text and a scope, it gathers its
// results, then keeps them current; the results are read with its updates held, so they come
// from one state of the query. At most one at a time; starting again stops the one before.
// Also lists a folder for a window whose fields are empty.

#include "SearchItem.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {
class MetadataQuery;
class SearchIndex;
}

namespace quillmoor {

class SearchQueryRun : public QObject
{
    Q_OBJECT
public:
    enum class Started {
        Yes,
        NotAQuery,     // the text does not parse: no query
        NotExecuted,   // the query could not be executed: no query
    };

    // index: the search index to query (null: the process's own).
    explicit SearchQueryRun(platform::SearchIndex *index, QObject *parent = nullptr);
    ~SearchQueryRun() override;

    // Starts the query of text in scope, newest first by creation date, at most maxCount results.
    Started start(const QString &text, const QStringList &scope, int maxCount);
    // Makes the folder one the index keeps up to date (an empty scope searches those).
    void keepIndexed(const QString &folder);
    // Stops the query; there is none afterwards.
    void stop();
    bool isRunning() const { return m_query != nullptr; }

    // Holds and resumes the query's updates while its results are read and shown.
    void holdUpdates();
    void resumeUpdates();
    // The first `max` results, in the query's order, each a new item without a path.
    QList<SearchItemPtr> results(int max) const;

    // The entries of a folder, hidden ones left out, each a new item with its path; entries
    // without a metadata item are left out. No cap.
    static QList<SearchItemPtr> folderItems(const QString &folder);

signals:
    // The first gathering goes on, has finished, or the results changed since.
    void progress();
    void finished();
    void updated();

private:
    platform::SearchIndex *m_index;
    std::unique_ptr<platform::MetadataQuery> m_query;
};

} // namespace quillmoor
