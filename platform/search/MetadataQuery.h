#pragma once
// A live query of the search index: the items of a scope whose attributes match a query text,
// capped and sorted, kept up to date as files come, change and go.
//
//   auto query = MetadataQuery::create(text, {MetadataQuery::kContentCreationDate});
//   if (!query) ...                                  // the text does not parse
//   query->setSearchScope({folder});
//   query->setMaxCount(10000);
//   query->setSortComparator(compareCreationDatesDescending);
//   connect(query.get(), &MetadataQuery::progress, ...);   // during the first gathering
//   connect(query.get(), &MetadataQuery::finished, ...);   // the index caught up with the scope
//   connect(query.get(), &MetadataQuery::updated, ...);    // a later change altered the answer
//   query->execute();
//   query->disableUpdates();
//   for (int i = 0; i < query->resultCount(); ++i) query->resultAtIndex(i);
//   query->enableUpdates();
//
// The query lives on the thread that made it (the main thread) and its signals arrive there;
// gathering runs on a worker thread with a store connection of its own. Executing a query makes
// its scope's folders roots of the index, so that searching a folder indexes it, and, while an
// answer kept live runs, its scope one whose new and changed files the index reads first.
//
// Language: `attribute == "value"modifiers` and `!=`, joined with `&&`, `||`, `!` and
// parentheses (see QueryExpression). Results are the items in the scope that match. The store
// hands them over newest first; the first max-count of them are the results, which the sort
// comparator then orders (stably).

#include "MetadataItem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class QueryExpression;
class SearchIndex;

class MetadataQuery : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kContentCreationDate = "kMDItemContentCreationDate";

    // Orders two results by the values of the sorting attributes (one value per sorting
    // attribute, in the order given at creation; a null QVariant where the item lacks it):
    // negative when the first sorts before the second, 0 when equal, positive after.
    using SortComparator = std::function<int(const QVariantList &, const QVariantList &)>;

    // A query of the text over the index (the process-wide one when none is given), or null when
    // the text does not parse. The sorting attributes are the values the comparator receives.
    static std::unique_ptr<MetadataQuery> create(const QString &queryText,
                                                 const QStringList &sortingAttributes = {},
                                                 SearchIndex *index = nullptr);
    ~MetadataQuery() override;

    const QString &queryText() const { return m_text; }

    // Folders whose items the query searches (each folder and all below it). Set before
    // executing; an empty scope searches every indexed root.
    void setSearchScope(const QStringList &folders);
    const QStringList &searchScope() const { return m_scope; }

    // At most this many results (0: no limit).
    void setMaxCount(int maxCount);
    int maxCount() const { return m_maxCount; }

    void setSortComparator(SortComparator comparator);

    // For a store filled by other means than the index's scans (benchmarks): the scope does not
    // become a root of the index, and the store counts as caught up with it.
    void setStoreComplete(bool complete) { m_storeComplete = complete; }

    // Starts gathering; with `wantsUpdates` the answer is kept live afterwards. False when the
    // query has been executed before. A store that cannot be read yet is read once it can; a
    // damaged one is built again and then read: the query finishes only with an answer read.
    bool execute(bool wantsUpdates = true);
    // Stops gathering and updating at once (a reading in progress is interrupted); the results
    // stay as they are.
    void stop();
    bool isGathering() const;
    bool isStopped() const { return m_stopped; }

    // While updates are disabled the results do not change: reads between the two calls see one
    // state of the answer. Calls nest; changes found meanwhile come at the last enable.
    void disableUpdates();
    void enableUpdates();

    int resultCount() const;
    // The item of the result at the index (in sort order), or none when the index is out of
    // range or the file is gone.
    std::optional<MetadataItem> resultAtIndex(int index) const;
    // The path of the result at the index, or an empty text when out of range.
    QString resultPathAtIndex(int index) const;
    // The values of the sorting attributes of the result at the index.
    QVariantList sortValuesAtIndex(int index) const;

signals:
    // The first gathering found results, while the index still catches up with the scope; or
    // the store was built again (it was damaged) and the query gathers anew, its results as
    // they were until the new store has caught up with the scope.
    void progress();
    // The gathering is complete: the index had caught up with the scope. Told once, and once
    // more after each rebuilt store has caught up.
    void finished();
    // A later change of the files altered the answer.
    void updated();

private:
    // A result: where its path is in the answer's paths, its date, and where the values of its
    // other sorting attributes are (none when the date alone sorts); the comparator's values are
    // made of them when it asks.
    struct Result
    {
        qsizetype offset = 0;
        int size = 0;
        int others = -1;
        std::optional<qint64> dateMs;
    };
    // An answer: its paths kept as the store holds them (UTF-8, one after another in one
    // buffer, made into strings when asked for), the results in order, and the values of the
    // other sorting attributes (in order, the date's place left out).
    struct Results
    {
        QByteArray paths;
        QList<Result> items;
        QList<QVariantList> otherValues;
        void clear();
        qsizetype size() const { return items.size(); }
        QByteArrayView pathOf(const Result &result) const { return QByteArrayView(paths).sliced(result.offset, result.size); }
        QString path(qsizetype index) const { return QString::fromUtf8(pathOf(items.at(index))); }
        const QVariantList &othersOf(const Result &result) const;
        bool operator==(const Results &other) const;
    };
    QVariantList sortValuesOf(const Results &results, const Result &result) const;
    class Gatherer;
    enum class Notice { None, Progress, Update, Finish };
    enum class Outcome { Read, Unreadable, Damaged, Cancelled };

    MetadataQuery(const QString &text, std::shared_ptr<const QueryExpression> expression,
                  const QStringList &sortingAttributes, SearchIndex *index);
    void gather();
    void gatherSoon();
    void gathered(Outcome outcome, Results results, bool caughtUp, quint64 generation);
    void notify(Notice notice);
    void onItemsChanged(const QStringList &paths);
    void onCaughtUp();
    void onStoreReplaced();
    bool inScope(const QString &path) const;
    bool caughtUp() const;
    void disconnectIndex();

    QString m_text;
    std::shared_ptr<const QueryExpression> m_expression;
    QStringList m_sortingAttributes;
    QPointer<SearchIndex> m_index;   // guarded: a query may outlive its index
    QStringList m_scope;
    int m_maxCount = 0;
    SortComparator m_comparator;

    bool m_storeComplete = false;
    bool m_live = false;     // the scope is one of the index's live scopes
    bool m_executed = false;
    bool m_wantsUpdates = true;
    bool m_stopped = false;
    bool m_finished = false;
    // The store was built again and has not caught up with the scope yet: what it holds is part
    // of the answer, and nothing of it is told.
    bool m_rebuilding = false;
    int m_updatesDisabled = 0;

    // Gathering: at most one runs at a time; a change meanwhile asks for another after it.
    bool m_running = false;
    bool m_again = false;
    bool m_soon = false;
    std::shared_ptr<Gatherer> m_gatherer;
    QTimer m_retry;
    QList<QMetaObject::Connection> m_connections;

    Results m_results;
    // Found while updates were disabled: applied, and told, at the last enable.
    std::optional<Results> m_pending;
    Notice m_pendingNotice = Notice::None;
};

// Newest first by the first sort value (a date); items without a date sort last; equal dates
// compare equal.
int compareCreationDatesDescending(const QVariantList &first, const QVariantList &second);

} // namespace platform
