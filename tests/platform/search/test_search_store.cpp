// The search store: rows newest first within a scope, the word and substring prefilters, FTS5
// texts built by quoting, replacing and removing rows, and a damaged store built again.

#include "FoldedPattern.h"
#include "MetadataItem.h"
#include "SearchStore.h"
#include "SearchText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

using platform::FtsExpression;
using platform::MetadataItem;
using platform::SearchStore;

namespace {

// Builds the attribute map of one file. The display name is the last part of the path, so
// "/a/b/old.pdf" gives "old.pdf". The date is that many seconds after the epoch in UTC, so 0 still
// gives a date. Authors and text are added only when they are not empty, and the author goes in as
// a one-element list.
QVariantMap item(const QString &path, qint64 seconds, const QString &authors = {}, const QString &text = {})
{
    QVariantMap m{{MetadataItem::kPath, path},
                  {MetadataItem::kDisplayName, path.section(QLatin1Char('/'), -1)},
                  {MetadataItem::kContentCreationDate, QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)}};
    if (!authors.isEmpty())
        m.insert(MetadataItem::kAuthors, QVariantList{authors});
    if (!text.isEmpty())
        m.insert(MetadataItem::kTextContent, text);
    return m;
}

// Each test gets a fresh temporary folder and a store opened on it before the test body runs.
class SearchStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // The cache folder does not exist before SetUp's first open. That open still succeeds, and
    // later tests create files in that folder.
    QString file() const { return dir.filePath(QStringLiteral("cache/search-index.sqlite")); }
    std::unique_ptr<SearchStore> store;

    void SetUp() override
    {
        store = SearchStore::open(file());
        ASSERT_TRUE(store);
    }
    void put(const QVariantMap &attributes)
    {
        // The row is keyed by the item's own path attribute and gets an empty stamp.
        ASSERT_TRUE(store->put(attributes.value(MetadataItem::kPath).toString(), {}, attributes));
    }
    // Collects the paths that forEachItem hands over, in its order. The callback returns true to
    // go on reading. With the 0 passed here, every matching row came back in these tests. A false
    // result from forEachItem fails the test and leaves only the rows read so far.
    QStringList paths(const QStringList &scope, const QList<SearchStore::Prefilter> &prefilters = {})
    {
        QStringList found;
        EXPECT_TRUE(store->forEachItem(scope, prefilters, 0, [&](const SearchStore::Row &r) {
            found.append(r.path);
            return true;
        }));
        return found;
    }
    // The term is normalized before it becomes an FTS term, because the index holds folded tokens.
    // An empty column list searches every column, as the "every column" case below shows.
    static SearchStore::Prefilter words(const QString &term, bool prefix, const QStringList &columns = {})
    {
        return {SearchStore::Index::Words, FtsExpression::term(platform::SearchText::normalize(term), prefix, columns)};
    }
    // Substring searches never use the prefix flag. They go to the other index, whose rows are
    // three-character pieces, so shorter terms find nothing.
    static SearchStore::Prefilter substring(const QString &term, const QStringList &columns = {})
    {
        return {SearchStore::Index::Substrings,
                FtsExpression::term(platform::SearchText::normalize(term), false, columns)};
    }
};

} // namespace

// Scopes match at folder boundaries. "/a/bc/sibling.pdf" is outside "/a/b", but the path "/a/b"
// itself is inside. count({"/a"}) is 5: every row except "/x/undated.txt".
TEST_F(SearchStoreTest, RowsOfAScopeComeNewestFirst)
{
    put(item("/a/b/old.pdf", 1000));
    put(item("/a/b/c/new.pdf", 3000));
    put(item("/a/b/mid.pdf", 2000));
    put(item("/a/bc/sibling.pdf", 2500));
    put(item("/a/b", 500));    // a file named like the scope folder is in it too
    put(item("/x/undated.txt", 0));

    EXPECT_EQ(paths({"/a/b"}), QStringList({"/a/b/c/new.pdf", "/a/b/mid.pdf", "/a/b/old.pdf", "/a/b"}));
    EXPECT_EQ(paths({"/a/b/"}), paths({"/a/b"}));
    EXPECT_EQ(paths({"/a/b/c", "/a/bc"}), QStringList({"/a/b/c/new.pdf", "/a/bc/sibling.pdf"}));
    // A root scope and an empty scope list both cover all six rows.
    EXPECT_EQ(paths({"/"}).size(), 6);
    EXPECT_EQ(paths({}).size(), 6);
    EXPECT_EQ(paths({"/nowhere"}), QStringList());
    EXPECT_EQ(paths({"/x"}), QStringList({"/x/undated.txt"}));   // the last path of the store is in it, not the first
    EXPECT_EQ(store->count({"/a"}), 5);
}

