#pragma once
// The process-wide search index: keeps the store up to date with the files under its roots and
// tells the live queries when it has caught up and which paths changed.
//
// Lives on the main thread; the indexing itself (scans, text extraction through the PDF helper
// processes, store writes, inotify) runs on a thread of its own. Its signals arrive on the main
// thread, after the store holds the change, so a query that reads the store on a signal sees it.
//
//   auto &index = SearchIndex::instance();
//   index.addRoot(searchFolder);
//   connect(&index, &SearchIndex::itemsChanged, ...);    // re-read the store for these paths
//   connect(&index, &SearchIndex::caughtUp, ...);        // index.hasCaughtUp(scope) now true
//   auto reader = index.openReader();                    // a store of one's own for reading

#include "SearchStore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <memory>

class QThread;

namespace platform {

class SearchIndexer;

class SearchIndex : public QObject
{
    Q_OBJECT
public:
    // The index on SearchStore::defaultPath(), made on first use.
    static SearchIndex &instance();

    // An index on a store of its own (tests, benchmarks). Indexing starts with the first root.
    // `workers`: files read at once (0: one per processor).
    explicit SearchIndex(const QString &storePath, int workers = 0, QObject *parent = nullptr);
    ~SearchIndex() override;

    const QString &storePath() const { return m_storePath; }

    // Settings, for tests: call before the first root. The time one PDF may take (default
    // 20 s); a cap on watched folders below the system's; the interval of rescans of folders
    // left unwatched (default 30 s).
    void setTimeLimit(int ms);
    void setWatchLimit(int watches);
    void setRescanInterval(int ms);

    // Indexes the folder and everything below it, and keeps it up to date. A folder that lies
    // under a root already indexed adds nothing. Relative paths and symbolic links are resolved.
    void addRoot(const QString &folder);
    QStringList roots() const;

    // The folders of a live query, while it runs: new and changed files there are read first.
    void addLiveScope(const QStringList &folders);
    void removeLiveScope(const QStringList &folders);

    // True when every folder of the scope lies under a root whose initial scan is done and no
    // change under it waits to be stored.
    bool hasCaughtUp(const QStringList &scope) const;

    // Stops indexing for good (the process-wide index does so when the application quits).
    void stop();

    // A store connection of the caller's own, for reading (one per thread); null when there is
    // no store to read yet, or it is damaged (*damaged tells).
    std::unique_ptr<SearchStore> openReader(bool *damaged = nullptr) const;

    // Counts the stores: a new one each time the store is replaced. Any thread may ask.
    quint64 storeGeneration() const { return m_storeGeneration.load(); }
    // The store that a reader opening the file now may find: ahead of storeGeneration() from the
    // moment the indexer starts to replace the store until storeReplaced has been told here.
    quint64 fileGeneration() const;
    // Tells this index from every other of the process: a store at the same path made by another
    // index (one since gone, its file deleted and made again) is another store.
    quint64 serial() const { return m_serial; }

    // A reader found the store of that generation damaged (SQLite said so, or a row did not
    // decode): the indexer moves it aside, with a line in the system log, and builds it again;
    // storeReplaced follows. A report about a store already replaced changes nothing.
    void reportDamage(quint64 generation);

signals:
    // Paths whose rows were added, replaced or removed (removed folders: their path alone).
    void itemsChanged(const QStringList &paths);
    // The index caught up with a root (initial scan, or a later burst of changes, done).
    void caughtUp(const QString &root);
    // During an initial scan: how many files of the root are stored so far.
    void progress(const QString &root, qint64 stored);
    // The store was found damaged, moved aside and is being built again: readers open a new
    // connection (openReader) and read again.
    void storeReplaced();

private:
    void onRootState(const QString &root, bool caughtUp);
    void onStoreReplaced();

    QString m_storePath;
    QStringList m_roots;
    QSet<QString> m_caughtUp;
    QHash<QString, int> m_liveScopes;   // folder -> live queries
    QThread *m_thread = nullptr;
    SearchIndexer *m_indexer = nullptr;
    const quint64 m_serial;
    std::atomic<quint64> m_storeGeneration{1};
    quint64 m_damageReported = 0;
};

} // namespace platform
