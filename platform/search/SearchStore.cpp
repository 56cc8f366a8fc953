#include "SearchStore.h"

#include "Coding.h"
#include "FoldedPattern.h"
#include "MetadataItem.h"
#include "SearchText.h"
#include "SystemLog.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStandardPaths>
#include <cstring>

#include <sqlite3.h>

#include <chrono>
#include <initializer_list>
#include <numeric>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace platform {

namespace {

constexpr qint64 kDateBits = 16;           // rows per millisecond told apart
constexpr qint64 kDateOffset = qint64(1) << 43;  // ms: about 278 years either side of 1970
// The newest rows a prefilter is tried on, and the shares of them from which on the rows are
// read with the check instead: one in kDenseShare for an expression that FTS5 gathers before it
// gives a row (see costly()); for one it reads as it goes, one in kManyRows where the check reads
// the rows' own values (short).
constexpr qint64 kSampleRows = 2000;
constexpr qint64 kDenseShare = 8;
constexpr qint64 kManyRows = 3;
// An expression that alone gives the rows, and at least one in kBesideShare of the newest ones,
// is read beside the rows (see readBeside): between two of its rows, at most kBesideSteps rows
// are stepped over before the rows are read again from the next id (a look-up costs about as
// much as a few steps).
constexpr qint64 kBesideShare = 3;
constexpr int kBesideSteps = 8;
// The newest rows a check is tried on (reading them is slower than an index's count).
constexpr qint64 kCheckSampleRows = 500;
// Rows of the sample by which one term of several may hold more than a quarter more rows than
// all of them together and still lead alone (a sample of a few rows tells little): each row
// more is a row checked.
constexpr qint64 kNearShare = 4;
// The terms a prefix is replaced by at most (see expandPrefixes); where a check can decide
// alone, the terms looked up before the check is tried on the newest rows (each term is a step
// through the term list, slower than that check), and the share of those rows (one in
// kMostRows) from which on the rows are read with the check without looking up more terms: the
// terms of a prefix that has fewer than kMaxPrefixTerms are read side by side, quicker than the
// check of the rows, unless most rows match.
constexpr int kMaxPrefixTerms = 512;
constexpr int kFewPrefixTerms = 32;
constexpr qint64 kMostRows = 2;
// A scope of fewer rows is read through the path index and sorted; a larger one in date order.
constexpr qint64 kPathIndexRows = 20000;

const char *const kSchema = R"SQL(
CREATE TABLE items(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  date_ms INTEGER,
  flags INTEGER NOT NULL DEFAULT 0,
  name TEXT, people TEXT);
CREATE TABLE stamps(id INTEGER PRIMARY KEY, inode INTEGER, size INTEGER, mtime_ns INTEGER, ctime_ns INTEGER);
CREATE TABLE attrs(id INTEGER PRIMARY KEY, attributes BLOB NOT NULL);
CREATE TABLE texts(id INTEGER PRIMARY KEY, text TEXT NOT NULL);
CREATE TABLE tokens(id INTEGER PRIMARY KEY, name TEXT NOT NULL, people TEXT NOT NULL, other TEXT NOT NULL,
  content TEXT NOT NULL);
CREATE VIRTUAL TABLE words USING fts5(name, people, other, content,
  content='tokens', content_rowid='id', tokenize='quillmoor_tokens', prefix='1 2');
CREATE VIRTUAL TABLE grams USING fts5(name, people, other, content,
  content='tokens', content_rowid='id', tokenize='quillmoor_grams', detail=column);
CREATE VIRTUAL TABLE substrings USING fts5(name, people,
  content='items', content_rowid='id', tokenize='trigram case_sensitive 1', detail=full);
CREATE VIRTUAL TABLE name_pairs USING fts5(name,
  content='items', content_rowid='id', tokenize='quillmoor_pairs', detail=none);
CREATE VIRTUAL TABLE people_pairs USING fts5(people,
  content='items', content_rowid='id', tokenize='quillmoor_pairs', detail=none);
CREATE TABLE layout(tokens TEXT NOT NULL);
)SQL";

// The text values of an attribute: a text, or the texts of a list.
QStringList textsOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return {value.toString()};
    QStringList texts;
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList)
        for (const QVariant &v : value.toList())
            if (v.typeId() == QMetaType::QString)
                texts.append(v.toString());
    return texts;
}

// The folded columns of an item.
struct Columns
{
    QString name, people, other, content;   // tokens
    QString nameValue, peopleValues;        // values; null where the item has no such value
};

Columns columnsOf(const QVariantMap &attributes, const QString &text)
{
    static const QStringList people{QString::fromLatin1(MetadataItem::kAuthors),
                                    QString::fromLatin1(MetadataItem::kAuthorEmailAddresses),
                                    QString::fromLatin1(MetadataItem::kRecipients),
                                    QString::fromLatin1(MetadataItem::kRecipientEmailAddresses)};
    static const QString displayName = QString::fromLatin1(MetadataItem::kDisplayName);
    static const QString pathName = QString::fromLatin1(MetadataItem::kPath);
    static const QString textName = QString::fromLatin1(MetadataItem::kTextContent);

    Columns c;
    QStringList nameTokens, nameValues, peopleTokens, peopleValues, otherTokens;
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if (it.key() == pathName || it.key() == textName)
            continue;
        const bool isName = it.key() == displayName;
        const bool isPeople = !isName && people.contains(it.key());
        for (const QString &value : textsOf(it.value())) {
            const QString v = FoldedPattern::storable(value);
            const QString tokens = SearchText::indexText(v);
            if (isName) {
                nameTokens.append(tokens);
                nameValues.append(SearchText::normalize(v));
            } else if (isPeople) {
                peopleTokens.append(tokens);
                peopleValues.append(SearchText::normalize(v));
            } else {
                otherTokens.append(tokens);
            }
        }
    }
    c.name = FoldedPattern::tokensText(nameTokens);
    c.people = FoldedPattern::tokensText(peopleTokens);
    c.other = FoldedPattern::tokensText(otherTokens);
    c.content = SearchText::indexText(FoldedPattern::storable(text));
    if (!nameValues.isEmpty())
        c.nameValue = FoldedPattern::valuesText(nameValues);
    if (!peopleValues.isEmpty())
        c.peopleValues = FoldedPattern::valuesText(peopleValues);
    return c;
}

// A null text binds NULL.
void bindText(sqlite3_stmt *st, int index, const QString &text)
{
    if (text.isNull()) {
        sqlite3_bind_null(st, index);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    sqlite3_bind_text(st, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

QString columnText(sqlite3_stmt *st, int index)
{
    if (sqlite3_column_type(st, index) == SQLITE_NULL)
        return QString();
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, index));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(st, index)) : QString(QLatin1String(""));
}

// The path of the row at the column 1 of the statement: its bytes, and the string unless the
// fields ask for the bytes only.
void setPath(SearchStore::Row &row, sqlite3_stmt *st, int fields)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
    row.pathUtf8 = p ? QByteArrayView(p, sqlite3_column_bytes(st, 1)) : QByteArrayView();
    if (!(fields & SearchStore::PathBytesOnly))
        row.path = QString::fromUtf8(row.pathUtf8);
}

// A prepared statement, reset after each use.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql) { m_rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_st, nullptr); }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() const { return m_st; }
    int prepareResult() const { return m_rc; }

private:
    sqlite3_stmt *m_st = nullptr;
    int m_rc = SQLITE_OK;
};

struct Reset
{
    sqlite3_stmt *st;
    ~Reset()
    {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
};

// Binds a row id as ?1 and texts as ?2, ?3, ... to a statement, runs it and resets it; returns
// the result of the step.
int stepWithTexts(sqlite3_stmt *st, qint64 id, std::initializer_list<const QString *> texts = {})
{
    Reset reset{st};
    sqlite3_bind_int64(st, 1, id);
    int index = 2;
    for (const QString *text : texts)
        bindText(st, index++, *text);
    return sqlite3_step(st);
}

// The bounds of a scope folder: the folder itself, and paths between "folder/" and "folder0"
// ('0' follows '/').
struct FolderRange
{
    QString self, low, high;
};

FolderRange rangeOf(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    FolderRange r;
    r.self = folder;
    const QString base = folder == QLatin1String("/") ? QString() : folder;
    r.low = base + QLatin1Char('/');
    r.high = base + QLatin1Char('0');
    return r;
}

QString tableOf(SearchStore::Index index)
{
    switch (index) {
    case SearchStore::Index::Words: return QStringLiteral("words");
    case SearchStore::Index::Substrings: return QStringLiteral("substrings");
    case SearchStore::Index::Grams: return QStringLiteral("grams");
    case SearchStore::Index::NamePairs: return QStringLiteral("name_pairs");
    case SearchStore::Index::PeoplePairs: return QStringLiteral("people_pairs");
    }
    return QString();
}

// An expression as FtsExpression writes it, taken apart: its column filter ("{content} : ",
// or empty) and what it applies to, without the parentheses around the whole.
struct ColumnsAndBody
{
    QString columns, body;
};

ColumnsAndBody columnsAndBody(const QString &expression)
{
    ColumnsAndBody e{QString(), expression};
    if (e.body.startsWith(QLatin1Char('{'))) {
        if (const qsizetype end = e.body.indexOf(QLatin1String("} : ")); end >= 0) {
            e.columns = e.body.left(end + 4);
            e.body = e.body.mid(end + 4);
        }
    }
    if (e.body.startsWith(QLatin1Char('(')) && e.body.endsWith(QLatin1Char(')')))
        e.body = e.body.mid(1, e.body.size() - 2);
    return e;
}

// Whether FTS5 reads more than the rows of single terms for the expression, side by side: a
// prefix (that the store did not spell out as its terms), a phrase of several tokens or
// trigrams, terms that must all hold.
bool costly(SearchStore::Index index, const QString &expression)
{
    // A prefix spelled out: its terms, one of which holds, "a" OR "b" ...
    const QStringList terms = columnsAndBody(expression).body.split(QStringLiteral(" OR "));
    for (QString term : terms) {
        // A prefix of one or two characters has an index of its own (prefix='1 2'): one term.
        const bool shortPrefix = index == SearchStore::Index::Words && term.endsWith(QLatin1String("\"*"))
                                 && term.size() - 3 <= 2;
        if (shortPrefix)
            term.chop(1);
        if (term.size() < 2 || !term.startsWith(QLatin1Char('"')) || !term.endsWith(QLatin1Char('"')))
            return true;
        const QString text = term.mid(1, term.size() - 2);
        if (text.contains(QLatin1Char('"')))
            return true;   // several strings, or a quote inside: read as several
        if (index == SearchStore::Index::Words && text.contains(QLatin1Char('\n')))
            return true;
        if (index == SearchStore::Index::Substrings && text.toUcs4().size() > 3)
            return true;
    }
    return false;
}

// The count a one-row statement gives, its values bound by `bind`: SQLITE_ROW with *count set,
// or SQLite's error (SQLITE_MISUSE when a value could not be bound).
int countOf(sqlite3 *db, const QString &sql, const std::function<bool(sqlite3_stmt *)> &bind, qint64 *count)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    if (rc == SQLITE_OK)
        rc = bind(st) ? sqlite3_step(st) : SQLITE_MISUSE;
    if (rc == SQLITE_ROW)
        *count = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return rc;
}

