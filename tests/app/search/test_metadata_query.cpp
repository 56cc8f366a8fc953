// Live queries over a real index of a small archive: PDFs rendered by vantorel from mail, and
// PDFs and text files with attributes set by hand.
#include "MetadataItem.h"
#include "MetadataQuery.h"
#include "SearchFixtures.h"
#include "SearchIndex.h"
#include "SearchQueryText.h"
#include "VantorelJob.h"
#include "XattrTempDir.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using platform::MetadataQuery;
using platform::SearchIndex;

namespace {

// The message is built as headers joined by CRLF, a blank line, then the body; values go in as
// given, so any encoded words must be encoded by the caller.
QByteArray mail(const char *from, const char *to, const char *subject, const char *date, const char *body)
{
    return QByteArray("From: ") + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date
        + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// The archive, its index and its files, made once for all tests.
struct Archive
{
    // Deleting dir removes the archive and the index together when the suite's Archive is deleted.
    std::unique_ptr<QTemporaryDir> dir;
    QString root;          // the search folder
    // An empty error means the archive was built; SetUp asserts on it, so each fixture test fails
    // with this message instead of running against a partial archive.
    QString error;
    // Declared after dir, index is destroyed before the folder that holds its file.
    std::unique_ptr<SearchIndex> index;

    Archive()
    {
        dir = testsupport::makeXattrTempDir(4096);
        if (!dir) {
            error = "no folder keeps extended attributes";
            return;
        }
        root = QFileInfo(dir->filePath("archive")).absoluteFilePath();
        QDir().mkpath(root);
        // canonicalFilePath needs an existing folder, hence mkpath first; a canonical root lets
        // tests compare result paths with root + "/extra/hand.pdf" as strings.
        root = QFileInfo(root).canonicalFilePath();
        render();
        if (!error.isEmpty())
            return;
        using namespace testsupport;
        const QString extra = root + "/extra";
        writeFile(extra + "/notes.txt", "Quarterly figures for Q3.\n");
        // The keywords "ledger" and "x" are what the EverywhereKeyword and
        // EverywhereOneCharacterIsAWholeWord cases find in notes.txt.
        setMetadata(extra + "/notes.txt", "kMDItemKeywords", QStringList{"ledger", "x"});
        // These times fix the newest-first order of ScopeOrderAndCap: hand.pdf (2016), the three
        // mails (2013 to 2015), notes.txt (2012), "invoice copy.txt" (2011), x.txt (2008).
        setModified(extra + "/notes.txt", 1330000000);   // 2012
        writeTextPdf(extra + "/hand.pdf", "Kyoto trip in spring");
        setMetadata(extra + "/hand.pdf", "kMDItemAuthors", QStringList{"Émile Zola"});
        setModified(extra + "/hand.pdf", 1460000000);   // 2016
        writeFile(extra + "/x.txt", "nothing to see\n");
        setModified(extra + "/x.txt", 1200000000);     // 2008
        // This file lies in other, apart from extra and the PDFs, so the scope tests can tell it
        // apart; its name matches "invoice" like kInvoice.
        writeFile(root + "/other/invoice copy.txt", "copy\n");
        setModified(root + "/other/invoice copy.txt", 1300000000);   // 2011

        // The index is made only once every file exists.
        index = std::make_unique<SearchIndex>(dir->filePath("index.sqlite"));
    }

    void render()
    {
        const QString work = dir->filePath("work");
        // The mails are written under work, not under root, so the source messages never appear
        // among the results.
        const QString mailFolder = work + "/mail/Inbox.mbox/Messages/";
        using testsupport::writeFile;
        writeFile(mailFolder + "1.eml", mail("Zoë Ångström <zoe@example.org>", "Bob Stone <bob@example.com>",
                                              "=?UTF-8?Q?Invoice_M=C3=A4rz?=", "Thu, 04 Jul 2013 09:05:03 +0000",
                                              "Please pay the enclosed invoice by Friday."));
        // The second and third messages carry non-Latin and folding text; their PDFs are expected
        // as kTokyo and kCafe.
        writeFile(mailFolder + "2.eml", mail("Anna Berg <anna.berg@example.net>", "Carl <carl@example.com>",
                                              "=?UTF-8?B?5p2x5Lqs44Gu5Lya6K2w?=", "Thu, 02 Jan 2014 10:00:00 +0000",
                                              "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAB\xE4\xBD\x8F\xE3\x82\x93\xE3\x81\xA7"
                                              "\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82 Meeting notes."));
        writeFile(mailFolder + "3.eml", mail("Xavier <x@example.com>", "Dora <dora@example.com>",
                                              "=?UTF-8?Q?Caf=C3=A9_cr=C3=A8me?=", "Wed, 06 May 2015 08:00:00 +0000",
                                              "Das Stra\xC3\x9F" "enfest."));
        QStringList files;
        for (const char *n : {"1.eml", "2.eml", "3.eml"})
            files << mailFolder + n;
        const testsupport::VantorelRun run =
            testsupport::runVantorel(testsupport::environmentUnder(work), testsupport::vantorelJob(root, files));
        if (run.crashed || run.status != 0) {
            error = "vantorel failed: " + QString::fromUtf8(run.err);
            return;
        }
        // The renderer's file list is removed because ScopeOrderAndCap expects exactly seven files
        // matching "*.*"; one more would break that list.
        QFile::remove(testsupport::fileListIn(root));
        const qsizetype n = testsupport::pdfsUnder(root).size();
        // One PDF per mail: any other count means the render went wrong.
        if (n != 3)
            error = QString("vantorel made %1 PDFs").arg(n);
    }
};

// The one archive that all MetadataQueryTest tests share; the suite hooks set it and clear it.
Archive *archive = nullptr;

class MetadataQueryTest : public ::testing::Test
{
protected:
    // It is built once per suite, as rendering and indexing the archive is slow.
    static void SetUpTestSuite() { archive = new Archive; }
    static void TearDownTestSuite()
    {
        delete archive;
        archive = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(archive->error.isEmpty()) << archive->error.toStdString(); }

    // start gives a query sorted by creation date alone, newest first, scoped to root unless a
    // scope is given, and waits up to 120 s for finished; a failed execute or wait is only
    // recorded, so the query is still returned. It is null only when the text does not parse.
    std::unique_ptr<MetadataQuery> start(const QString &text, const QString &scope = {}, int maxCount = 10000)
    {
        auto query = MetadataQuery::create(text, {MetadataQuery::kContentCreationDate}, archive->index.get());
        if (!query)
            return nullptr;
        query->setSearchScope({scope.isEmpty() ? archive->root : scope});
        query->setMaxCount(maxCount);
        query->setSortComparator(platform::compareCreationDatesDescending);
        QSignalSpy finished(query.get(), &MetadataQuery::finished);
        EXPECT_TRUE(query->execute());
        EXPECT_TRUE(finished.wait(120000)) << text.toStdString();
        return query;
    }

    // The file names of the results, in order.
    static QStringList names(const MetadataQuery &query)
    {
        QStringList found;
        // Results are read in index order, which is the sorted order.
        for (int i = 0; i < query.resultCount(); ++i)
            found.append(QFileInfo(query.resultPathAtIndex(i)).fileName());
        return found;
    }

    // The field cases compare sorted lists, since they check which files match, not their order.
    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }
};

// Rendered names are the mail's date and time with dots, a Z, two spaces and the subject: Date
// 09:05:03 +0000 on 4 July 2013 gives "2013-07-04 09.05.03Z".
const QString kInvoice = QStringLiteral("2013-07-04 09.05.03Z  Invoice März.pdf");
const QString kTokyo = QStringLiteral("2014-01-02 10.00.00Z  東京の会議.pdf");
const QString kCafe = QStringLiteral("2015-05-06 08.00.00Z  Café crème.pdf");

// Each case fills the three search fields; an empty field adds nothing, and found lists the
// expected file names in any order.
struct FieldCase
{
    const char *name;
    QString subject, emailAddress, everywhere;
    QStringList found;
};

// One test for the whole table: every test process renders and indexes the archive anew.
TEST_F(MetadataQueryTest, FieldsFindWhatTheyShouldAndNothingElse)
{
    // As the table shows, subject terms match inside names ("nvoic"), but a one-character term
    // must begin the name; everywhere terms match only at word starts ("enclos", not "closed"),
    // and one character only as a whole word; fields given together must all match, so invoice
    // with kyoto finds nothing.
    const FieldCase cases[] = {
        {"SubjectContains", "invoice", {}, {}, {kInvoice, "invoice copy.txt"}},
        {"SubjectCaseAndDiacritics", "INVOICE marz", {}, {}, {kInvoice}},
        {"SubjectInsideAWord", "nvoic", {}, {}, {kInvoice, "invoice copy.txt"}},
        {"SubjectOneCharacterBeginsTheName", "x", {}, {}, {"x.txt"}},
        {"SubjectCjk", "東京", {}, {}, {kTokyo}},
        {"SubjectPhrase", "\"cafe creme\"", {}, {}, {kCafe}},
        {"SubjectNothing", "invoices", {}, {}, {}},
        {"AddressName", {}, "anna", {}, {kTokyo}},
        {"AddressDiacritics", {}, "ZOE", {}, {kInvoice}},
        {"AddressRecipient", {}, "carl@", {}, {kTokyo}},
        {"AddressOneCharacterBeginsAValue", {}, "b", {}, {kInvoice}},
        {"AddressOneCharacterNotInside", {}, "z", {}, {kInvoice}},
        {"AddressTwoTerms", {}, "example.org bob", {}, {kInvoice}},
        {"EverywhereWordStartInText", {}, {}, "enclos", {kInvoice}},
        {"EverywhereNotInsideAWord", {}, {}, "closed", {}},
        {"EverywhereCjkWord", {}, {}, "東京", {kTokyo}},
        {"EverywhereKeyword", {}, {}, "LEDGER", {"notes.txt"}},
        {"EverywhereAuthorWithoutDiacritics", {}, {}, "emile", {"hand.pdf"}},
        {"EverywherePdfText", {}, {}, "kyoto", {"hand.pdf"}},
        {"EverywherePlainText", {}, {}, "quarter", {"notes.txt"}},
        {"EverywhereFolding", {}, {}, "strasse", {kCafe}},
        {"EverywhereOneCharacterIsAWholeWord", {}, {}, "x", {"notes.txt"}},
        {"AllFieldsTogether", "café", "x@", "crème", {kCafe}},
        {"FieldsNarrowEachOther", "invoice", {}, "kyoto", {}},
    };
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.name);
        SearchQueryText text;
        text.setSubjectSearch(c.subject);
        text.setEmailAddressSearch(c.emailAddress);
        text.setEverywhereSearch(c.everywhere);
        // SearchQueryText joins the three fields into the one query text that MetadataQuery
        // parses.
        const QString queryText = text.currentQueryString();
        auto query = start(queryText);
        ASSERT_TRUE(query) << queryText.toStdString();
        EXPECT_EQ(sorted(names(*query)), sorted(c.found)) << queryText.toStdString();
    }
}

