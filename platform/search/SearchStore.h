#pragma once
// The search index's persistent store: one SQLite database in WAL mode, one row per file under
// the indexed roots, with two FTS5 indexes over case- and diacritic-folded text.
//
// Schema (user_version kSchemaVersion):
//
//   items(id INTEGER PRIMARY KEY,   -- the sort key, see sortKey(): newest first is id DESC
//         path TEXT UNIQUE,         -- absolute path, the UNIQUE index serves scopes (prefix ranges)
//         inode, size, mtime_ns, ctime_ns INTEGER,   -- what the indexer compares
//         date_ms INTEGER,          -- kMDItemContentCreationDate in ms since the epoch, or NULL
//         attributes BLOB)          -- every attribute but kMDItemTextContent (encodeAttributes)
//   texts(id INTEGER PRIMARY KEY,   -- the item's id
//         text TEXT)                -- kMDItemTextContent, for items that have one
//
//   words USING fts5(name, people, other, content)   tokens: SearchText::tokens of each value
//   substrings USING fts5(name, people)              trigrams of SearchText::normalize of each value
//
// Columns of both indexes:
//   name    kMDItemDisplayName
//   people  kMDItemAuthors, kMDItemAuthorEmailAddresses, kMDItemRecipients,
//           kMDItemRecipientEmailAddresses (each value on its own line)
//   other   every other text attribute but the path (title, subject, keywords, tags, ...)
//   content kMDItemTextContent
// Text is folded with SearchText (case and diacritics) before it is indexed, so a prefilter
// term must be folded the same way. In `words` every token is one token of SearchText::tokens (white
// space dropped, a punctuation mark a token of its own), so `"term"*` on a column is exactly "some token
// of this column starts with term" and `"term"` "some token equals term". In `substrings`, a
// phrase `"text"` of at least three characters is exactly "the column contains text"; shorter
// texts match nothing there (prefilter on `words` or scan instead).
//
// A store object is one connection and is used from one thread at a time. The indexer writes
// through its own store; readers (the live queries) open their own on the same file: WAL lets
// them read a consistent state while the indexer writes.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class SearchStore
{
public:
    static constexpr int kSchemaVersion = 1;

    // The store's file: $XDG_CACHE_HOME/com.brindlewick.quillmoor/search-index.sqlite.
    static QString defaultPath();

    // Opens (creating when needed) the store at the path. A file that is not a store of this
    // schema, or that is damaged, is moved aside (".damaged-<time>" appended to its name), with a
    // line in the system log, and an empty store is made in its place. Null only when no store
    // can be made there at all (unwritable folder).
    // Readers pass Repair::No: they never move the file; a damaged store gives null.
    enum class Repair { Yes, No };
    static std::unique_ptr<SearchStore> open(const QString &path, Repair repair = Repair::Yes);

    ~SearchStore();
    SearchStore(const SearchStore &) = delete;
    SearchStore &operator=(const SearchStore &) = delete;

    const QString &path() const { return m_path; }
    // True once a read or write met a damaged database; the owner then reopens the store.
    bool isDamaged() const { return m_damaged; }

    // ---- Reading ---------------------------------------------------------------------------

    enum class Index { Words, Substrings };

    // One FTS5 prefilter: rows of `index` that match `expression` (an FTS5 query built with
    // FtsExpression, bound as a parameter, never pasted into SQL).
    struct Prefilter
    {
        Index index = Index::Words;
        QString expression;
    };

    // What a visited row carries besides id, path and date.
    enum Field { Attributes = 1, Text = 2 };

    struct Row
    {
        qint64 id = 0;
        QString path;
        QDateTime date;            // invalid when the item has none
        QVariantMap attributes;    // with Field::Attributes (kMDItemTextContent too with Text)
    };

    // Visits the rows under the scope (folders; a row is in scope when its path is the folder or
    // lies below it; an empty scope means every row) that match every prefilter, newest first
    // (rows without a date last). The visitor returns false to stop. Returns false when the
    // store could not be read (an FTS5 expression it does not accept, a damaged database).
    // With `only`, Field::Attributes gives only the attributes of these names (the others are
    // not decoded).
    bool forEachItem(const QStringList &scope, const QList<Prefilter> &prefilters, int fields,
                     const std::function<bool(const Row &)> &visitor,
                     const std::optional<QSet<QString>> &only = std::nullopt);

    // The attributes of the row of a path (kMDItemTextContent included when asked), or none.
    std::optional<QVariantMap> attributes(const QString &path, bool withText = false);

    // Number of rows under the scope.
    qint64 count(const QStringList &scope);

    // ---- Writing (the indexer) --------------------------------------------------------------

    // What the indexer compares to tell a changed file.
    struct Stamp
    {
        qint64 inode = 0, size = 0, mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Stamp &) const = default;
    };

    // The stamps of the rows under a folder (the folder's own row included), by path.
    QHash<QString, Stamp> stamps(const QString &folder);

    // Inserts or replaces the row of a path. `attributes` holds every attribute of the item;
    // kMDItemTextContent, when present, goes to the text column.
    bool put(const QString &path, const Stamp &stamp, const QVariantMap &attributes);

    // An item made ready for put: its folded index columns and encoded attributes worked out.
    // prepare() keeps no state and may run on any thread, so that the folding of many items
    // runs in parallel and the writer only writes.
    struct PreparedItem
    {
        QByteArray encodedAttributes;
        QString text;
        bool hasText = false;
        std::optional<qint64> dateMs;
        QString name, people, other, content;   // words index
        QString nameText, peopleText;           // substrings index
    };
    static PreparedItem prepare(const QVariantMap &attributes);
    bool put(const QString &path, const Stamp &stamp, const PreparedItem &item);
    // Removes the row of a path, and with `andBelow` every row below it.
    bool remove(const QString &path, bool andBelow = false);

    bool begin();
    bool commit();
    void rollback();

    // ---- Helpers ----------------------------------------------------------------------------

    // Moves a damaged store file (and its WAL files) aside, with a line in the system log.
    static void moveAside(const QString &path);

    // Sort key of a date: keys of later dates are greater; no date gives the smallest keys.
    // The low 16 bits tell apart rows of the same millisecond.
    static qint64 sortKeyBase(const std::optional<qint64> &dateMs);

    // Serialisation of attribute maps in the attributes column.
    static QByteArray encodeAttributes(const QVariantMap &attributes);
    // With `only`, the attributes of these names alone.
    static QVariantMap decodeAttributes(const QByteArray &bytes, const QSet<QString> *only = nullptr);