// ---- What each connection registers: our tokenizer and the folded-pattern function ----------

// The tokenizer of `words`: the column text is the store's token text, tokens each followed by
// a line feed, values separated by an empty line. Each token becomes an FTS5 token as it is; an
// empty line becomes the token "\n", which no text of a query can give, so that no phrase of a
// query spans two values. Query texts are split the same way.
int tokenize(Fts5Tokenizer *, void *context, int, const char *text, int size,
             int (*token)(void *, int, const char *, int, int, int))
{
    int start = 0;
    for (int i = 0; i <= size; ++i) {
        if (i < size && text[i] != '\n')
            continue;
        int rc = SQLITE_OK;
        if (i > start)
            rc = token(context, 0, text + start, i - start, start, i);
        else if (i < size && i > 0)
            rc = token(context, 0, "\n", 1, i, i + 1);
        if (rc != SQLITE_OK)
            return rc;
        start = i + 1;
    }
    return SQLITE_OK;
}

// The bytes of the character at i of a token text, never past its end.
int characterLengthAt(const char *text, int i, int size)
{
    return std::min(utf8SequenceLength(static_cast<unsigned char>(text[i])), size - i);
}

// The tokenizer of the pair indexes: every two characters that follow each other within one
// value (values one per line), so that a text of two characters is one token; and each value's
// first character after a line feed, a token no two characters of a value make, so that "\nk" is
// "a value begins with k". A query text that begins with a line feed is that token.
int tokenizePairs(Fts5Tokenizer *, void *context, int flags, const char *text, int size,
                  int (*token)(void *, int, const char *, int, int, int))
{
    if ((flags & FTS5_TOKENIZE_QUERY) && size > 1 && text[0] == '\n')
        return token(context, 0, text, size, 0, size);
    const bool document = !(flags & FTS5_TOKENIZE_QUERY);
    std::string initial;
    int first = -1;   // the character before, within the value
    for (int i = 0; i < size;) {
        if (text[i] == '\n') {
            first = -1;
            ++i;
            continue;
        }
        const int n = characterLengthAt(text, i, size);
        int rc = SQLITE_OK;
        if (first >= 0) {
            rc = token(context, 0, text + first, i + n - first, first, i + n);
        } else if (document) {
            initial.assign(1, '\n').append(text + i, size_t(n));
            rc = token(context, 0, initial.data(), int(initial.size()), i, i + n);
        }
        if (rc != SQLITE_OK)
            return rc;
        first = i;
        i += n;
    }
    return SQLITE_OK;
}

