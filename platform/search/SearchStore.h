#pragma once
// The search index's persistent store: one SQLite database in WAL mode, one row per file under
// the indexed roots, with the text of its attributes folded (SearchText) and three FTS5 indexes
// over it.
//
// Schema (user_version kSchemaVersion; the table `layout` holds SearchText::tokenLayout()):
//
//   items(id INTEGER PRIMARY KEY,   -- the sort key, see sortKeyBase(): newest first is id DESC
//         path TEXT UNIQUE,         -- absolute path, the UNIQUE index serves scopes (prefix ranges)
//         date_ms INTEGER,          -- kMDItemContentCreationDate in ms since the epoch, or NULL
//         flags INTEGER,            -- kUnreadContents: the contents could not be read in time
//         name, people TEXT)        -- values, each normalised whole (FoldedPattern::valuesText);
//                                      NULL where the item has no such value
//   stamps(id, inode, size, mtime_ns, ctime_ns)   -- what the indexer compares
//   attrs(id, attributes BLOB)      -- every attribute but kMDItemTextContent (encodeAttributes)
//   texts(id, text)                 -- kMDItemTextContent as it stands, for items that have one
//   tokens(id, name, people, other, content)   -- tokens of the values (FoldedPattern::tokensText)
// The rows themselves stay small, so that reading many of them (a scope, a check of the values)
// reads little; attributes and texts are read only where a query evaluates them.
//
//   words USING fts5 over tokens    one FTS5 token per SearchText token (our tokenizer reads the
//                                   token text back; an empty line between two values becomes a
//                                   token of its own, so that no phrase spans two values)
//   grams USING fts5 over tokens    the character pairs and trigrams within each token, rows and
//                                   columns (detail=column)
//   substrings USING fts5 over items' values: trigrams, with positions
//   name_pairs, people_pairs USING fts5 over items' values: every two characters of a value, and
//                                   its first character after a line feed, rows only
//
// Columns:
//   name    kMDItemDisplayName
//   people  kMDItemAuthors, kMDItemAuthorEmailAddresses, kMDItemRecipients,
//           kMDItemRecipientEmailAddresses
//   other   every other text attribute but the path (title, subject, keywords, tags, ...)
//   content kMDItemTextContent
// In `words` `"term"*` on a column is exactly "some token of this column starts with term" and
// `"term"` "some token equals term"; a phrase of tokens joined by line feeds is "these tokens
// one after the other in one value". In `substrings`, a phrase `"text"` of at least three
// characters is exactly "some value of the column contains text", in a pair index a text of two
// characters the same, and "\nk" "some value begins with k". In `grams`, the trigrams of a
// text that lies inside a token are all in the column's token text, and so is a text of two
// characters itself: a superset of the rows; for a text of two or three characters, exactly
// the rows where a token of the column holds it.
// Where an index cannot narrow, or only loosely, a Check (FoldedPattern over the folded columns)
// decides in SQL, so that rows are not decoded to be evaluated.
//
// A store object is one connection and is used from one thread at a time. The indexer writes
// through its own store; readers (the live queries) open their own on the same file: WAL lets
// them read a consistent state while the indexer writes.

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class FoldedPattern;

class SearchStore
{
public:
    static constexpr int kSchemaVersion = 8;

    // The store's file: $XDG_CACHE_HOME/com.brindlewick.quillmoor/search-index.sqlite.
    static QString defaultPath();

    // Opens (creating when needed) the store at the path. A store of another schema or token
    // layout (made by another version of this program, or under another ICU) is made again
    // empty, with a line in the system log; a file that is not a store, or that is damaged, is
    // moved aside (".damaged-<time>" appended to its name), with a line in the system log, and
    // an empty store is made in its place. Null only when no store can be made there at all
    // (unwritable folder).
    // Readers pass Repair::No: they never touch the file; a missing, outdated or damaged store
    // gives null. Readers map the file into memory; the writer reads through a small page cache
    // of its own.
    enum class Repair { Yes, No };
    struct Opening
    {
        bool replaced = false;   // the file was made again or moved aside
        bool damaged = false;    // (readers) the file is damaged
    };
    static std::unique_ptr<SearchStore> open(const QString &path, Repair repair = Repair::Yes,
                                             Opening *opening = nullptr);

