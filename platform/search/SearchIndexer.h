#pragma once
// The worker of the search index: keeps the store equal to the files under the roots.
//
// Lives on a thread of its own (SearchIndex makes it). For each root: an initial scan that
// compares every file's inode, size, modification and change time with its row (an extended
// attribute change moves the change time) and queues the files that differ; rows of files that
// are gone are removed. Then inotify watches on every folder keep it up to date; where the
// system's watch limit is reached, the folders left unwatched are scanned again periodically,
// and only then is a timer running: an idle indexer waits on its inotify descriptor alone.
//
// Queued files are read in parallel on a pool of workers (PDFs through helper processes with a
// time limit each); their rows are written in batches, one transaction each, on a thread of
// their own, so that reading goes on while a batch is written (the rows read meanwhile make the
// next batch); after each itemsChanged tells which paths changed. New and changed files in the
// scope of a live query are read before the others; a file that takes long to read (a PDF that
// keeps its helper busy until the time limit) does not hold its worker's place: another worker
// takes over the queue. A PDF that ran out of time, or crashed its helper, is kept without its
// contents and not read again until its contents change (its size or modification time).
// Hidden files and folders (names beginning with a dot) and symbolic links are not indexed;
// folders have no rows of their own.
//
// The folders above each root are watched too: a root that is moved away or deleted loses its
// rows, and one that comes back (moved back, or made again) is watched and scanned again.

#include "ReadQueue.h"
#include "SearchStore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;
class QThreadPool;
class QTimer;

namespace platform {

class PdfHelperPool;

class SearchIndexer : public QObject
{
    Q_OBJECT
public:
    SearchIndexer(const QString &storePath, int workers);
    ~SearchIndexer() override;

    // Settings for tests; call before the first root.
    void setTimeLimit(int ms) { m_timeLimitMs = ms; }
    void setWatchLimit(int watches) { m_watchLimit = watches; }       // our own cap, below the system's
    void setRescanInterval(int ms) { m_rescanIntervalMs = ms; }
    // For tests: called on the indexing thread just before a folder above a root is watched
    // (null: nothing). Set while no index runs.
    static void setBeforeWatchingAncestor(std::function<void(const QString &folder)> hook);

public slots:
    void addRoot(const QString &root);
    // The folders of the live queries (each folder and all below it).
    void setLiveScopes(const QStringList &folders);
    void shutDown();
    // Counts the stores as the file on disk holds them: one more as soon as a replacement
    // touches the file, before storeReplaced is told. Any thread may ask.
    quint64 fileGeneration() const { return m_fileGeneration.load(); }
    // A reader found the store of that generation (1 for the first, one more for each
    // replacement) damaged: unless replaced since, it is moved aside and built again.
    void storeDamaged(quint64 generation);

signals:
    void itemsChanged(const QStringList &paths);
    void rootState(const QString &root, bool caughtUp);
    void progress(const QString &root, qint64 stored);
    void storeReplaced();

private:
    struct Result;
    struct Task;
    bool ensureStore();
    void scanFolder(const QString &folder, QHash<QString, SearchStore::Stamp> *known, bool recursive, bool change);
    void rescanRoot(const QString &root, bool change = false);
    void watchFolder(const QString &folder);
    QHash<QString, SearchStore::Stamp> storedStamps(const QString &folder);
    void unwatchBelow(const QString &folder);
    // `change`: the file was found new or changed after its root's scan.
    void enqueue(const QString &path, bool change = false);
    void startWork();
    void markSlowTasks();
    bool inLiveScope(const QString &path) const;
    void takeResult(const Result &result);
    void flush();
    struct Batch;
    struct Written;
    static Written write(SearchStore *store, Batch batch);
    void takeWritten();
    void writeEverything();
    void removeFolder(const QString &folder);
    void readInotify();
    void refreshRoots();
    void refreshRootFolders();
    // Watches the folders above the roots that are there now; true when it watches a new one.
    bool watchAncestors();
    static std::function<void(const QString &)> &beforeWatchingAncestor();
    void rescanUnwatched();
    void updateCaughtUp();
    void storeFailed();
    void replaced();
    QString rootOf(const QString &path) const;

    QString m_storePath;
    // The store is used by this thread and, during a write, by the writer's thread: one at a
    // time, under m_storeLock.
    std::unique_ptr<SearchStore> m_store;
    std::mutex m_storeLock;
    QThreadPool *m_writer = nullptr;       // one thread
    bool m_writing = false;                // a batch is being written
    std::unique_ptr<Written> m_written;    // the outcome of the write that ended, until taken
    // The PDFs kept without their contents (they ran out of time), not read again while their
    // contents stay the same.
    QHash<QString, SearchStore::Stamp> m_unreadContents;
    int m_workers;
    int m_timeLimitMs;
    int m_watchLimit = -1;
    int m_rescanIntervalMs = 30000;
    std::unique_ptr<PdfHelperPool> m_helpers;
    QThreadPool *m_pool = nullptr;

    QStringList m_roots;
    QStringList m_liveScopes;
    QSet<QString> m_caughtUp;
    ReadQueue m_queue;
    QHash<QString, std::shared_ptr<Task>> m_inFlight;
    int m_slowTasks = 0;                   // in flight, and reading for long
    QTimer *m_slowTimer = nullptr;
    QSet<QString> m_again;                 // changed again while being read
    QList<Result> *m_results = nullptr;    // read, not yet written
    QStringList m_folderRemovals;
    QTimer *m_flushTimer = nullptr;
    QTimer *m_eventTimer = nullptr;
    QTimer *m_rescanTimer = nullptr;
    QHash<QString, qint64> m_stored;       // per root, during its initial scan

    int m_inotify = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QString> m_watchFolders;    // watch descriptor -> folder
    QHash<QString, int> m_folderWatches;
    QSet<QString> m_unwatched;
    // The folder each root is (device and inode), for the roots that exist; and the watched
    // folders above the roots, which tell when a root goes or comes back.
    QHash<QString, std::pair<quint64, quint64>> m_rootFolders;
    QHash<int, QString> m_ancestorWatches;              // watch descriptor -> folder
    QHash<QString, std::pair<int, std::pair<quint64, quint64>>> m_ancestors;   // folder -> descriptor, inode
    QSet<QString> m_eventPaths;            // paths touched by events, handled after a short pause
    bool m_shuttingDown = false;
    bool m_openFailed = false;    // told in the log once until the store opens again
    quint64 m_storeGeneration = 1;         // counts storeReplaced
    std::atomic<quint64> m_fileGeneration{1};
};

} // namespace platform