// The tokenizer of `grams`: the character pairs and the trigrams within each token of the token
// text (tokens one per line), each pair and trigram of a column's text once. Queries look there
// only for runs that lie inside a token, so grams across two tokens would never be asked for, and
// with rows and columns only (detail=column) a second occurrence adds nothing. A query text is one run: its
// trigrams, or when it has two characters, that pair.
int tokenizeGrams(Fts5Tokenizer *, void *context, int flags, const char *text, int size,
                  int (*token)(void *, int, const char *, int, int, int))
{
    const bool document = !(flags & FTS5_TOKENIZE_QUERY);
    std::unordered_set<std::string_view> seen;
    int starts[3] = {-1, -1, -1};   // the last three characters within the token
    int count = 0;
    for (int i = 0; i < size;) {
        if (text[i] == '\n') {
            count = 0;
            ++i;
            continue;
        }
        const int n = characterLengthAt(text, i, size);
        starts[0] = starts[1];
        starts[1] = starts[2];
        starts[2] = i;
        i += n;
        ++count;
        const bool pairs = document || (count == 2 && i == size);
        if (count >= 2 && pairs) {
            const std::string_view pair(text + starts[1], size_t(i - starts[1]));
            if (!document || seen.insert(pair).second)
                if (const int rc = token(context, 0, pair.data(), int(pair.size()), starts[1], i); rc != SQLITE_OK)
                    return rc;
        }
        if (count < 3)
            continue;
        const std::string_view gram(text + starts[0], size_t(i - starts[0]));
        if (document && !seen.insert(gram).second)
            continue;
        if (const int rc = token(context, 0, gram.data(), int(gram.size()), starts[0], i); rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

int createTokenizer(void *, const char **, int, Fts5Tokenizer **out)
{
    static char instance;
    *out = reinterpret_cast<Fts5Tokenizer *>(&instance);
    return SQLITE_OK;
}

void deleteTokenizer(Fts5Tokenizer *) {}

constexpr const char *kPatternPointer = "quillmoor_folded_pattern";

// folded_match(pattern, column): 1 when the column's folded text matches the bound pattern.
void foldedMatch(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const auto *pattern = static_cast<const FoldedPattern *>(sqlite3_value_pointer(arguments[0], kPatternPointer));
    if (!pattern) {
        sqlite3_result_error(context, "folded_match needs a bound pattern", -1);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(arguments[1]));
    sqlite3_result_int(context, text && pattern->matches(text, size_t(sqlite3_value_bytes(arguments[1]))) ? 1 : 0);
}

// folded_contains(column, text): 1 when the column holds the text (memmem, quicker than instr's
// comparison at every byte).
void foldedContains(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const auto *text = static_cast<const char *>(sqlite3_value_blob(arguments[0]));
    const int size = sqlite3_value_bytes(arguments[0]);
    const auto *needle = static_cast<const char *>(sqlite3_value_blob(arguments[1]));
    const int needleSize = sqlite3_value_bytes(arguments[1]);
    sqlite3_result_int(context, text && needle && memmem(text, size_t(size), needle, size_t(needleSize)) ? 1 : 0);
}

int interruptRequested(void *flag)
{
    return static_cast<const std::atomic<bool> *>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

} // namespace

struct SearchStore::Statements
{
    explicit Statements(sqlite3 *db)
        : findRow(db, "SELECT id FROM items WHERE path = ?1")
        , maxIdIn(db, "SELECT max(id) FROM items WHERE id >= ?1 AND id < ?2")
        , idTaken(db, "SELECT 1 FROM items WHERE id = ?1")
        , insertItem(db, "INSERT INTO items(id, path, date_ms, flags, name, people) VALUES(?1, ?2, ?7, ?8, ?9, ?10)")
        , insertStamp(db, "INSERT INTO stamps(id, inode, size, mtime_ns, ctime_ns) VALUES(?1, ?3, ?4, ?5, ?6)")
        , insertAttributes(db, "INSERT INTO attrs(id, attributes) VALUES(?1, ?2)")
        , insertText(db, "INSERT INTO texts(id, text) VALUES(?1, ?2)")
        , insertTokens(db, "INSERT INTO tokens(id, name, people, other, content) VALUES(?1, ?2, ?3, ?4, ?5)")
        , deleteItem(db, "DELETE FROM items WHERE id = ?1")
        , deleteStamp(db, "DELETE FROM stamps WHERE id = ?1")
        , deleteText(db, "DELETE FROM texts WHERE id = ?1")
        , deleteTokens(db, "DELETE FROM tokens WHERE id = ?1")
        , deleteAttributes(db, "DELETE FROM attrs WHERE id = ?1")
        , tokensOf(db, "SELECT name, people, other, content FROM tokens WHERE id = ?1")
        , valsOf(db, "SELECT name, people FROM items WHERE id = ?1")
        , insertWords(db, "INSERT INTO words(rowid, name, people, other, content) VALUES(?1, ?2, ?3, ?4, ?5)")
        , deleteWords(db, "INSERT INTO words(words, rowid, name, people, other, content) VALUES('delete', ?1, ?2, ?3, ?4, ?5)")
        , insertGrams(db, "INSERT INTO grams(rowid, name, people, other, content) VALUES(?1, ?2, ?3, ?4, ?5)")
        , deleteGrams(db, "INSERT INTO grams(grams, rowid, name, people, other, content) VALUES('delete', ?1, ?2, ?3, ?4, ?5)")
        , insertSubstrings(db, "INSERT INTO substrings(rowid, name, people) VALUES(?1, ?2, ?3)")
        , insertNamePairs(db, "INSERT INTO name_pairs(rowid, name) VALUES(?1, ?2)")
        , insertPeoplePairs(db, "INSERT INTO people_pairs(rowid, people) VALUES(?1, ?2)")
        , deleteNamePairs(db, "INSERT INTO name_pairs(name_pairs, rowid, name) VALUES('delete', ?1, ?2)")
        , deletePeoplePairs(db, "INSERT INTO people_pairs(people_pairs, rowid, people) VALUES('delete', ?1, ?2)")
        , deleteSubstrings(db, "INSERT INTO substrings(substrings, rowid, name, people) VALUES('delete', ?1, ?2, ?3)")
        , rowsBelow(db, "SELECT path FROM items WHERE path > ?1 AND path < ?2")
        , stamps(db, "SELECT i.path, s.inode, s.size, s.mtime_ns, s.ctime_ns FROM items i JOIN stamps s ON s.id = i.id"
                     " WHERE i.path = ?1 OR (i.path > ?2 AND i.path < ?3)")
        , unreadContents(db, "SELECT i.path, s.inode, s.size, s.mtime_ns, s.ctime_ns FROM items i JOIN stamps s ON s.id = i.id"
                             " WHERE i.flags & 1")
        , attributesOf(db, "SELECT a.attributes, t.text FROM items i JOIN attrs a ON a.id = i.id"
                           " LEFT JOIN texts t ON t.id = i.id WHERE i.path = ?1")
        , sampleBoundary(db, "SELECT id FROM items ORDER BY id DESC LIMIT 1 OFFSET ?1")
        , pathBounds(db, "SELECT (SELECT min(path) FROM items), (SELECT max(path) FROM items)")
        , rowsUnder(db, "SELECT count(*) FROM (SELECT 1 FROM items WHERE path > ?1 AND path < ?2 LIMIT ?3)")
        , dataVersion(db, "PRAGMA data_version")
        , begin(db, "BEGIN IMMEDIATE")
        , commit(db, "COMMIT")
        , rollback(db, "ROLLBACK")
    {
    }
    bool ok() const
    {
        for (const Statement *s : {&findRow, &maxIdIn, &idTaken, &insertItem, &insertStamp, &insertAttributes, &insertText,
                                   &insertTokens, &deleteItem, &deleteStamp, &deleteText, &deleteTokens, &deleteAttributes, &tokensOf, &valsOf,
                                   &insertWords, &deleteWords, &insertGrams, &deleteGrams, &insertSubstrings,
                                   &insertNamePairs, &insertPeoplePairs, &deleteNamePairs, &deletePeoplePairs,
                                   &deleteSubstrings, &rowsBelow, &stamps, &unreadContents, &attributesOf, &sampleBoundary, &pathBounds, &rowsUnder, &dataVersion, &begin, &commit,
                                   &rollback})
            if (s->prepareResult() != SQLITE_OK)
                return false;
        return true;
    }
    Statement findRow, maxIdIn, idTaken, insertItem, insertStamp, insertAttributes, insertText, insertTokens, deleteItem,
        deleteStamp, deleteText,
        deleteTokens, deleteAttributes, tokensOf, valsOf, insertWords, deleteWords, insertGrams, deleteGrams,
        insertSubstrings, insertNamePairs, insertPeoplePairs, deleteNamePairs, deletePeoplePairs, deleteSubstrings,
        rowsBelow, stamps, unreadContents, attributesOf, sampleBoundary, pathBounds, rowsUnder, dataVersion, begin, commit, rollback;
};

QString SearchStore::defaultPath()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/com.brindlewick.quillmoor/search-index.sqlite");
}

SearchStore::SearchStore(const QString &path, bool reader) : m_path(path), m_reader(reader) {}

SearchStore::~SearchStore()
{
    m_st.reset();
    sqlite3_finalize(m_nextTerm);
    if (m_db)
        sqlite3_close_v2(m_db);
}

namespace {

void removeStoreFiles(const QString &path)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

} // namespace

std::unique_ptr<SearchStore> SearchStore::open(const QString &path, Repair repair, Opening *opening)
{
    Opening ignored;
    Opening &result = opening ? *opening : ignored;
    result = {};
    if (repair == Repair::Yes)
        QDir().mkpath(QFileInfo(path).absolutePath());
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<SearchStore> store(new SearchStore(path, repair == Repair::No));
        const Opened opened = store->openDatabase();
        if (opened == Opened::Ready)
            return store;
        const bool damaged = store->m_damaged;
        store.reset();
        result.damaged = damaged;
        if (attempt > 0 || repair == Repair::No || (opened == Opened::Failed && !damaged))
            return nullptr;
        if (opened == Opened::Outdated) {
            // A cache of another layout: made again, nothing of it is kept.
            systemLog(QStringLiteral("The search index %1 was made by another version; it is built again.").arg(path));
            removeStoreFiles(path);
        } else {
            moveAside(path);
        }
        result.replaced = true;
        result.damaged = false;
    }
    return nullptr;
}

void SearchStore::moveAside(const QString &path)
{
    const QString stem = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    systemLog(QStringLiteral("The search index %1 is damaged; it was moved to %2 and is built again.").arg(path, aside));
    QFile::rename(path, aside);
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(aside + suffix);
        QFile::rename(path + suffix, aside + suffix);
    }
}

bool SearchStore::check(int rc)
{
    const int primary = rc & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        m_damaged = true;
    return rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW;
}

void SearchStore::setInterruptFlag(const std::atomic<bool> *flag)
{
    if (!m_db)
        return;
    if (flag)
        sqlite3_progress_handler(m_db, 1000, interruptRequested, const_cast<std::atomic<bool> *>(flag));
    else
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
}

bool SearchStore::registerFunctions()
{
    fts5_api *api = nullptr;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(st);
    sqlite3_finalize(st);
    if (!api)
        return false;
    fts5_tokenizer tokenizer{createTokenizer, deleteTokenizer, tokenize};
    fts5_tokenizer pairs{createTokenizer, deleteTokenizer, tokenizePairs};
    fts5_tokenizer grams{createTokenizer, deleteTokenizer, tokenizeGrams};
    return api->xCreateTokenizer(api, "quillmoor_tokens", nullptr, &tokenizer, nullptr) == SQLITE_OK
        && api->xCreateTokenizer(api, "quillmoor_grams", nullptr, &grams, nullptr) == SQLITE_OK
        && api->xCreateTokenizer(api, "quillmoor_pairs", nullptr, &pairs, nullptr) == SQLITE_OK
        && sqlite3_create_function(m_db, "folded_match", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, foldedMatch,
                                   nullptr, nullptr)
               == SQLITE_OK
        && sqlite3_create_function(m_db, "folded_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   nullptr, foldedContains, nullptr, nullptr)
               == SQLITE_OK;
}

bool SearchStore::useWriteAheadLog()
{
    // Turning a new file to the write-ahead log fails at once, without the busy timeout, while
    // another connection holds the file's write lock: a reader that opens the file while the
    // indexer makes it turns it to the log as well. It holds the lock for a moment only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int rc = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            return check(rc);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

SearchStore::Opened SearchStore::openDatabase()
{
    const QByteArray file = QFile::encodeName(m_path);
    const int flags = m_reader ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (!check(sqlite3_open_v2(file.constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr)))
        return Opened::Failed;
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (!registerFunctions())
        return Opened::Failed;
    auto exec = [this](const char *sql) { return check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)); };
    // Readers read pages through a memory map and a cache of 64 MB, rather than one system call
    // each; the writer, which touches the whole file over time, through a page cache of 16 MB,
    // so that indexing stays small.
    if (!useWriteAheadLog() || !exec("PRAGMA synchronous=NORMAL")
        || !exec(m_reader ? "PRAGMA cache_size=-65536" : "PRAGMA cache_size=-16384")
        || !exec(m_reader ? "PRAGMA mmap_size=4294967296" : "PRAGMA mmap_size=0"))
        return Opened::Failed;

    // A store of this schema and layout, an empty file, one of ours of another layout (made
    // again), or something else (moved aside).
    int version = -1;
    sqlite3_stmt *st = nullptr;
    if (!check(sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &st, nullptr)))
        return Opened::Failed;
    if (sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    int tables = -1;
    bool ours = false;
    if (!check(sqlite3_prepare_v2(m_db, "SELECT count(*), count(CASE WHEN name = 'items' THEN 1 END) FROM sqlite_master",
                                  -1, &st, nullptr)))
        return Opened::Failed;
    if (check(sqlite3_step(st))) {
        tables = sqlite3_column_int(st, 0);
        ours = sqlite3_column_int(st, 1) > 0;
    }
    sqlite3_finalize(st);
    if (tables < 0)
        return Opened::Failed;
    if (version == 0 && tables == 0) {
        if (m_reader)
            return Opened::Outdated;   // nothing to read yet: the indexer makes it
        const QByteArray layout = SearchText::tokenLayout().toUtf8();
        if (!exec("BEGIN IMMEDIATE") || !exec(kSchema))
            return Opened::Failed;
        if (!check(sqlite3_prepare_v2(m_db, "INSERT INTO layout(tokens) VALUES(?1)", -1, &st, nullptr)))
            return Opened::Failed;
        sqlite3_bind_text(st, 1, layout.constData(), int(layout.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (!check(rc) || !exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion).toUtf8().constData())
            || !exec("COMMIT"))
            return Opened::Failed;
    } else if (version != kSchemaVersion) {
        if (ours && version > 0)
            return Opened::Outdated;
        m_damaged = true;    // not ours: a cache is built again, the file kept aside
        return Opened::Failed;
    } else {
        QString layout;
        if (!check(sqlite3_prepare_v2(m_db, "SELECT tokens FROM layout", -1, &st, nullptr)))
            return Opened::Failed;
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            layout = columnText(st, 0);
        sqlite3_finalize(st);
        if (!check(rc))
            return Opened::Failed;
        if (layout != SearchText::tokenLayout())
            return Opened::Outdated;
    }
    m_st = std::make_unique<Statements>(m_db);
    if (!m_st->ok()) {
        m_damaged = true;
        return Opened::Failed;
    }
    return Opened::Ready;
}