// Rows without a date come after every dated row, even one dated 10 seconds after the epoch. The
// order among rows with the same date is not fixed, so the test checks only membership among the
// first five.
TEST_F(SearchStoreTest, SameDateRowsAndRowsWithoutADate)
{
    QVariantMap undated = item("/a/undated.txt", 0);
    undated.remove(MetadataItem::kContentCreationDate);
    put(undated);
    for (int i = 0; i < 5; ++i)
        put(item(QStringLiteral("/a/same%1.pdf").arg(i), 1000));
    put(item("/a/older.pdf", 10));
    const QStringList found = paths({"/a"});
    ASSERT_EQ(found.size(), 7);
    EXPECT_EQ(found.last(), "/a/undated.txt");
    EXPECT_EQ(found[5], "/a/older.pdf");
    EXPECT_TRUE(found.mid(0, 5).contains("/a/same3.pdf"));
}

// Text is folded before indexing, so "CAFE" finds "Café", "arger" finds "Ärger", and "m" finds the
// cafe row through "März". The meeting row is dated 200, so it comes first.
TEST_F(SearchStoreTest, PrefiltersFindWordStartsAndSubstringsOfFoldedText)
{
    put(item("/m/2013-07-04-09.05.03Z  Café invoice.pdf", 100, "Zoë Ärger", "Die Rechnung für März\n東京都に住んでいます"));
    put(item("/m/2013-07-05-09.05.03Z  Meeting notes.pdf", 200, "Bob Stone", "minutes of the meeting"));

    struct Case
    {
        const char *what;
        SearchStore::Prefilter filter;
        QStringList expected;
    };
    const QString cafe = "/m/2013-07-04-09.05.03Z  Café invoice.pdf";
    const QString meeting = "/m/2013-07-05-09.05.03Z  Meeting notes.pdf";
    const Case cases[] = {
        {"word start, any case and accent", words("CAFE", true), {cafe}},
        {"whole word only", words("caf", false), {}},
        {"word start in the text", words("rechn", true, {"content"}), {cafe}},
        {"CJK word of the text", words("東京", true, {"content"}), {cafe}},
        {"not in the name column", words("rechnung", true, {"name"}), {}},
        {"authors are people", words("arger", true, {"people"}), {cafe}},
        {"one-letter word start", words("m", true), {meeting, cafe}},
        {"substring inside a word", substring("eeting no", {"name"}), {meeting}},
        {"substring of a folded author", substring("zoe ar", {"people"}), {cafe}},
        {"substring of two letters finds nothing", substring("ee", {"name"}), {}},
    };
    // Each case reads the "/m" scope with one prefilter. The case name is printed when a case
    // fails.
    for (const Case &c : cases)
        EXPECT_EQ(paths({"/m"}, {c.filter}), c.expected) << c.what;

    // Prefilters of both indexes together.
    EXPECT_EQ(paths({"/m"}, {words("minutes", true), substring("meeting")}), QStringList({meeting}));
    // Prefilters joined in one call must all match. "minutes" is only in the meeting row and
    // "café" only in the cafe row, so no row has both.
    EXPECT_EQ(paths({"/m"}, {words("minutes", true), substring("café")}), QStringList());
}