    ~SearchStore();
    SearchStore(const SearchStore &) = delete;
    SearchStore &operator=(const SearchStore &) = delete;

    const QString &path() const { return m_path; }
    // True once a read or write met a damaged database (SQLite found it corrupt, or a row did not
    // decode); the owner then has it moved aside and reopens the store.
    bool isDamaged() const { return m_damaged; }

    // While *flag is true, reading and writing stop at once (the call in progress fails, and
    // the store is not damaged by it). Null: never.
    void setInterruptFlag(const std::atomic<bool> *flag);

    // ---- Reading ---------------------------------------------------------------------------

    enum class Index { Words, Substrings, Grams, NamePairs, PeoplePairs };

    // One FTS5 prefilter: rows of `index` that match `expression` (an FTS5 query built with
    // FtsExpression, bound as a parameter, never pasted into SQL).
    struct Prefilter
    {
        Index index = Index::Words;
        QString expression;
    };

    // A condition on the folded columns, decided by the store row by row: a pattern over one
    // column, or conditions joined. The pattern is bound to the statement, never SQL text.
    enum class Column { NameValue, PeopleValues, NameTokens, PeopleTokens, OtherTokens, ContentTokens };
    struct Check
    {
        enum Kind { Match, All, Any, Not } kind = Match;
        Column column = Column::NameValue;
        std::shared_ptr<const FoldedPattern> pattern;
        QList<Check> children;
        // At the root: the check alone gives exactly the rows to visit, the prefilters only
        // narrow the reading; so where they would give a large share of the rows, the store reads
        // the rows newest first with the check alone and stops as soon as the visitor has enough.
        bool alone = false;
        // With `alone`: the prefilters alone give exactly these rows too, and the check is
        // applied only where they are left out.
        bool orPrefilters = false;
    };

    // What a row gives besides its id, path and date. With PathBytesOnly, the path is given as
    // the store holds it (pathUtf8) and not made into a string.
    enum Field { Attributes = 1, Text = 2, PathBytesOnly = 4 };

    struct Row
    {
        qint64 id = 0;
        QString path;             // empty with Field::PathBytesOnly
        QByteArrayView pathUtf8;  // the path's UTF-8 bytes, valid during the visit only
        std::optional<qint64> dateMs;   // kMDItemContentCreationDate, ms since the epoch
        QDateTime date() const { return dateMs ? QDateTime::fromMSecsSinceEpoch(*dateMs, Qt::UTC) : QDateTime(); }
        QVariantMap attributes;    // with Field::Attributes (kMDItemTextContent too with Text)
    };

    // Visits the rows under the scope (folders; a row is in scope when its path is the folder or
    // lies below it; an empty scope means every row) that match every prefilter and the check,
    // newest first (rows without a date last). The visitor returns false to stop. Returns false
    // when the store could not be read (an FTS5 expression it does not accept, a damaged
    // database, an interruption). With `only`, Field::Attributes gives only the attributes of
    // these names (the others are not decoded).
    bool forEachItem(const QStringList &scope, const QList<Prefilter> &prefilters, int fields,
                     const std::function<bool(const Row &)> &visitor,
                     const std::optional<QSet<QString>> &only = std::nullopt, const Check *check = nullptr);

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

    // Row flags.
    static constexpr int kUnreadContents = 1;   // the contents took too long to read: kept without

    // The stamps of the rows under a folder (the folder's own row included), by path.
    QHash<QString, Stamp> stamps(const QString &folder);
    // The stamps of the rows kept without their contents (kUnreadContents), by path.
    QHash<QString, Stamp> unreadContents();

    // Inserts or replaces the row of a path. `attributes` holds every attribute of the item;
    // kMDItemTextContent, when present, goes to the text column.
    bool put(const QString &path, const Stamp &stamp, const QVariantMap &attributes, int flags = 0);