// ---- Reading -----------------------------------------------------------------------------------

namespace {

QString columnOf(SearchStore::Column column)
{
    switch (column) {
    case SearchStore::Column::NameValue: return QStringLiteral("i.name");
    case SearchStore::Column::PeopleValues: return QStringLiteral("i.people");
    case SearchStore::Column::NameTokens: return QStringLiteral("k.name");
    case SearchStore::Column::PeopleTokens: return QStringLiteral("k.people");
    case SearchStore::Column::OtherTokens: return QStringLiteral("k.other");
    case SearchStore::Column::ContentTokens: return QStringLiteral("k.content");
    }
    return QString();
}

bool onValues(SearchStore::Column column)
{
    return column == SearchStore::Column::NameValue || column == SearchStore::Column::PeopleValues;
}

// Whether a check reads the tokens table (else the rows' own values alone).
bool readsTokens(const SearchStore::Check &check)
{
    if (check.kind == SearchStore::Check::Match)
        return !onValues(check.column);
    for (const SearchStore::Check &child : check.children)
        if (readsTokens(child))
            return true;
    return false;
}

} // namespace

std::optional<std::optional<qint64>> SearchStore::sampleBoundary()
{
    sqlite3_stmt *st = m_st->sampleBoundary.get();
    Reset reset{st};
    sqlite3_bind_int64(st, 1, kSampleRows - 1);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE)
        return std::optional<qint64>();
    if (rc != SQLITE_ROW) {
        check(rc);
        return std::nullopt;
    }
    return std::optional<qint64>(sqlite3_column_int64(st, 0));
}