// A prefix of three characters or more is read through the terms it stands for: the same rows,
// in the same order, whatever the terms hold (quotes, dots, accents, other columns, phrases).
TEST_F(SearchStoreTest, LongPrefixesFindEveryTermTheyBeginAndNoOther)
{
    // Seven rows are dated 100 to 700 in the order a to g, so every expected list runs from g back
    // to a. Only c and f have text, and only a has an author.
    const QString a = "/p/2001 party plans.pdf", b = "/p/2002 partygoers.pdf", c = "/p/2003 par.pdf",
                  d = "/p/2004 part.pdf", e = "/p/2005 party\"time\".pdf", f = "/p/2006 other.pdf",
                  g = "/p/2007 partyé.pdf";
    put(item(a, 100, "Ann Party"));
    put(item(b, 200));
    put(item(c, 300, {}, "partisan party.pdf"));
    put(item(d, 400));
    put(item(e, 500));
    put(item(f, 600, {}, "the big party plans of the year"));
    put(item(g, 700));

    struct Case
    {
        const char *what;
        SearchStore::Prefilter filter;
        QStringList expected;
    };
    // The fourth argument of term is set here, and the cases using it are named for the name's
    // first token: "2002" finds only b, while "200" begins every first token.
    const auto initial = [](const QString &t) {
        return SearchStore::Prefilter{SearchStore::Index::Words, FtsExpression::term(t, true, {"name"}, true)};
    };
    // "whole word is no prefix" finds only a and e. Their names hold the token "party" exactly,
    // while "partygoers" and the folded "partyé" are longer tokens.
    const Case cases[] = {
        {"every column", words("party", true), {g, f, e, c, b, a}},
        {"names only", words("party", true, {"name"}), {g, e, b, a}},
        {"people only", words("party", true, {"people"}), {a}},
        {"text only", words("parti", true, {"content"}), {c}},
        {"shorter prefix", words("part", true, {"name"}), {g, e, d, b, a}},
        {"phrase ending in a prefix", {SearchStore::Index::Words, FtsExpression::phrase({"party", "pla"}, true)}, {f, a}},
        {"whole word is no prefix", words("party", false, {"name"}), {e, a}},
        {"no term begins so", words("partz", true), {}},
        {"first token of the name", initial("2002"), {b}},
        {"first token prefix", initial("200"), {g, f, e, d, c, b, a}},
        {"the index holds folded tokens: a term is folded first", {SearchStore::Index::Words, "\"PARTY\"*"}, {}},
        {"both joined", {SearchStore::Index::Words, FtsExpression::both({FtsExpression::term("party", true, {"name"}),
                                                                        FtsExpression::term("plan", true)})},
         {a}},
    };
    for (const Case &k : cases)
        EXPECT_EQ(paths({"/p"}, {k.filter}), k.expected) << k.what;
}

// Decoding only some attributes skips the others whole (dates under their tag, lists, numbers)
// and gives the named ones as a full decoding does.
// The trigrams of a text, taken apart again term by term with their columns; any other
// expression is not taken apart.
TEST(FtsExpressionApart, GivesTheTermsOfTrigramsAlone)
{
    // "nggri" has five characters, so it gives three overlapping three-character pieces. Each
    // keeps the column filter it was built with.
    EXPECT_EQ(FtsExpression::apart(FtsExpression::trigrams("nggri", {"content"})),
              QStringList({R"({content} : "ngg")", R"({content} : "ggr")", R"({content} : "gri")"}));
    // A piece that holds a quote comes back in its quoted form, with the inner quote doubled by
    // quote.
    EXPECT_EQ(FtsExpression::apart(FtsExpression::trigrams("a\"b\"", {})),
              QStringList({FtsExpression::quote("a\"b"), FtsExpression::quote("\"b\"")}));
    EXPECT_EQ(FtsExpression::apart(FtsExpression::trigrams("abc", {"content"})), QStringList({R"({content} : "abc")"}));
    // Any other expression gives an empty list: an OR of pieces, a prefix term, a dangling
    // operator, an unclosed quote or an empty string.
    for (const QString &other : {FtsExpression::either({"\"abc\"", "\"bcd\""}), FtsExpression::term("abc", true),
                                 QString(R"("abc" AND)"), QString(R"("abc" OR "bcd")"), QString(R"("ab)"), QString()})
        EXPECT_TRUE(FtsExpression::apart(other).isEmpty()) << other.toStdString();
}

TEST(SearchStoreAttributes, OnlyTheNamedAttributesAreDecoded)
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1234567890123, Qt::UTC);
    const QVariantMap all{{"a date", date},
                          {"b list", QStringList{"x", "y"}},
                          {"c number", 42},
                          {"d name", QStringLiteral("Zoë")},
                          {"e nested", QVariantList{QVariantList{1, "z"}, date}},
                          {"f last", QStringLiteral("end")}};
    // The full decoding is the reference below, so the selections are compared with what decoding
    // gives rather than with the original values.
    const QByteArray bytes = SearchStore::encodeAttributes(all);
    const QVariantMap full = SearchStore::decodeAttributes(bytes).value();
    ASSERT_EQ(full.size(), all.size());
    // The selections run from the empty set, which decodes to an empty map, through a set naming
    // "absent", which adds nothing because no such attribute was encoded, to every name.
    const QList<QSet<QString>> selections{{}, {"d name"}, {"a date", "f last"}, {"b list", "e nested", "absent"},
                                          {"a date", "b list", "c number", "d name", "e nested", "f last"}};
    for (const QSet<QString> &only : selections) {
        QVariantMap expected;
        for (const QString &name : only)
            if (full.contains(name))
                expected.insert(name, full.value(name));
        EXPECT_EQ(SearchStore::decodeAttributes(bytes, &only), expected) << QStringList(only.values()).join(",").toStdString();
    // Bytes that are no attributes do not decode (a damaged row), as an empty map does.
    EXPECT_FALSE(SearchStore::decodeAttributes(QByteArray("\xff\x00\x13", 3)));
    // Cutting the last three bytes off valid bytes also makes decoding fail.
    EXPECT_FALSE(SearchStore::decodeAttributes(bytes.left(bytes.size() - 3)));
    // An empty map encodes and decodes back to an empty map, not to a failure.
    EXPECT_EQ(SearchStore::decodeAttributes(SearchStore::encodeAttributes({})), QVariantMap());
    }
}