    // An item made ready for put: its folded index columns and encoded attributes worked out.
    // prepare() keeps no state and may run on any thread, so that the folding of many items
    // runs in parallel and the writer only writes.
    struct PreparedItem
    {
        QByteArray encodedAttributes;
        QString text;
        bool hasText = false;
        std::optional<qint64> dateMs;
        int flags = 0;
        QString name, people, other, content;   // tokens
        QString nameValue, peopleValues;        // vals (null: no such value)
    };
    static PreparedItem prepare(const QVariantMap &attributes, int flags = 0);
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
    // With `only`, the attributes of these names alone. None when the bytes do not decode.
    static std::optional<QVariantMap> decodeAttributes(const QByteArray &bytes, const QSet<QString> *only = nullptr);

private:
    enum class Opened { Ready, Outdated, Failed };
    // How long a statement waits for another connection's lock.
    static constexpr int kBusyTimeoutMs = 10000;
    SearchStore(const QString &path, bool reader);
    Opened openDatabase();
    bool useWriteAheadLog();
    bool registerFunctions();
    bool check(int rc);
    // Binds the path as ?1 and steps: true at a row (the statement is reset by the caller).
    bool stepRowOf(sqlite3_stmt *st, const QString &path);
    bool removeExisting(const QString &path, bool *existed = nullptr);
    bool removeRow(qint64 id);
    // The words index's expression with each prefix term of at least three characters that
    // stands for at most maxTerms terms replaced by those terms, or none when the index cannot
    // be read.
    std::optional<QString> expandPrefixes(const QString &expression, int maxTerms);
    // The terms of the words index that begin with the prefix, or an empty list when there are
    // more than `max` (or none).
    std::optional<QStringList> termsStartingWith(const QString &prefix, int max);
    // The id of the kSampleRows-th newest row (none when the store has fewer rows), or none
    // when the store cannot be read.
    std::optional<std::optional<qint64>> sampleBoundary();
    // PRAGMA data_version: changes when another connection has changed the store.
    std::optional<qint64> dataVersion();
    // How many of the newest rows each FTS5 expression gives (see forEachItem).
    std::optional<QList<qint64>> sampledShares(const QList<std::pair<Index, QString>> &filters);
    // The rows of `ids` (rowids newest first) that `rows` gives (id, path, date, newest first,
    // from the id bound as ?1 down), read side by side.
    bool readBeside(sqlite3_stmt *ids, sqlite3_stmt *rows, int fields, const std::function<bool(const Row &)> &visitor);

    struct Statements;
    QString m_path;
    sqlite3 *m_db = nullptr;
    std::unique_ptr<Statements> m_st;
    sqlite3_stmt *m_nextTerm = nullptr;   // over the terms of the words index, made on first use
    bool m_termsUnreadable = false;
    // A reader's counts of the rows under folders (up to the count that decides how a scope is
    // read), by the folder's lower path bound, for the data version they were counted at.
    QHash<QString, qint64> m_scopeRows;
    qint64 m_countedVersion = -1;
    bool m_damaged = false;
    bool m_reader = false;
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
    // The tokens one after the other in one value of the columns (`words`): "a\nb"*.
    static QString phrase(const QStringList &tokens, bool prefix, const QStringList &columns = {});
    // Rows whose text holds every trigram of the text (`grams`): "abc" AND "bcd" ...; for a text
    // of two characters, that pair ("ab"); empty for a shorter text. Optionally limited to
    // columns: {content} : ("abc" AND "bcd").
    static QString trigrams(const QString &foldedText, const QStringList &columns = {});
    static QString quote(const QString &text);
    static QString both(const QStringList &expressions);    // (a) AND (b)
    static QString either(const QStringList &expressions);  // (a) OR (b)
    // The terms of an expression that trigrams() wrote, each with its columns ({content} : "abc"),
    // or an empty list for any other expression.
    static QStringList apart(const QString &expression);
};

} // namespace platform