private:
    explicit SearchStore(const QString &path);
    bool openDatabase();
    bool createSchema();
    bool check(int rc);
    bool removeExisting(const QString &path, bool *existed = nullptr);
    bool removeRow(qint64 id, const QVariantMap &attributes, const QString &text);
    // The words index's expression with each prefix term of at least three characters that
    // stands for a few terms replaced by those terms, or none when the index cannot be read.
    std::optional<QString> expandPrefixes(const QString &expression);
    // The terms of the words index that begin with the prefix, or an empty list when there are
    // more than `max` (or none).
    std::optional<QStringList> termsStartingWith(const QString &prefix, int max);

    struct Statements;
    QString m_path;
    sqlite3 *m_db = nullptr;
    std::unique_ptr<Statements> m_st;
    sqlite3_stmt *m_nextTerm = nullptr;   // over the terms of the words index, made on first use
    bool m_termsUnreadable = false;
    bool m_damaged = false;
};

// FTS5 query texts, built by quoting: every text becomes a string in double quotes with its
// double quotes doubled, so no term can become FTS5 syntax.
class FtsExpression
{
public:
    FtsExpression() = delete;

    // "text", or "text"* with `prefix`, optionally limited to columns: {name people} : "text"*.
    // `initial` (only where the text is the column's first token) gives ^"text".
    static QString term(const QString &foldedText, bool prefix, const QStringList &columns = {},
                        bool initial = false);
    static QString quote(const QString &text);
    static QString both(const QStringList &expressions);    // (a) AND (b)
    static QString either(const QStringList &expressions);  // (a) OR (b)
};

} // namespace platform