std::optional<qint64> SearchStore::dataVersion()
{
    sqlite3_stmt *st = m_st->dataVersion.get();
    Reset reset{st};
    if (sqlite3_step(st) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(st, 0);
}

// How many of the newest kSampleRows rows each FTS5 expression gives; empty when the store has
// fewer rows (everything is read quickly then), none when the store cannot be read.
std::optional<QList<qint64>> SearchStore::sampledShares(const QList<std::pair<Index, QString>> &filters)
{
    const auto sampled = sampleBoundary();
    if (!sampled)
        return std::nullopt;
    if (!*sampled)
        return QList<qint64>();
    const qint64 boundary = **sampled;
    QList<qint64> shares;
    for (const auto &[index, expression] : filters) {
        // A prefix left as it stands would be gathered whole: counted as the most rows.
        if (index == Index::Words && costly(index, expression)) {
            shares.append(kSampleRows);
            continue;
        }
        qint64 n = 0;
        const int rc = countOf(m_db, QStringLiteral("SELECT count(*) FROM %1 WHERE %1 MATCH ?1 AND rowid >= ?2").arg(tableOf(index)),
                               [&](sqlite3_stmt *st) {
                                   bindText(st, 1, expression);
                                   return sqlite3_bind_int64(st, 2, boundary) == SQLITE_OK;
                               },
                               &n);
        if (rc != SQLITE_ROW) {
            check(rc);
            return std::nullopt;
        }
        shares.append(n);
    }
    return shares;
}

bool SearchStore::forEachItem(const QStringList &scope, const QList<Prefilter> &prefilters, int fields,
                              const std::function<bool(const Row &)> &visitor, const std::optional<QSet<QString>> &only,
                              const Check *checkGiven)
{
    // The SQL text is made of fixed pieces and placeholders only; every value is bound: texts,
    // and the patterns of the check as pointers.
    QString columns = QStringLiteral("i.id, i.path, i.date_ms");
    if (fields & Attributes)
        columns += QStringLiteral(", (SELECT a.attributes FROM attrs a WHERE a.id = i.id)");
    if (fields & Text)
        columns += QStringLiteral(", (SELECT t.text FROM texts t WHERE t.id = i.id)");
    QStringList conditions;
    // Bound values of one statement: texts by position, the patterns of the check as pointers.
    struct Binds
    {
        QStringList texts;
        std::vector<std::pair<int, const FoldedPattern *>> patterns;
        QString placeholder(const QString &value)
        {
            texts.append(value);
            return QStringLiteral("?%1").arg(texts.size());
        }
        bool bindTo(sqlite3_stmt *st) const
        {
            for (int k = 0; k < texts.size(); ++k)
                bindText(st, k + 1, texts[k]);
            for (const auto &[index, pattern] : patterns)
                if (sqlite3_bind_pointer(st, index, const_cast<FoldedPattern *>(pattern), kPatternPointer, nullptr) != SQLITE_OK)
                    return false;
            return true;
        }
    };
    Binds binds;
    auto placeholder = [&binds](const QString &value) { return binds.placeholder(value); };
    std::function<QString(const Check &, Binds &)> sqlOf = [&](const Check &c, Binds &b) -> QString {
        switch (c.kind) {
        case Check::Match:
            // A text held anywhere: a plain search of the column's bytes.
            if (const QString infix = c.pattern->infix(); !infix.isEmpty())
                return QStringLiteral("folded_contains(%1, %2)").arg(columnOf(c.column), b.placeholder(infix));
            b.texts.append(QString());
            b.patterns.emplace_back(int(b.texts.size()), c.pattern.get());
            return QStringLiteral("folded_match(?%1, %2)").arg(b.texts.size()).arg(columnOf(c.column));
        case Check::Not:
            return QStringLiteral("NOT (") + sqlOf(c.children.front(), b) + QLatin1Char(')');
        case Check::All:
        case Check::Any: {
            QStringList parts;
            for (const Check &child : c.children)
                parts.append(sqlOf(child, b));
            return QLatin1Char('(') + parts.join(c.kind == Check::All ? QStringLiteral(") AND (") : QStringLiteral(") OR ("))
                + QLatin1Char(')');
        }
        }
        return QString();
    };

    QList<FolderRange> ranges;
    for (const QString &folder : scope)
        ranges.append(rangeOf(folder));

    // The terms a prefix stands for, the extent of the paths and the rows are read from one
    // state of the store.
    const bool ownTransaction = (!prefilters.isEmpty() || !ranges.isEmpty()) && sqlite3_get_autocommit(m_db);
    if (ownTransaction && !check(sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr)))
        return false;
    struct EndTransaction
    {
        sqlite3 *db;
        bool own;
        ~EndTransaction()
        {
            if (own && !sqlite3_get_autocommit(db))
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    } endTransaction{m_db, ownTransaction};
    // A scope that holds every row of the store (the usual one: the archive's root) asks nothing
    // of the rows: neither a count through the path index nor a comparison for each row.
    if (!ranges.isEmpty()) {
        sqlite3_stmt *st = m_st->pathBounds.get();
        Reset reset{st};
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_ROW) {
            check(rc);
            return false;
        }
        if (sqlite3_column_type(st, 0) != SQLITE_NULL && sqlite3_column_type(st, 1) != SQLITE_NULL) {
            // Compared as SQLite compares them: the UTF-8 bytes.
            const QByteArray first(static_cast<const char *>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
            const QByteArray last(static_cast<const char *>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1));
            const bool whole = std::any_of(ranges.begin(), ranges.end(), [&](const FolderRange &r) {
                return first > r.low.toUtf8() && last < r.high.toUtf8();
            });
            if (whole)
                ranges.clear();
        }
    }
    // The prefilters' expressions as FTS5 reads them; the one that gives the fewest rows leads,
    // and where even that one gives a large share of the rows, a check that decides alone reads
    // the rows newest first instead: the reading stops at the visitor's last row rather than
    // gathering every candidate first.
    const Check *rowCheck = checkGiven;
    // The share of the newest rows a check that decides alone holds, counted on the newest
    // kCheckSampleRows rows (none when the store has fewer than kSampleRows rows).
    auto sampleCheck = [&]() -> std::optional<std::optional<qint64>> {
        const auto boundary = sampleBoundary();
        if (!boundary || !*boundary)
            return boundary;
        Binds sample;
        const QString condition = sqlOf(*rowCheck, sample);
        const QString sql = QStringLiteral("SELECT count(*) FROM (SELECT id FROM items ORDER BY id DESC LIMIT %1) s"
                                           " CROSS JOIN items i ON i.id = s.id%2 WHERE %3")
                                .arg(kCheckSampleRows)
                                .arg(readsTokens(*rowCheck) ? QStringLiteral(" CROSS JOIN tokens k ON k.id = s.id") : QString(),
                                     condition);
        qint64 n = 0;
        if (!check(countOf(m_db, sql, [&](sqlite3_stmt *st) { return sample.bindTo(st); }, &n)))
            return std::nullopt;
        return std::optional<qint64>(n * (kSampleRows / kCheckSampleRows));
    };
    // A prefix that stands for very many terms makes FTS5 gather all their rows even for a count
    // of a few: there, the check tells the share of the newest rows that match. Where that share
    // is large the rows are read with the check alone, without looking up more of the prefix's
    // terms in the term list (a step for each term).
    auto expand = [&](int maxTerms) -> std::optional<QList<std::pair<Index, QString>>> {
        QList<std::pair<Index, QString>> expanded;
        for (const Prefilter &p : prefilters) {
            const auto expression = p.index == Index::Words ? expandPrefixes(p.expression, maxTerms)
                                                            : std::optional<QString>(p.expression);
            if (!expression)
                return std::nullopt;
            expanded.append({p.index, *expression});
        }
        return expanded;
    };
    auto gathersPrefixes = [](const QList<std::pair<Index, QString>> &list) {
        return std::any_of(list.begin(), list.end(), [](const auto &f) { return f.first == Index::Words && costly(f.first, f.second); });
    };
    const bool checkAlone = rowCheck && rowCheck->alone;
    std::optional<QList<std::pair<Index, QString>>> expanded = expand(checkAlone ? kFewPrefixTerms : kMaxPrefixTerms);
    if (!expanded)
        return false;
    qint64 checkShare = -1;   // none
    if (checkAlone && gathersPrefixes(*expanded)) {
        const auto sampled = sampleCheck();
        if (!sampled)
            return false;
        checkShare = sampled->value_or(-1);
        if (checkShare >= 0 && checkShare * kMostRows >= kSampleRows) {
            expanded->clear();
        } else {
            if (!(expanded = expand(kMaxPrefixTerms)))
                return false;
            if (!gathersPrefixes(*expanded))
                checkShare = -1;
        }
    }
    QList<std::pair<Index, QString>> filters = *expanded;
    qint64 leadShare = -1;   // of the expression that leads, where sampled
    if (filters.size() > 1 || (!filters.isEmpty() && checkAlone)) {
        std::optional<QList<qint64>> shares = sampledShares(filters);
        if (!shares)
            return false;
        if (!shares->isEmpty()) {
            QList<qsizetype> order(filters.size());
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return shares->at(a) < shares->at(b); });
            QList<std::pair<Index, QString>> sorted;
            for (qsizetype k : order)
                sorted.append(filters[k]);
            filters = sorted;
            // FTS5 reads the rows of one term as it goes, in the date order, and stops with the
            // visitor; a prefix of many terms, or several terms, costs more for each row. The rows
            // themselves are read with a check where such an expression is in a large share of
            // them, or where a single term is in many rows and the check reads the rows' own short
            // values (reading their tokens, long, is slower than the term's rows). Trigrams of the
            // tokens are not worth it for the share alone: the check of every row reads the tokens
            // of more rows than the check of the trigrams' rows (but see below, where most rows
            // pass the check as well).
            const qint64 share = checkShare >= 0 ? checkShare : shares->at(order.front());
            leadShare = shares->at(order.front());
            const bool gathered = sorted.front().first != Index::Grams && costly(sorted.front().first, sorted.front().second);
            const bool shortValues = rowCheck && !readsTokens(*rowCheck);
            if (checkAlone
                && ((gathered && share * kDenseShare >= kSampleRows) || (shortValues && share * kManyRows >= kSampleRows)))
                filters.clear();
            // A text of several trigrams, where the check decides: one trigram that is in hardly
            // more of the newest rows than all of them together leads alone, and the check does
            // the rest (FTS5 reads one term's rows more quickly than several side by side).
            if (!filters.isEmpty() && checkAlone && !rowCheck->orPrefilters && filters.front().first == Index::Grams) {
                const QStringList parts = FtsExpression::apart(filters.front().second);
                QList<std::pair<Index, QString>> single;
                for (const QString &part : parts)
                    single.append({Index::Grams, part});
                const std::optional<QList<qint64>> partShares = single.size() > 1 ? sampledShares(single) : QList<qint64>();
                if (!partShares)
                    return false;
                if (!partShares->isEmpty()) {
                    const qsizetype fewest = std::min_element(partShares->begin(), partShares->end()) - partShares->begin();
                    const qint64 all = shares->at(order.front());
                    if (partShares->at(fewest) <= all + all / 4 + kNearShare) {
                        filters.front().second = parts[fewest];
                        leadShare = partShares->at(fewest);
                    }
                }
            }
            // Trigrams in most of the newest rows, where the check decides and most rows pass it
            // too: the tokens are read in order with the check (and the rows beside them) rather
            // than looked up one by one for the trigrams' rows.
            if (!filters.isEmpty() && checkAlone && !rowCheck->orPrefilters && filters.front().first == Index::Grams
                && readsTokens(*rowCheck) && leadShare * kBesideShare >= kSampleRows) {
                // The check may have been tried already, for a prefix of many terms.
                qint64 passing = checkShare;
                if (passing < 0) {
                    const auto sampled = sampleCheck();
                    if (!sampled)
                        return false;
                    passing = sampled->value_or(-1);
                }
                if (passing >= 0 && passing * kBesideShare >= kSampleRows) {
                    checkShare = passing;
                    filters.clear();
                }
            }
        }
    }
    if (checkAlone && rowCheck->orPrefilters && !filters.isEmpty())
        rowCheck = nullptr;

    const bool withTokens = rowCheck && readsTokens(*rowCheck);

    // A small scope is read through the path index and then sorted; a large one along the date
    // order (of the index that narrows, or of the folded table the check reads, or of the rows).
    bool viaPathIndex = false;
    if (!ranges.isEmpty() && filters.isEmpty()) {
        // The count, a step through the path index for each of up to kPathIndexRows rows, is
        // kept by a reader while the store stays as it was: each search typed into a window asks
        // it again of the same folders. (A connection's own changes leave its data version as it
        // is: a writer counts every time.)
        const std::optional<qint64> version = m_reader ? dataVersion() : std::nullopt;
        if (!version || *version != m_countedVersion) {
            m_scopeRows.clear();
            m_countedVersion = version.value_or(-1);
        }
        qint64 n = 0;
        for (const FolderRange &r : ranges) {
            if (const auto kept = m_scopeRows.constFind(r.low); kept != m_scopeRows.constEnd()) {
                n += *kept;
                continue;
            }
            sqlite3_stmt *st = m_st->rowsUnder.get();
            Reset reset{st};
            bindText(st, 1, r.low);
            bindText(st, 2, r.high);
            sqlite3_bind_int64(st, 3, kPathIndexRows);
            const int rc = sqlite3_step(st);
            if (rc != SQLITE_ROW) {
                check(rc);
                return false;
            }
            const qint64 rows = sqlite3_column_int64(st, 0);
            n += rows;
            if (version)
                m_scopeRows.insert(r.low, rows);
        }
        viaPathIndex = n < kPathIndexRows;
    }

    // The rows the expressions give (the first read in date order, the others looked up), and
    // the condition of the scope on a path column, its values bound in `b`.
    if (!filters.isEmpty()) {
        conditions.append(QStringLiteral("f.%1 MATCH %2").arg(tableOf(filters.first().first), placeholder(filters.first().second)));
        for (qsizetype k = 1; k < filters.size(); ++k)
            conditions.append(QStringLiteral("f.rowid IN (SELECT rowid FROM %1 WHERE %1 MATCH %2)")
                                  .arg(tableOf(filters[k].first), placeholder(filters[k].second)));
    }
    auto scopeOf = [&ranges](Binds &b, const QString &pathColumn) {
        QStringList either;
        for (const FolderRange &r : ranges) {
            const QString self = b.placeholder(r.self), low = b.placeholder(r.low), high = b.placeholder(r.high);
            either.append(QStringLiteral("%1 = %2 OR (%1 > %3 AND %1 < %4)").arg(pathColumn, self, low, high));
        }
        return either.isEmpty() ? QString() : QStringLiteral("(") + either.join(QStringLiteral(") OR (")) + QStringLiteral(")");
    };

    // Where the expressions alone decide and give most of the newest rows, their rowids are read
    // beside the rows themselves, both newest first: stepping over the few rows between two of
    // the rowids costs less than looking each row up by its id. So are the ids of the tokens that
    // pass a check that decides alone, where most of the newest rows do (over the whole store:
    // within a scope, the rows are read first, see below).
    const bool scoped = !ranges.isEmpty();
    const bool besideExpressions = !filters.isEmpty() && !rowCheck && leadShare >= 0 && leadShare * kBesideShare >= kSampleRows;
    const bool besideTokens = filters.isEmpty() && withTokens && !scoped && checkShare >= 0
                              && checkShare * kBesideShare >= kSampleRows;
    if ((besideExpressions || besideTokens) && !viaPathIndex && !(fields & (Attributes | Text))) {
        const QString ids = besideExpressions
            ? QStringLiteral("SELECT f.rowid FROM %1 f WHERE (%2) ORDER BY f.rowid DESC")
                  .arg(tableOf(filters.first().first), conditions.join(QStringLiteral(") AND (")))
            : QStringLiteral("SELECT k.id FROM tokens k WHERE %1 ORDER BY k.id DESC").arg(sqlOf(*rowCheck, binds));
        // ?1: the id the rows are read from, downwards.
        Binds rowBinds;
        rowBinds.texts.append(QString());
        QString rows = QStringLiteral("SELECT i.id, i.path, i.date_ms FROM items i WHERE i.id <= ?1");
        if (const QString scopeCondition = scopeOf(rowBinds, QStringLiteral("+i.path")); !scopeCondition.isEmpty())
            rows += QStringLiteral(" AND ") + scopeCondition;
        rows += QStringLiteral(" ORDER BY i.id DESC");
        Statement idStatement(m_db, ids.toUtf8().constData()), rowStatement(m_db, rows.toUtf8().constData());
        if (!check(idStatement.prepareResult()) || !check(rowStatement.prepareResult()) || !binds.bindTo(idStatement.get())
            || !rowBinds.bindTo(rowStatement.get()))
            return false;
        return readBeside(idStatement.get(), rowStatement.get(), fields, visitor);
    }

    // The tables in the order SQLite is to join them: the one read in date order first, then
    // the check's, then the rows themselves (for the scope and what the visitor gets). Within a
    // scope, the rows come before the tokens: the tokens of the rows out of the scope (most of
    // the store, for one folder of it) are then neither read nor checked.
    QString from, order;
    QStringList joins;
    if (!filters.isEmpty()) {
        const QString driver = tableOf(filters.first().first);
        from = driver + QStringLiteral(" f");
        order = QStringLiteral("f.rowid");
        if (scoped)
            joins.append(QStringLiteral("items i ON i.id = f.rowid"));
        if (withTokens)
            joins.append(QStringLiteral("tokens k ON k.id = f.rowid"));
        if (!scoped)
            joins.append(QStringLiteral("items i ON i.id = f.rowid"));
    } else if (withTokens && !viaPathIndex && !scoped) {
        from = QStringLiteral("tokens k");
        order = QStringLiteral("k.id");
        joins.append(QStringLiteral("items i ON i.id = k.id"));
    } else {
        from = QStringLiteral("items i");
        order = QStringLiteral("i.id");
        if (withTokens)
            joins.append(QStringLiteral("tokens k ON k.id = i.id"));
    }
    // The scope before the check: SQLite tests the conditions of a row in this order, and a
    // comparison of its path costs less than a search of its values.
    const QString pathColumn = viaPathIndex || !from.startsWith(QLatin1String("items")) ? QStringLiteral("i.path")
                                                                                         : QStringLiteral("+i.path");
    if (const QString scopeCondition = scopeOf(binds, pathColumn); !scopeCondition.isEmpty())
        conditions.append(scopeCondition);
    if (rowCheck)
        conditions.append(sqlOf(*rowCheck, binds));

    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns, from);
    for (const QString &join : std::as_const(joins))
        sql += QStringLiteral(" CROSS JOIN ") + join;
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE (") + conditions.join(QStringLiteral(") AND (")) + QStringLiteral(")");
    // The table read first gives its rows in rowid order, which is the date order: no sorting
    // (but through the path index), and the reading stops as soon as the visitor has enough.
    sql += QStringLiteral(" ORDER BY %1 DESC").arg(viaPathIndex && filters.isEmpty() ? QStringLiteral("i.id") : order);

    sqlite3_stmt *st = nullptr;
    if (!check(sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr)))
        return false;
    if (!binds.bindTo(st)) {
        sqlite3_finalize(st);
        return false;
    }
    bool ok = true;
    Row row;
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            check(rc);
            ok = false;
            break;
        }
        row.id = sqlite3_column_int64(st, 0);
        setPath(row, st, fields);
        row.dateMs = sqlite3_column_type(st, 2) == SQLITE_NULL ? std::nullopt
                                                                : std::optional<qint64>(sqlite3_column_int64(st, 2));
        row.attributes.clear();
        int col = 3;
        if (fields & Attributes) {
            auto decoded = decodeAttributes(QByteArray::fromRawData(static_cast<const char *>(sqlite3_column_blob(st, col)),
                                                                    sqlite3_column_bytes(st, col)),
                                            only ? &*only : nullptr);
            if (!decoded) {
                // A row that does not decode: the file was damaged where SQLite does not look.
                m_damaged = true;
                ok = false;
                break;
            }
            row.attributes = std::move(*decoded);
            ++col;
        }
        if ((fields & Text) && sqlite3_column_type(st, col) != SQLITE_NULL)
            row.attributes.insert(QString::fromLatin1(MetadataItem::kTextContent), columnText(st, col));
        if (!visitor(row))
            break;
    }
    sqlite3_finalize(st);
    return ok;
}