TEST_F(MetadataQueryTest, ScopeOrderAndCap)
{
    // Scope limits results to the folder: other holds only "invoice copy.txt", kInvoice lies above
    // it at the root, and extra has no name with invoice.
    auto query = start(R"(( kMDItemDisplayName == "*invoice*"cd ))", archive->root + "/other");
    ASSERT_TRUE(query);
    EXPECT_EQ(names(*query), QStringList{"invoice copy.txt"});
    auto none = start(R"(( kMDItemDisplayName == "*invoice*"cd ))", archive->root + "/extra");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->resultCount(), 0);

    // Newest first, and capped.
    auto all = start(R"(kMDItemDisplayName == "*.*"cd)");
    ASSERT_TRUE(all);
    EXPECT_EQ(names(*all), (QStringList{"hand.pdf", kCafe, kTokyo, kInvoice, "notes.txt", "invoice copy.txt", "x.txt"}));
    // A cap of 2 keeps the two newest, hand.pdf and kCafe, not the first two that are found.
    auto two = start(R"(kMDItemDisplayName == "*.*"cd)", {}, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(names(*two), (QStringList{"hand.pdf", kCafe}));
    // The sort values are the creation dates.
    EXPECT_EQ(two->sortValuesAtIndex(0).value(0).toDateTime().toSecsSinceEpoch(), 1460000000);
    ASSERT_TRUE(two->resultAtIndex(0).has_value());
    EXPECT_EQ(two->resultAtIndex(0)->path(), archive->root + "/extra/hand.pdf");
    // Index 2 is past the last result and gives no value; -1 gives an empty path.
    EXPECT_FALSE(two->resultAtIndex(2).has_value());
    EXPECT_TRUE(two->resultPathAtIndex(-1).isEmpty());
}