TEST_F(SearchStoreTest, TermsNeverBecomeFtsSyntax)
{
    // The name and the text are full of FTS operators, columns and quotes. Searching for them must
    // neither fail nor be read as query syntax.
    put(item("/q/a \"quoted\" OR name.pdf", 100, {}, "NEAR(x y) AND * ^ {name} : -"));
    const char *terms[] = {"\"", "\"quoted\" OR", "NEAR(x", "{name} :", "*", "^", "a\"b", "-", "AND"};
    // Each term runs through both indexes. A true result shows the query ran without an FTS syntax
    // error.
    for (const char *t : terms) {
        EXPECT_TRUE(store->forEachItem({"/q"}, {words(QString::fromUtf8(t), true)}, 0, [](const SearchStore::Row &) { return true; }))
            << t;
        EXPECT_TRUE(store->forEachItem({"/q"}, {substring(QString::fromUtf8(t))}, 0, [](const SearchStore::Row &) { return true; }))
            << t;
    }
    // The quotes and "or" of the term are matched as plain text in the name's pieces.
    EXPECT_EQ(paths({"/q"}, {substring("\"quoted\" or")}).size(), 1);
    EXPECT_EQ(FtsExpression::quote("a\"b"), "\"a\"\"b\"");
    // A column that is not known is left out of the filter, so only {name} stays in front of the
    // quoted prefix.
    EXPECT_EQ(FtsExpression::term("x", true, {"name", "bogus) OR (x"}), "{name} : \"x\"*");
}

TEST_F(SearchStoreTest, ReplacingAndRemovingRows)
{
    put(item("/r/a.pdf", 100, "Alice", "first text"));
    put(item("/r/sub/b.pdf", 200, {}, "first too"));
    put(item("/r/subway.pdf", 300));
    // Putting a path again replaces the whole row. The words of "first text" and the author Alice
    // no longer find it, and its new date of 400 puts it first.
    put(item("/r/a.pdf", 400, "Carol", "second text"));
    EXPECT_EQ(paths({"/r"}, {words("first", true)}), QStringList({"/r/sub/b.pdf"}));
    EXPECT_EQ(paths({"/r"}, {words("second", true)}), QStringList({"/r/a.pdf"}));
    EXPECT_EQ(paths({"/r"}, {words("alice", true)}), QStringList());
    EXPECT_EQ(paths({"/r"}).first(), "/r/a.pdf");

    // The second argument decides whether the text content is decoded. A path with no row gives no
    // value at all.
    const auto attributes = store->attributes("/r/a.pdf", true);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->value(MetadataItem::kAuthors), QVariant(QVariantList{"Carol"}));
    EXPECT_EQ(attributes->value(MetadataItem::kTextContent), QVariant("second text"));
    EXPECT_FALSE(store->attributes("/r/a.pdf", false)->contains(MetadataItem::kTextContent));
    EXPECT_FALSE(store->attributes("/r/none.pdf"));

    // Removing "/r/sub" with true takes "/r/sub/b.pdf" and its words out of the index. It leaves
    // "/r/subway.pdf", which only starts with the same letters.
    ASSERT_TRUE(store->remove("/r/sub", true));
    EXPECT_EQ(paths({"/r"}), QStringList({"/r/a.pdf", "/r/subway.pdf"}));
    EXPECT_EQ(paths({"/r"}, {words("first", true)}), QStringList());
    ASSERT_TRUE(store->remove("/r/a.pdf"));
    EXPECT_EQ(paths({"/r"}), QStringList({"/r/subway.pdf"}));
}