bool SearchStore::readBeside(sqlite3_stmt *ids, sqlite3_stmt *rows, int fields, const std::function<bool(const Row &)> &visitor)
{
    Row row;
    bool placed = false;   // whether rows stands on a row, `at`
    qint64 at = 0;
    for (;;) {
        int rc = sqlite3_step(ids);
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_ROW)
            return check(rc);
        const qint64 id = sqlite3_column_int64(ids, 0);
        // The rows down to this id: stepped over where few, else read again from the id.
        for (int steps = 0; !placed || at > id; ++steps) {
            if (!placed || steps == kBesideSteps) {
                sqlite3_reset(rows);
                sqlite3_bind_int64(rows, 1, id);
                placed = true;
            }
            rc = sqlite3_step(rows);
            if (rc == SQLITE_DONE)
                return true;   // no row in scope at or below the id: nor below the next ones
            if (rc != SQLITE_ROW)
                return check(rc);
            at = sqlite3_column_int64(rows, 0);
        }
        if (at != id)
            continue;   // not in scope
        row.id = id;
        setPath(row, rows, fields);
        row.dateMs = sqlite3_column_type(rows, 2) == SQLITE_NULL ? std::nullopt
                                                                  : std::optional<qint64>(sqlite3_column_int64(rows, 2));
        if (!visitor(row))
            return true;
    }
}

// A prefix term of the words index that no prefix index serves ("text"* of three characters or
// more) makes FTS5 gather the rows of every term it stands for, and sort them, before it gives
// the first row: with a frequent term that is most of the store. The same rows come from the
// terms themselves joined by OR, which FTS5 reads side by side in rowid order and stops reading
// as soon as enough rows are taken. So a prefix that stands for a few hundred terms at most is
// replaced by them (read from the index's term list, in the same transaction as the rows).
namespace {

// Prefixes the term list is searched with: the tokenizer keeps tokens as they stand, so any
// prefix of one token. Shorter prefixes have their own index.
bool expandable(const QString &prefix)
{
    return prefix.size() >= 3 && !prefix.contains(QLatin1Char('\n'));
}

} // namespace