// Sorted by another attribute than the date: the comparator gets each result's values, in the
// order of the sorting attributes, and the paths follow their results.
TEST_F(MetadataQueryTest, SortsByTheValuesOfOtherAttributes)
{
    const QString name = QString::fromLatin1(platform::MetadataItem::kDisplayName);
    // Two sorting attributes: the display name first, the creation date second; the comparator and
    // sortValuesAtIndex get the values in this order.
    auto query = MetadataQuery::create(R"(kMDItemDisplayName == "*.*"cd)", {name, MetadataQuery::kContentCreationDate},
                                       archive->index.get());
    ASSERT_TRUE(query);
    query->setSearchScope({archive->root});
    // QString::compare gives negative, zero or positive, like compareCreationDatesDescending; here
    // it sorts ascending by name.
    query->setSortComparator([](const QVariantList &a, const QVariantList &b) {
        return a.value(0).toString().compare(b.value(0).toString());
    });
    QSignalSpy finished(query.get(), &MetadataQuery::finished);
    ASSERT_TRUE(query->execute());
    ASSERT_TRUE(finished.wait(120000));
    QStringList expected{"hand.pdf", kCafe, kTokyo, kInvoice, "notes.txt", "invoice copy.txt", "x.txt"};
    // QStringList::sort is case-sensitive by default, as QString::compare is, so both orders
    // agree.
    expected.sort();
    EXPECT_EQ(names(*query), expected);
    for (int i = 0; i < query->resultCount(); ++i) {
        const QVariantList values = query->sortValuesAtIndex(i);
        ASSERT_EQ(values.size(), 2);
        EXPECT_EQ(values.at(0).toString(), QFileInfo(query->resultPathAtIndex(i)).fileName());
    }
}