TEST_F(SearchStoreTest, StampsOfAFolder)
{
    // Each row keeps the four-number stamp given to put.
    ASSERT_TRUE(store->put("/s/a.pdf", {1, 2, 3, 4}, item("/s/a.pdf", 1)));
    ASSERT_TRUE(store->put("/s/t/b.pdf", {5, 6, 7, 8}, item("/s/t/b.pdf", 1)));
    ASSERT_TRUE(store->put("/st/c.pdf", {9, 9, 9, 9}, item("/st/c.pdf", 1)));
    // Stamps of "/s" cover the subfolder row "/s/t/b.pdf" but not "/st/c.pdf", so the result has
    // two entries.
    const auto stamps = store->stamps("/s");
    EXPECT_EQ(stamps.size(), 2);
    EXPECT_EQ(stamps.value("/s/t/b.pdf"), (SearchStore::Stamp{5, 6, 7, 8}));
}

TEST_F(SearchStoreTest, ADamagedStoreIsMovedAsideAndBuiltAgain)
{
    put(item("/d/a.pdf", 100));
    // The store is closed so the test can overwrite its file.
    store.reset();

    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"not a database", QByteArray(8192, 'x')},
        {"a database header with garbage pages", QByteArray("SQLite format 3\0", 16) + QByteArray(8192, '\xff')},
    };
    for (const Case &c : cases) {
        // The cache folder is emptied and made again for each case, so exactly one set-aside file
        // can be found afterwards.
        QDir(dir.filePath("cache")).removeRecursively();
        QDir().mkpath(dir.filePath("cache"));
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        // Without repair, opening the bad file fails. The default open that follows succeeds with
        // an empty store.
        EXPECT_FALSE(SearchStore::open(file(), SearchStore::Repair::No)) << c.what;
        store = SearchStore::open(file());
        ASSERT_TRUE(store) << c.what;
        EXPECT_EQ(paths({}), QStringList()) << c.what;
        put(item("/d/b.pdf", 100));
        EXPECT_EQ(paths({}), QStringList({"/d/b.pdf"})) << c.what;
        // The bad file is kept under its own name plus ".damaged-" and a suffix, with its bytes
        // unchanged.
        const QStringList aside = QDir(dir.filePath("cache")).entryList({"search-index.sqlite.damaged-*"});
        ASSERT_EQ(aside.size(), 1) << c.what;
        QFile moved(dir.filePath("cache/" + aside.first()));
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), c.bytes) << c.what;
        // The store is closed before the next case deletes the folder under it.
        store.reset();
    }
}