std::optional<QStringList> SearchStore::termsStartingWith(const QString &prefix, int max)
{
    if (m_termsUnreadable)
        return QStringList();
    if (!m_nextTerm) {
        if (sqlite3_exec(m_db, "CREATE VIRTUAL TABLE IF NOT EXISTS temp.word_terms USING fts5vocab(main, words, instance)",
                         nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_prepare_v3(m_db, "SELECT term FROM temp.word_terms WHERE term >= ?1 LIMIT 1", -1,
                                  SQLITE_PREPARE_PERSISTENT, &m_nextTerm, nullptr) != SQLITE_OK) {
            m_termsUnreadable = true;   // the prefix is then read as it stands
            return QStringList();
        }
    }
    const QByteArray start = prefix.toUtf8();
    QByteArray from = start;
    QStringList terms;
    for (;;) {
        Reset reset{m_nextTerm};
        sqlite3_bind_text(m_nextTerm, 1, from.constData(), int(from.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(m_nextTerm);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            check(rc);
            return std::nullopt;
        }
        const QByteArray term(reinterpret_cast<const char *>(sqlite3_column_text(m_nextTerm, 0)),
                              sqlite3_column_bytes(m_nextTerm, 0));
        if (!term.startsWith(start))
            break;
        if (terms.size() == max)
            return QStringList();
        terms.append(QString::fromUtf8(term));
        // The next term: no term begins with another term followed by NUL (NUL is a token of
        // its own), so none lies between the two.
        from = term + '\x01';
    }
    return terms;
}

std::optional<QString> SearchStore::expandPrefixes(const QString &expression, int maxTerms)
{
    const QChar quote = QLatin1Char('"');
    QString out;
    qsizetype i = 0;
    while (i < expression.size()) {
        if (expression.at(i) != quote) {
            out += expression.at(i++);
            continue;
        }
        // A quoted string; its quotes are doubled inside.
        QString text;
        qsizetype j = i + 1;
        for (; j < expression.size(); ++j) {
            if (expression.at(j) == quote) {
                if (j + 1 < expression.size() && expression.at(j + 1) == quote) {
                    text += quote;
                    ++j;
                    continue;
                }
                break;
            }
            text += expression.at(j);
        }
        if (j >= expression.size()) {   // not closed: left to FTS5 to refuse
            out += expression.mid(i);
            break;
        }
        const qsizetype end = j + 1;
        if (end >= expression.size() || expression.at(end) != QLatin1Char('*')) {
            out += expression.mid(i, end - i);
            i = end;
            continue;
        }
        // A phrase whose last token is a prefix: the phrases with each term in its place.
        const qsizetype space = text.lastIndexOf(QLatin1Char('\n'));
        const QString head = text.left(space + 1);
        const QString last = text.mid(space + 1);
        std::optional<QStringList> terms = expandable(last) ? termsStartingWith(last, maxTerms) : QStringList();
        if (!terms)
            return std::nullopt;
        if (terms->isEmpty()) {
            out += expression.mid(i, end + 1 - i);
            i = end + 1;
            continue;
        }
        QString initial;
        if (out.endsWith(QLatin1String("^ ")) || out.endsWith(QLatin1Char('^'))) {
            initial = QStringLiteral("^ ");
            out.chop(out.endsWith(QLatin1Char(' ')) ? 2 : 1);
        }
        QStringList phrases;
        for (const QString &term : std::as_const(*terms))
            phrases.append(initial + FtsExpression::quote(head + term));
        out += QLatin1Char('(') + phrases.join(QStringLiteral(" OR ")) + QLatin1Char(')');
        i = end + 1;
    }
    return out;
}

bool SearchStore::stepRowOf(sqlite3_stmt *st, const QString &path)
{
    bindText(st, 1, path);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        return true;
    check(rc);
    return false;
}

std::optional<QVariantMap> SearchStore::attributes(const QString &path, bool withText)
{
    sqlite3_stmt *st = m_st->attributesOf.get();
    Reset reset{st};
    if (!stepRowOf(st, path))
        return std::nullopt;
    std::optional<QVariantMap> decoded = decodeAttributes(
        QByteArray(static_cast<const char *>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0)));
    if (!decoded) {
        m_damaged = true;
        return std::nullopt;
    }
    QVariantMap map = std::move(*decoded);
    if (withText && sqlite3_column_type(st, 1) != SQLITE_NULL)
        map.insert(QString::fromLatin1(MetadataItem::kTextContent), columnText(st, 1));
    return map;
}

qint64 SearchStore::count(const QStringList &scope)
{
    qint64 n = 0;
    forEachItem(scope, {}, PathBytesOnly, [&n](const Row &) {
        ++n;
        return true;
    });
    return n;
}

// ---- Writing -----------------------------------------------------------------------------------

namespace {

// The stamp in four columns from the first one on: inode, size, modification and change times.
SearchStore::Stamp stampAt(sqlite3_stmt *st, int first)
{
    SearchStore::Stamp s;
    s.inode = sqlite3_column_int64(st, first);
    s.size = sqlite3_column_int64(st, first + 1);
    s.mtimeNs = sqlite3_column_int64(st, first + 2);
    s.ctimeNs = sqlite3_column_int64(st, first + 3);
    return s;
}

} // namespace

QHash<QString, SearchStore::Stamp> SearchStore::stamps(const QString &folder)
{
    QHash<QString, Stamp> result;
    const FolderRange r = rangeOf(folder);
    sqlite3_stmt *st = m_st->stamps.get();
    Reset reset{st};
    bindText(st, 1, r.self);
    bindText(st, 2, r.low);
    bindText(st, 3, r.high);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        result.insert(columnText(st, 0), stampAt(st, 1));
    check(rc);
    return result;
}

qint64 SearchStore::sortKeyBase(const std::optional<qint64> &dateMs)
{
    if (!dateMs)
        return 0;
    const qint64 ms = std::clamp<qint64>(*dateMs, -kDateOffset + 1, kDateOffset - 1);
    return (ms + kDateOffset) << kDateBits;
}

static_assert(SearchStore::kUnreadContents == 1, "the statement of unreadContents reads this flag");

QHash<QString, SearchStore::Stamp> SearchStore::unreadContents()
{
    QHash<QString, Stamp> result;
    sqlite3_stmt *st = m_st->unreadContents.get();
    Reset reset{st};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        result.insert(columnText(st, 0), stampAt(st, 1));
    check(rc);
    return result;
}

bool SearchStore::removeRow(qint64 id)
{
    // The indexes are told what they hold of the row: its folded columns as stored.
    Columns c;
    const auto read = [this, id](sqlite3_stmt *st, std::initializer_list<QString *> texts) {
        Reset reset{st};
        sqlite3_bind_int64(st, 1, id);
        const int rc = sqlite3_step(st);
        int column = 0;
        if (rc == SQLITE_ROW)
            for (QString *text : texts)
                *text = columnText(st, column++);
        return rc == SQLITE_ROW || rc == SQLITE_DONE || check(rc);
    };
    if (!read(m_st->tokensOf.get(), {&c.name, &c.people, &c.other, &c.content})
        || !read(m_st->valsOf.get(), {&c.nameValue, &c.peopleValues}))
        return false;
    return check(stepWithTexts(m_st->deleteWords.get(), id, {&c.name, &c.people, &c.other, &c.content}))
        && check(stepWithTexts(m_st->deleteGrams.get(), id, {&c.name, &c.people, &c.other, &c.content}))
        && check(stepWithTexts(m_st->deleteSubstrings.get(), id, {&c.nameValue, &c.peopleValues}))
        && check(stepWithTexts(m_st->deleteNamePairs.get(), id, {&c.nameValue}))
        && check(stepWithTexts(m_st->deletePeoplePairs.get(), id, {&c.peopleValues}))
        && check(stepWithTexts(m_st->deleteTokens.get(), id)) && check(stepWithTexts(m_st->deleteAttributes.get(), id))
        && check(stepWithTexts(m_st->deleteText.get(), id)) && check(stepWithTexts(m_st->deleteStamp.get(), id))
        && check(stepWithTexts(m_st->deleteItem.get(), id));
}

bool SearchStore::removeExisting(const QString &path, bool *existed)
{
    qint64 id = 0;
    {
        sqlite3_stmt *st = m_st->findRow.get();
        Reset reset{st};
        bindText(st, 1, path);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) {
            if (existed)
                *existed = false;
            return true;
        }
        if (rc != SQLITE_ROW)
            return check(rc);
        id = sqlite3_column_int64(st, 0);
    }
    if (existed)
        *existed = true;
    return removeRow(id);
}

SearchStore::PreparedItem SearchStore::prepare(const QVariantMap &attributesIn, int flags)
{
    PreparedItem item;
    QVariantMap attributes = attributesIn;
    const QVariant textValue = attributes.take(QString::fromLatin1(MetadataItem::kTextContent));
    item.hasText = textValue.typeId() == QMetaType::QString;
    item.text = item.hasText ? textValue.toString() : QString();
    const QVariant dateValue = attributes.value(QString::fromLatin1(MetadataItem::kContentCreationDate));
    if (dateValue.typeId() == QMetaType::QDateTime && dateValue.toDateTime().isValid())
        item.dateMs = dateValue.toDateTime().toMSecsSinceEpoch();
    item.flags = flags;
    item.encodedAttributes = encodeAttributes(attributes);
    Columns c = columnsOf(attributes, item.text);
    item.name = std::move(c.name);
    item.people = std::move(c.people);
    item.other = std::move(c.other);
    item.content = std::move(c.content);
    item.nameValue = std::move(c.nameValue);
    item.peopleValues = std::move(c.peopleValues);
    return item;
}

bool SearchStore::put(const QString &path, const Stamp &stamp, const QVariantMap &attributes, int flags)
{
    return put(path, stamp, prepare(attributes, flags));
}