TEST(CompareCreationDatesDescending, NewestFirstEqualDatesEqualNoDateLast)
{
    const QVariantList older{QDateTime::fromSecsSinceEpoch(1000)}, newer{QDateTime::fromSecsSinceEpoch(2000)};
    const QVariantList none{QVariant()};
    EXPECT_LT(platform::compareCreationDatesDescending(newer, older), 0);
    EXPECT_GT(platform::compareCreationDatesDescending(older, newer), 0);
    EXPECT_EQ(platform::compareCreationDatesDescending(older, older), 0);
    // A result with a date comes before one without; two without a date are equal, and an empty
    // list counts as having none.
    EXPECT_LT(platform::compareCreationDatesDescending(older, none), 0);
    EXPECT_GT(platform::compareCreationDatesDescending(none, older), 0);
    EXPECT_EQ(platform::compareCreationDatesDescending(none, QVariantList()), 0);
}

TEST(MetadataQueryText, TextsThatDoNotParseMakeNoQuery)
{
    QTemporaryDir dir;
    SearchIndex index(dir.filePath("index.sqlite"));
    // The escaped quote leaves the string open, so the text does not parse and no query is made;
    // an empty text makes none either, while the closed form parses.
    EXPECT_EQ(MetadataQuery::create(R"(( * == "\"cdw ))", {}, &index), nullptr);
    EXPECT_EQ(MetadataQuery::create(QString(), {}, &index), nullptr);
    EXPECT_NE(MetadataQuery::create(R"(( * == "x"cdw ))", {}, &index), nullptr);
}