// The store is a cache of the files: one made by another version of the program (another
// schema), or whose tokens were split under other rules or another ICU, is made again empty (and
// the indexer then reads the files anew); it is not damaged, so nothing is kept aside.
TEST_F(SearchStoreTest, AStoreOfAnotherLayoutIsMadeAgain)
{
    struct Case
    {
        const char *what;
        const char *sql;
    };
    const Case cases[] = {
        {"tokens split by other rules", "UPDATE layout SET tokens = '1 icu 72.1 unicode 15.0'"},
        {"another ICU", "UPDATE layout SET tokens = '2 icu 99.1 unicode 99.0'"},
        {"an older schema", "PRAGMA user_version = 1"},
    };
    for (const Case &c : cases) {
        // The row is written through the current store, which is then closed so the file can be
        // changed through SQLite directly.
        put(item("/l/a.pdf", 100, "Ann"));
        store.reset();
        {
            sqlite3 *db = nullptr;
            // The change goes through a separate connection, which is closed before the store
            // opens the file again.
            ASSERT_EQ(sqlite3_open(QFile::encodeName(file()).constData(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << c.what;
            sqlite3_close(db);
        }
        // Without repair the other layout does not open. With repair, opening reports the file as
        // replaced and starts empty, and no ".damaged-" file is kept.
        EXPECT_FALSE(SearchStore::open(file(), SearchStore::Repair::No)) << c.what;
        SearchStore::Opening opening;
        store = SearchStore::open(file(), SearchStore::Repair::Yes, &opening);
        ASSERT_TRUE(store) << c.what;
        EXPECT_TRUE(opening.replaced) << c.what;
        EXPECT_EQ(paths({}), QStringList()) << c.what;
        EXPECT_EQ(QDir(dir.filePath("cache")).entryList({"*.damaged-*"}), QStringList()) << c.what;
        put(item("/l/b.pdf", 100, "Bob"));
        // The rebuilt store indexes new rows, found here by the whole word "bob".
        EXPECT_EQ(paths({"/l"}, {words("bob", false)}), QStringList({"/l/b.pdf"})) << c.what;
        ASSERT_TRUE(store->remove("/l/b.pdf"));
    }
}

// A query that is stopped stops reading at once, even where SQLite reads many rows without
// handing one over (a check that matches nothing); the store is not damaged by it.
TEST_F(SearchStoreTest, AnInterruptionStopsAReadAtOnce)
{
    // All 500 puts go through one begin and commit pair.
    ASSERT_TRUE(store->begin());
    for (int i = 0; i < 500; ++i)
        put(item(QStringLiteral("/i/%1.pdf").arg(i), 100 + i, "Ann"));
    ASSERT_TRUE(store->commit());
    // No name holds "zqzq", so the check rejects all 500 rows. SQLite then reads every row without
    // handing one to the callback.
    const auto pattern = platform::ValuePattern(QStringLiteral("*zqzq*"), {true, true, false});
    const SearchStore::Check check{SearchStore::Check::Match, SearchStore::Column::NameValue,
                                   platform::FoldedPattern::of(pattern), {}};
    // The check needs a pattern, so a pattern that fails to fold stops the test here.
    ASSERT_TRUE(check.pattern);
    // The read has no prefilter and passes the check as its last argument. Only the check can make
    // it reject rows.
    auto read = [&] {
        return store->forEachItem({"/i"}, {}, 0, [](const SearchStore::Row &) { return true; }, std::nullopt, &check);
    };
    // The flag is already set before the read starts, so the read returns false. The store is not
    // marked as damaged by it.
    std::atomic<bool> stop{true};
    store->setInterruptFlag(&stop);
    EXPECT_FALSE(read());
    EXPECT_FALSE(store->isDamaged());
    // With the flag cleared the same read succeeds, and it succeeds again once no flag is set at
    // all.
    stop = false;
    EXPECT_TRUE(read());
    store->setInterruptFlag(nullptr);
    EXPECT_TRUE(read());
}

// A store of the current layout keeps its rows when opened again. Opening does not report it as
// replaced, and nothing is set aside.
TEST_F(SearchStoreTest, ARealStoreOpensAgainWithItsRows)
{
    put(item("/k/a.pdf", 100, "Ann"));
    store.reset();
    SearchStore::Opening opening;
    store = SearchStore::open(file(), SearchStore::Repair::Yes, &opening);
    ASSERT_TRUE(store);
    EXPECT_FALSE(opening.replaced);
    EXPECT_EQ(paths({"/k"}, {words("ann", false)}), QStringList({"/k/a.pdf"}));
    EXPECT_EQ(QDir(dir.filePath("cache")).entryList({"*.damaged-*"}), QStringList());
}

// A reader may open the file while the indexer is making it: turning the empty file to the
// write-ahead log as well, it holds the file's write lock for a moment. The indexer's store waits
// for it rather than failing to open (and then indexing nothing).
TEST_F(SearchStoreTest, ANewStoreWaitsForAReaderOfTheEmptyFile)
{
    const QString path = dir.filePath(QStringLiteral("cache/new.sqlite"));
    // An empty file is created first, as it is while the indexer is still making it.
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &reader), SQLITE_OK);
    // BEGIN IMMEDIATE takes the database's write lock. The open below must wait for that lock.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // After one second the thread commits and releases the lock, so the open can finish while it
    // waits.
    std::thread letGo([reader] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    });
    auto made = SearchStore::open(path);
    // The thread is joined before the reader is closed, so the connection is not closed while the
    // thread still uses it.
    letGo.join();
    sqlite3_close(reader);
    ASSERT_TRUE(made);
    // A successful put shows the store that waited for the lock can be written to.
    ASSERT_TRUE(made->put(QStringLiteral("/n/a.pdf"), {}, item(QStringLiteral("/n/a.pdf"), 100)));
}