bool SearchStore::put(const QString &path, const Stamp &stamp, const PreparedItem &item)
{
    if (!removeExisting(path))
        return false;
    const std::optional<qint64> &dateMs = item.dateMs;

    // A free id within the date's slot.
    const qint64 base = sortKeyBase(dateMs);
    qint64 id = base;
    {
        sqlite3_stmt *st = m_st->maxIdIn.get();
        Reset reset{st};
        sqlite3_bind_int64(st, 1, base);
        sqlite3_bind_int64(st, 2, base + (qint64(1) << kDateBits));
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
            id = sqlite3_column_int64(st, 0) + 1;
    }
    if (id >= base + (qint64(1) << kDateBits)) {
        // The slot is full: the nearest free id below it.
        id = base - 1;
        for (;;) {
            sqlite3_stmt *st = m_st->idTaken.get();
            Reset reset{st};
            sqlite3_bind_int64(st, 1, id);
            if (sqlite3_step(st) != SQLITE_ROW)
                break;
            --id;
        }
    }

    // The row and its stamp: each statement takes the parameters it names.
    for (sqlite3_stmt *st : {m_st->insertItem.get(), m_st->insertStamp.get()}) {
        Reset reset{st};
        sqlite3_bind_int64(st, 1, id);
        bindText(st, 2, path);
        sqlite3_bind_int64(st, 3, stamp.inode);
        sqlite3_bind_int64(st, 4, stamp.size);
        sqlite3_bind_int64(st, 5, stamp.mtimeNs);
        sqlite3_bind_int64(st, 6, stamp.ctimeNs);
        if (dateMs)
            sqlite3_bind_int64(st, 7, *dateMs);
        sqlite3_bind_int(st, 8, item.flags);
        bindText(st, 9, item.nameValue);
        bindText(st, 10, item.peopleValues);
        if (!check(sqlite3_step(st)))
            return false;
    }
    {
        sqlite3_stmt *st = m_st->insertAttributes.get();
        Reset reset{st};
        const QByteArray &blob = item.encodedAttributes;
        sqlite3_bind_int64(st, 1, id);
        sqlite3_bind_blob(st, 2, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        if (!check(sqlite3_step(st)))
            return false;
    }
    if (item.hasText && !check(stepWithTexts(m_st->insertText.get(), id, {&item.text})))
        return false;
    const PreparedItem &c = item;
    return check(stepWithTexts(m_st->insertTokens.get(), id, {&c.name, &c.people, &c.other, &c.content}))
        && check(stepWithTexts(m_st->insertWords.get(), id, {&c.name, &c.people, &c.other, &c.content}))
        && check(stepWithTexts(m_st->insertGrams.get(), id, {&c.name, &c.people, &c.other, &c.content}))
        && check(stepWithTexts(m_st->insertSubstrings.get(), id, {&c.nameValue, &c.peopleValues}))
        && check(stepWithTexts(m_st->insertNamePairs.get(), id, {&c.nameValue}))
        && check(stepWithTexts(m_st->insertPeoplePairs.get(), id, {&c.peopleValues}));
}

bool SearchStore::remove(const QString &path, bool andBelow)
{
    if (!removeExisting(path))
        return false;
    if (!andBelow)
        return true;
    QStringList below;
    {
        const FolderRange r = rangeOf(path);
        sqlite3_stmt *st = m_st->rowsBelow.get();
        Reset reset{st};
        bindText(st, 1, r.low);
        bindText(st, 2, r.high);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            below.append(columnText(st, 0));
        if (!check(rc))
            return false;
    }
    for (const QString &p : below)
        if (!removeExisting(p))
            return false;
    return true;
}

bool SearchStore::begin()
{
    sqlite3_stmt *st = m_st->begin.get();
    Reset reset{st};
    return check(sqlite3_step(st));
}

bool SearchStore::commit()
{
    sqlite3_stmt *st = m_st->commit.get();
    Reset reset{st};
    return check(sqlite3_step(st));
}

void SearchStore::rollback()
{
    sqlite3_stmt *st = m_st->rollback.get();
    Reset reset{st};
    sqlite3_step(st);
}

// ---- Helpers -----------------------------------------------------------------------------------

// Attributes are stored as CBOR: compact (texts in UTF-8) and quick to read back. Dates are
// milliseconds since the epoch under a tag of ours (quicker than CBOR's date-time texts), lists
// arrays, texts texts, numbers integers or doubles.
namespace {
constexpr QCborTag kMillisecondsTag = QCborTag(1001);
}

QByteArray SearchStore::encodeAttributes(const QVariantMap &attributes)
{
    QCborMap map;
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        const QVariant &v = it.value();
        if (v.typeId() == QMetaType::QDateTime)
            map.insert(it.key(), v.toDateTime().isValid()
                                     ? QCborValue(kMillisecondsTag, v.toDateTime().toMSecsSinceEpoch())
                                     : QCborValue());
        else
            map.insert(it.key(), QCborValue::fromVariant(v));
    }
    return map.toCborValue().toCbor();
}

namespace {

// Reads one CBOR value of the kinds encodeAttributes writes, straight into a QVariant.
bool readValue(QCborStreamReader &in, QVariant *out, int depth = 0)
{
    auto readString = [&in](QString *text) {
        text->clear();
        auto r = in.readString();
        while (r.status == QCborStreamReader::Ok) {
            *text += r.data;
            r = in.readString();
        }
        return r.status != QCborStreamReader::Error;
    };
    switch (in.type()) {
    case QCborStreamReader::String: {
        QString text;
        if (!readString(&text))
            return false;
        *out = text;
        return true;
    }
    case QCborStreamReader::UnsignedInteger:
    case QCborStreamReader::NegativeInteger:
        *out = qint64(in.toInteger());
        return in.next();
    case QCborStreamReader::Double:
        *out = in.toDouble();
        return in.next();
    case QCborStreamReader::Float:
        *out = double(in.toFloat());
        return in.next();
    case QCborStreamReader::SimpleType:
        if (in.isFalse() || in.isTrue())
            *out = in.toBool();
        else
            *out = QVariant();
        return in.next();
    case QCborStreamReader::Tag: {
        const QCborTag tag = in.toTag();
        if (!in.next())
            return false;
        if (tag == kMillisecondsTag && in.isInteger()) {
            *out = QDateTime::fromMSecsSinceEpoch(in.toInteger(), Qt::UTC);
            return in.next();
        }
        break;
    }
    case QCborStreamReader::Array:
        if (depth < 8 && in.isLengthKnown()) {
            QVariantList list;
            list.reserve(qsizetype(in.length()));
            if (!in.enterContainer())
                return false;
            while (in.lastError() == QCborError::NoError && in.hasNext()) {
                QVariant v;
                if (!readValue(in, &v, depth + 1))
                    return false;
                list.append(v);
            }
            *out = list;
            return in.leaveContainer();
        }
        break;
    default:
        break;
    }
    // Anything else: the general reader.
    *out = QCborValue::fromCbor(in).toVariant();
    return in.lastError() == QCborError::NoError;
}

} // namespace

std::optional<QVariantMap> SearchStore::decodeAttributes(const QByteArray &bytes, const QSet<QString> *only)
{
    QCborStreamReader in(bytes);
    if (!in.isMap() || !in.enterContainer())
        return std::nullopt;
    QVariantMap map;
    while (in.lastError() == QCborError::NoError && in.hasNext()) {
        if (!in.isString())
            return std::nullopt;
        QString key;
        auto r = in.readString();
        while (r.status == QCborStreamReader::Ok) {
            key += r.data;
            r = in.readString();
        }
        if (r.status == QCborStreamReader::Error)
            return std::nullopt;
        if (only && !only->contains(key)) {
            // The value skipped whole, lists and all; a tag is an element of its own.
            while (in.isTag())
                if (!in.next())
                    return std::nullopt;
            if (!in.next())
                return std::nullopt;
            continue;
        }
        QVariant value;
        if (!readValue(in, &value))
            return std::nullopt;
        map.insert(key, value);
    }
    if (in.lastError() != QCborError::NoError)
        return std::nullopt;
    return map;
}

QString FtsExpression::quote(const QString &text)
{
    QString inner = text;
    inner.remove(QChar(0));
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

namespace {

// The expression limited to the known columns among these: {name people} : expression.
QString inColumns(const QString &expression, const QStringList &columns)
{
    if (columns.isEmpty())
        return expression;
    QStringList safe;
    static const QStringList known{QStringLiteral("name"), QStringLiteral("people"), QStringLiteral("other"),
                                   QStringLiteral("content")};
    for (const QString &c : columns)
        if (known.contains(c))
            safe.append(c);
    return QStringLiteral("{") + safe.join(QLatin1Char(' ')) + QStringLiteral("} : ") + expression;
}

} // namespace

QString FtsExpression::term(const QString &foldedText, bool prefix, const QStringList &columns, bool initial)
{
    QString e = (initial ? QStringLiteral("^ ") : QString()) + quote(foldedText);
    if (prefix)
        e += QLatin1Char('*');
    return inColumns(e, columns);
}

QString FtsExpression::phrase(const QStringList &tokens, bool prefix, const QStringList &columns)
{
    return term(tokens.join(QLatin1Char('\n')), prefix, columns);
}

QString FtsExpression::trigrams(const QString &foldedText, const QStringList &columns)
{
    const QList<uint> ucs = foldedText.toUcs4();
    if (ucs.size() == 2 && !foldedText.contains(QChar(u'\0')))
        return inColumns(quote(foldedText), columns);
    QStringList grams;
    for (qsizetype i = 0; i + 3 <= ucs.size(); ++i) {
        const QString gram = QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs.constData() + i), 3);
        if (gram.contains(QChar(u'\0')))
            continue;
        const QString quoted = quote(gram);
        if (!grams.contains(quoted))
            grams.append(quoted);
    }
    if (grams.isEmpty())
        return QString();
    const QString all = grams.join(QStringLiteral(" AND "));
    return inColumns(grams.size() == 1 || columns.isEmpty() ? all : QLatin1Char('(') + all + QLatin1Char(')'), columns);
}

QString FtsExpression::both(const QStringList &expressions)
{
    return QStringLiteral("(") + expressions.join(QStringLiteral(") AND (")) + QStringLiteral(")");
}

QStringList FtsExpression::apart(const QString &expression)
{
    // [{columns} : ][(]"a" AND "b" ...[)], as trigrams() writes it.
    const auto [columns, e] = columnsAndBody(expression);
    QStringList parts;
    qsizetype i = 0;
    while (i < e.size()) {
        if (e.at(i) != QLatin1Char('"'))
            return {};
        qsizetype j = i + 1;
        for (; j < e.size(); ++j) {
            if (e.at(j) != QLatin1Char('"'))
                continue;
            if (j + 1 < e.size() && e.at(j + 1) == QLatin1Char('"')) {
                ++j;   // a quote doubled inside
                continue;
            }
            break;
        }
        if (j >= e.size())
            return {};
        parts.append(columns + e.mid(i, j + 1 - i));
        i = j + 1;
        if (i == e.size())
            break;
        if (!e.mid(i).startsWith(QLatin1String(" AND ")))
            return {};
        i += 5;
        if (i == e.size())
            return {};
    }
    return parts;
}

QString FtsExpression::either(const QStringList &expressions)
{
    return QStringLiteral("(") + expressions.join(QStringLiteral(") OR (")) + QStringLiteral(")");
}

} // namespace platform