TEST_F(MetadataQueryTest, LiveUpdatesWhenFilesAppearAndVanish)
{
    auto query = start(R"(( kMDItemDisplayName == "*invoice*"cd ))");
    ASSERT_TRUE(query);
    // Two results: kInvoice and "invoice copy.txt".
    ASSERT_EQ(query->resultCount(), 2);
    // The spy is made after the first results, so it counts only later changes.
    QSignalSpy updated(query.get(), &MetadataQuery::updated);

    const QString late = archive->root + "/other/late invoice.txt";
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(testsupport::writeFile(late, "late\n"));
    ASSERT_TRUE(updated.wait(30000));
    std::cout << "[ live ] a new file reached the query after " << timer.elapsed() << " ms\n";
    // The new file is the newest, so it comes first.
    EXPECT_EQ(names(*query), (QStringList{"late invoice.txt", kInvoice, "invoice copy.txt"}));

    // While updates are disabled, reads see one state; the change comes at the enable.
    query->disableUpdates();
    timer.restart();
    ASSERT_TRUE(QFile::remove(late));
    QSignalSpy changed(archive->index.get(), &SearchIndex::itemsChanged);
    // itemsChanged shows the index saw the removal; the 400 ms wait gives a held query time to
    // show a change, which it must not.
    ASSERT_TRUE(changed.wait(30000));
    QTest::qWait(400);
    EXPECT_EQ(query->resultCount(), 3);
    const int before = int(updated.size());
    query->enableUpdates();
    // enableUpdates may already have sent updated, so the test waits only if it did not.
    if (updated.size() == before) {
        ASSERT_TRUE(updated.wait(30000));
    }
    std::cout << "[ live ] a vanished file left the query after " << timer.elapsed() << " ms (updates held 400 ms)\n";
    EXPECT_EQ(names(*query), (QStringList{kInvoice, "invoice copy.txt"}));

    // A file that does not match changes nothing.
    updated.clear();
    // This name has no invoice: the index changes, but updated must stay at 0.
    ASSERT_TRUE(testsupport::writeFile(archive->root + "/other/unrelated.txt", "x\n"));
    QSignalSpy changedAgain(archive->index.get(), &SearchIndex::itemsChanged);
    ASSERT_TRUE(changedAgain.wait(30000));
    QTest::qWait(400);
    EXPECT_EQ(updated.size(), 0);
    QFile::remove(archive->root + "/other/unrelated.txt");
    // The wait lets the index take in the removal before the next step.
    QTest::qWait(400);

    // A stopped query stays as it is.
    query->stop();
    // After stop, even a matching file leaves the results at 2.
    ASSERT_TRUE(testsupport::writeFile(late, "late\n"));
    QSignalSpy changedStopped(archive->index.get(), &SearchIndex::itemsChanged);
    ASSERT_TRUE(changedStopped.wait(30000));
    QTest::qWait(400);
    EXPECT_EQ(query->resultCount(), 2);
    QFile::remove(late);
    QTest::qWait(400);
}

} // namespace

namespace {

// 10001 matching files: the query keeps the 10000 newest.
TEST(MetadataQueryCap, KeepsTheTenThousandNewest)
{
    auto dir = testsupport::makeXattrTempDir();
    ASSERT_TRUE(dir);
    const QString folder = QFileInfo(dir->path()).canonicalFilePath() + "/many";
    QDir().mkpath(folder);
    // Each empty file is one second newer than the one before; the five-digit zero padding gives i
    // = 7 the name "item 00007.dat", so name order follows date order.
    for (int i = 0; i < 10001; ++i) {
        const QString path = folder + QString("/item %1.dat").arg(i, 5, 10, QChar('0'));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        ASSERT_TRUE(testsupport::setModified(path, 1000000000 + i));
    }
    // A fresh index of its own, apart from the shared archive.
    SearchIndex index(dir->filePath("index.sqlite"));
    auto query = MetadataQuery::create(R"(( kMDItemDisplayName == "*item*"cd ))", {MetadataQuery::kContentCreationDate}, &index);
    ASSERT_TRUE(query);
    query->setSearchScope({folder});
    query->setMaxCount(10000);
    query->setSortComparator(platform::compareCreationDatesDescending);
    QSignalSpy finished(query.get(), &MetadataQuery::finished);
    ASSERT_TRUE(query->execute());
    ASSERT_TRUE(finished.wait(120000));
    // The cap drops only the oldest, "item 00000.dat": index 0 is the newest, "item 10000.dat",
    // and index 9999 is "item 00001.dat".
    ASSERT_EQ(query->resultCount(), 10000);
    EXPECT_EQ(QFileInfo(query->resultPathAtIndex(0)).fileName(), QString("item 10000.dat"));
    EXPECT_EQ(QFileInfo(query->resultPathAtIndex(9999)).fileName(), QString("item 00001.dat"));
}

} // namespace
