// The PDF helper process and its client, metadata items of real files, and the indexer on real
// folders: initial and incremental scans, live changes through inotify, folders past the watch
// limit, PDFs that crash or hang the helper, and a damaged store.

#include "ExtendedAttributes.h"
#include "FilePaths.h"
#include "FileTags.h"
#include "MetadataItem.h"
#include "MetadataQuery.h"
#include "PdfHelperClient.h"
#include "PdfInfo.h"
#include "PropertyList.h"
#include "SearchIndex.h"
#include "SearchIndexer.h"
#include "SearchStore.h"

#include "SearchFixtures.h"
#include "StandardErrorCapture.h"
#include "XattrTempDir.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

using platform::MetadataItem;
using platform::PdfHelperClient;
using platform::PdfHelperPool;
using platform::SearchIndex;
using platform::SearchStore;
using namespace testsupport;
using testsupport::StandardErrorCapture;

namespace {

void enableHelperHooks() { qputenv("QUILLMOOR_PDF_HELPER_TEST_HOOKS", "1"); }

class SearchFiles : public ::testing::Test
{
protected:
    std::unique_ptr<QTemporaryDir> dir = makeXattrTempDir();
    QString root;
    QString storePath;

    void SetUp() override
    {
        enableHelperHooks();
        ASSERT_TRUE(dir && dir->isValid());
        root = dir->filePath("archive");
        storePath = dir->filePath("cache/search-index.sqlite");
        QDir().mkpath(root);
    }
    QString at(const QString &relative) const { return root + "/" + relative; }

    // A live search of the root, started; each time it finishes its result count is appended to
    // *countsWhenFinished. Null when the text does not parse.
    std::unique_ptr<platform::MetadataQuery> searchRoot(SearchIndex &index, const QString &text,
                                                        QList<int> *countsWhenFinished) const
    {
        auto query = platform::MetadataQuery::create(text, {}, &index);
        if (!query)
            return nullptr;
        query->setSearchScope({root});
        const platform::MetadataQuery *q = query.get();
        QObject::connect(q, &platform::MetadataQuery::finished,
                         [q, countsWhenFinished] { countsWhenFinished->append(q->resultCount()); });
        query->execute();
        return query;
    }

    // Text files "n/note <i>.txt" and a PDF "n/note slow.pdf" that keeps the helper busy until
    // the index's time limit: a store built from them holds the texts long before it catches up.
    static constexpr const char *kNotes = R"(kMDItemDisplayName == "*note*"c)";
    void writeNotesAndASlowPdf(int texts) const
    {
        for (int i = 0; i < texts; ++i)
            ASSERT_TRUE(writeFile(at(QStringLiteral("n/note %1.txt").arg(i)), "a common word"));
        ASSERT_TRUE(writeHostilePdf(at("n/note slow.pdf"), "hang"));
    }

    // Waits until the index has caught up with its roots.
    static bool waitCaughtUp(SearchIndex &index, const QStringList &scope = {})
    {
        return QTest::qWaitFor([&] { return index.hasCaughtUp(scope); }, 60000);
    }
    QStringList stored(const QStringList &scope = {})
    {
        auto reader = SearchStore::open(storePath, SearchStore::Repair::No);
        QStringList paths;
        if (reader)
            reader->forEachItem(scope, {}, 0, [&](const SearchStore::Row &r) {
                paths.append(r.path);
                return true;
            });
        paths.sort();
        return paths;
    }
    QVariantMap storedAttributes(const QString &path)
    {
        auto reader = SearchStore::open(storePath, SearchStore::Repair::No);
        return reader ? reader->attributes(path, true).value_or(QVariantMap()) : QVariantMap();
    }
};

} // namespace

// ---- The helper ---------------------------------------------------------------------------------

TEST_F(SearchFiles, HelperReadsAPdfAndSurvivesACrashAndAHang)
{
    ASSERT_TRUE(writeTextPdf(at("good.pdf"), "Quarterly figures", "The title"));
    ASSERT_TRUE(writeHostilePdf(at("crash.pdf"), "crash"));
    ASSERT_TRUE(writeHostilePdf(at("hang.pdf"), "hang"));
    ASSERT_TRUE(writeFile(at("not.pdf"), "plain words"));

    PdfHelperClient client;
    const auto content = client.pdfContent(at("good.pdf"));
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->text.contains("Quarterly figures")) << content->text.toStdString();
    EXPECT_EQ(content->info.value("Title"), QVariant("The title"));
    EXPECT_EQ(client.starts(), 1);

    QString error;
    EXPECT_FALSE(client.pdfContent(at("crash.pdf"), 20000, &error));
    EXPECT_EQ(error, "the helper died");
    EXPECT_TRUE(client.pdfContent(at("good.pdf")));
    EXPECT_EQ(client.starts(), 2);

    EXPECT_FALSE(client.pdfContent(at("hang.pdf"), 300, &error));
    EXPECT_EQ(error, "the helper ran out of time");
    EXPECT_TRUE(client.pdfContent(at("good.pdf")));
    EXPECT_EQ(client.starts(), 3);

    EXPECT_FALSE(client.pdfContent(at("not.pdf"), 20000, &error));
    EXPECT_EQ(error, "not a PDF");
    EXPECT_FALSE(client.pdfContent(at("missing.pdf"), 20000, &error));
    EXPECT_EQ(error, "not a PDF");
    const auto unknown = client.request(QJsonObject{{"command", "frobnicate"}});
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->value("ok").toBool());
    EXPECT_EQ(unknown->value("error").toString(), "unknown command");
    EXPECT_EQ(client.starts(), 3);
}

TEST_F(SearchFiles, AMissingHelperProgramFailsEachRequest)
{
    PdfHelperClient client(dir->filePath("no-such-helper"));
    QString error;
    EXPECT_FALSE(client.request(QJsonObject{{"command", "ping"}}, 1000, &error));
    EXPECT_FALSE(error.isEmpty());
}

// ---- Metadata items -----------------------------------------------------------------------------

TEST_F(SearchFiles, AttributesOfAnArchivedPdf)
{
    const QString pdf = at("INBOX.mbox/2013/7/2013-07-04-09.05.03Z  Café invoice.pdf");
    ASSERT_TRUE(writeTextPdf(pdf, "Hello Bob,\nthe figures are attached.", "Café invoice"));
    {
        auto info = platform::PdfInfo::open(pdf);
        ASSERT_TRUE(info);
        info->setAttributes({{"Subject", "Café invoice"}, {"Author", "Ann Lee <ann@example.com>"},
                             {"Keywords", QStringList{"Work", "Project"}}});
        ASSERT_TRUE(info->write(pdf));
    }
    ASSERT_TRUE(setMetadata(pdf, "kMDItemAuthors", QVariantList{"Ann Lee"}));
    ASSERT_TRUE(setMetadata(pdf, "kMDItemRecipientEmailAddresses", QVariantList{"bob@example.com", "", "eve@example.com"}));
    ASSERT_EQ(platform::FileTags::write(pdf, {"urgent", "a,b"}), 0);
    ASSERT_TRUE(setModified(pdf, 1372928703));

    const auto item = MetadataItem::create(pdf);
    ASSERT_TRUE(item);
    const QVariantMap a = item->attributes(true);
    EXPECT_EQ(a.value(MetadataItem::kPath), QVariant(pdf));
    EXPECT_EQ(a.value(MetadataItem::kDisplayName), QVariant("2013-07-04-09.05.03Z  Café invoice.pdf"));
    EXPECT_EQ(a.value(MetadataItem::kContentCreationDate), QVariant(QDateTime::fromSecsSinceEpoch(1372928703, Qt::UTC)));
    // The extended attribute wins over the document's Author; arrays stay arrays.
    EXPECT_EQ(a.value(MetadataItem::kAuthors), QVariant(QVariantList{"Ann Lee"}));
    EXPECT_EQ(a.value(MetadataItem::kRecipientEmailAddresses),
              QVariant(QVariantList{"bob@example.com", "", "eve@example.com"}));
    EXPECT_EQ(a.value(MetadataItem::kTitle), QVariant("Café invoice"));
    EXPECT_EQ(a.value(MetadataItem::kSubject), QVariant("Café invoice"));
    EXPECT_EQ(a.value(MetadataItem::kKeywords), QVariant(QVariantList{"Work", "Project"}));
    EXPECT_EQ(a.value(MetadataItem::kUserTags), QVariant(QVariantList{"urgent", "a,b"}));
    EXPECT_TRUE(a.value(MetadataItem::kTextContent).toString().contains("the figures are attached."));

    // One attribute at a time gives the same.
    EXPECT_EQ(item->attribute(MetadataItem::kAuthors), a.value(MetadataItem::kAuthors));
    EXPECT_EQ(item->attribute(MetadataItem::kTitle), a.value(MetadataItem::kTitle));
    EXPECT_EQ(item->attribute(MetadataItem::kUserTags), a.value(MetadataItem::kUserTags));
    EXPECT_EQ(item->attribute(MetadataItem::kDisplayName), a.value(MetadataItem::kDisplayName));
    EXPECT_FALSE(item->attribute(MetadataItem::kRecipients));
    EXPECT_FALSE(item->attributes(false).contains(MetadataItem::kTextContent));
}

TEST_F(SearchFiles, AttributesOfTextFilesAndOthers)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"notes.txt", "Grüße aus Köln", QString("Grüße aus Köln")},
        {"latin1.txt", "caf\xe9", QString("caf\u00e9")},
        {"message.eml", "Subject: hi\r\n\r\nbody", QString("Subject: hi\r\n\r\nbody")},
        {"picture.png", "\x89PNG\r\n", std::nullopt},
        {"broken.pdf", "%PDF-1.4 nothing else", std::nullopt},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeFile(at(c.name), c.bytes));
        const auto item = MetadataItem::create(at(c.name));
        ASSERT_TRUE(item) << c.name;
        const QVariantMap a = item->attributes(true);
        EXPECT_EQ(a.value(MetadataItem::kDisplayName), QVariant(c.name));
        if (c.text)
            EXPECT_EQ(a.value(MetadataItem::kTextContent), QVariant(*c.text)) << c.name;
        else
            EXPECT_FALSE(a.contains(MetadataItem::kTextContent)) << c.name;
    }
    // A folder has an item too.
    const auto folder = MetadataItem::create(root);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->attribute(MetadataItem::kDisplayName), QVariant("archive"));
}

// A text file longer than the text limit ends with its last whole character: a character cut
// in two does not make the whole text Latin-1.
TEST_F(SearchFiles, ALongTextFileIsCutAtACharacter)
{
    const qint64 limit = MetadataItem::kMaxTextBytes;
    QByteArray bytes = "Café ";
    bytes += QByteArray(limit - bytes.size() - 1, 'a');
    bytes += "\xC3\xA9 and more after the limit";    // é, its first byte the last one read
    ASSERT_TRUE(writeFile(at("long.txt"), bytes));
    const auto item = MetadataItem::create(at("long.txt"));
    ASSERT_TRUE(item);
    const QString text = item->attributes(true).value(MetadataItem::kTextContent).toString();
    EXPECT_TRUE(text.startsWith("Café a")) << text.left(10).toStdString();
    EXPECT_EQ(text.size(), limit - 2);   // "é" twice a byte and one character, the cut one left out
    EXPECT_TRUE(text.endsWith("aaa"));
}

// A file whose name is not UTF-8 is indexed under a path that leads back to it, shown with
// U+FFFD for the bytes that are not UTF-8, found by its name and its text, and opened by the URL
// of its bytes.
TEST_F(SearchFiles, AFileWhoseNameIsNotUtf8IsIndexedAndLeadsBackToItself)
{
    QDir().mkpath(at("raw"));
    const QByteArray raw = QFile::encodeName(at("raw")) + "/caf\xe9 \xff notes.txt";
    {
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "findable words", 14), 14);
        ::close(fd);
    }
    ASSERT_EQ(platform::ExtendedAttributes::set(platform::filePathFromBytes(raw), "user.com.apple.metadata:kMDItemAuthors",
                                                platform::plistToBinary(QVariantList{"Ann Lee"})),
              0);
    // A PDF too, read by the helper.
    const QByteArray rawPdf = QFile::encodeName(at("raw")) + "/r\xe9sum\xe9.pdf";
    ASSERT_TRUE(writeTextPdf(at("resume.pdf"), "pdfword inside"));
    ASSERT_EQ(::rename(QFile::encodeName(at("resume.pdf")).constData(), rawPdf.constData()), 0);

    SearchIndex index(storePath, 2);
    index.addRoot(root);
    ASSERT_TRUE(waitCaughtUp(index));
    const QStringList paths = stored();
    ASSERT_EQ(paths.size(), 2);
    const QString pdf = platform::filePathFromBytes(rawPdf);
    ASSERT_TRUE(paths.contains(pdf));
    EXPECT_TRUE(storedAttributes(pdf).value(MetadataItem::kTextContent).toString().contains("pdfword"));
    const QString path = platform::filePathFromBytes(raw);
    ASSERT_TRUE(paths.contains(path));
    EXPECT_EQ(platform::filePathBytes(path), raw);
    const QVariantMap a = storedAttributes(path);
    EXPECT_EQ(a.value(MetadataItem::kDisplayName), QVariant(QString("caf\uFFFD \uFFFD notes.txt")));
    EXPECT_EQ(a.value(MetadataItem::kTextContent), QVariant("findable words"));
    EXPECT_EQ(a.value(MetadataItem::kAuthors), QVariant(QVariantList{"Ann Lee"}));
    EXPECT_EQ(platform::fileUrl(path), "file://" + QFile::encodeName(at("raw")).toPercentEncoding("/") + "/caf%E9%20%FF%20notes.txt");

    for (const char *text : {R"(( kMDItemDisplayName == "*notes*"cd ))",
                             R"(( * == "findable*"cdw || kMDItemTextContent == "findable*"cdw ))"}) {
        auto query = platform::MetadataQuery::create(text, {}, &index);
        ASSERT_TRUE(query);
        query->setSearchScope({root});
        QSignalSpy finished(query.get(), &platform::MetadataQuery::finished);
        ASSERT_TRUE(query->execute());
        ASSERT_TRUE(finished.wait(60000));
        ASSERT_EQ(query->resultCount(), 1) << text;
        EXPECT_EQ(query->resultPathAtIndex(0), path);
        EXPECT_TRUE(query->resultAtIndex(0)) << text;
    }
}

// ---- The indexer --------------------------------------------------------------------------------

TEST_F(SearchFiles, InitialScanThenIncrementalByStamp)
{
    ASSERT_TRUE(writeTextPdf(at("a/one.pdf"), "alpha text"));
    ASSERT_TRUE(writeTextPdf(at("a/b/two.pdf"), "beta text"));
    ASSERT_TRUE(writeFile(at("a/three.txt"), "gamma text"));
    ASSERT_TRUE(writeFile(at("a/.hidden.txt"), "hidden"));
    ASSERT_TRUE(writeFile(at(".hidden/four.txt"), "hidden"));
    ASSERT_TRUE(writeFile(dir->filePath("outside.txt"), "not under the root"));
    {
        SearchIndex index(storePath, 2);
        QSignalSpy caught(&index, &SearchIndex::caughtUp);
        index.addRoot(root);
        ASSERT_TRUE(waitCaughtUp(index));
        EXPECT_EQ(caught.size(), 1);
        EXPECT_EQ(stored(), QStringList({at("a/b/two.pdf"), at("a/one.pdf"), at("a/three.txt")}));
        EXPECT_TRUE(storedAttributes(at("a/b/two.pdf")).value(MetadataItem::kTextContent).toString().contains("beta text"));
        EXPECT_TRUE(index.hasCaughtUp({at("a/b")}));
        EXPECT_FALSE(index.hasCaughtUp({dir->path()}));
    }

    // While no index runs: one file changes its contents, one its tags (the change time moves),
    // one goes, one comes.
    QTest::qWait(20);
    ASSERT_TRUE(writeFile(at("a/three.txt"), "delta text"));
    ASSERT_EQ(platform::FileTags::write(at("a/one.pdf"), {"marked"}), 0);
    ASSERT_TRUE(QFile::remove(at("a/b/two.pdf")));
    ASSERT_TRUE(writeFile(at("a/b/five.txt"), "epsilon"));

    SearchIndex index(storePath, 2);
    QSignalSpy changed(&index, &SearchIndex::itemsChanged);
    index.addRoot(root);
    ASSERT_TRUE(waitCaughtUp(index));
    QStringList paths;
    for (const auto &args : changed)
        paths += args.at(0).toStringList();
    paths.sort();
    EXPECT_EQ(paths, QStringList({at("a/b/five.txt"), at("a/b/two.pdf"), at("a/one.pdf"), at("a/three.txt")}));
    EXPECT_EQ(stored(), QStringList({at("a/b/five.txt"), at("a/one.pdf"), at("a/three.txt")}));
    EXPECT_EQ(storedAttributes(at("a/three.txt")).value(MetadataItem::kTextContent), QVariant("delta text"));
    EXPECT_EQ(storedAttributes(at("a/one.pdf")).value(MetadataItem::kUserTags), QVariant(QVariantList{"marked"}));
}

TEST_F(SearchFiles, LiveChangesReachTheStore)
{
    ASSERT_TRUE(writeFile(at("x/first.txt"), "first"));
    SearchIndex index(storePath, 2);
    index.addRoot(root);
    ASSERT_TRUE(waitCaughtUp(index));
    QSignalSpy changed(&index, &SearchIndex::itemsChanged);
    auto changedPath = [&](const QString &path) {
        return QTest::qWaitFor([&] {
            for (const auto &args : changed)
                if (args.at(0).toStringList().contains(path))
                    return true;
            return false;
        }, 10000);
    };

    // A new PDF, a new folder with a file, a file moved in from outside, tags set, a removal.
    ASSERT_TRUE(writeTextPdf(at("x/new.pdf"), "brand new"));
    ASSERT_TRUE(changedPath(at("x/new.pdf")));
    EXPECT_TRUE(storedAttributes(at("x/new.pdf")).value(MetadataItem::kTextContent).toString().contains("brand new"));

    ASSERT_TRUE(writeFile(at("x/y/z/deep.txt"), "deep"));
    ASSERT_TRUE(changedPath(at("x/y/z/deep.txt")));

    ASSERT_TRUE(writeFile(dir->filePath("elsewhere.txt"), "moved"));
    ASSERT_TRUE(QFile::rename(dir->filePath("elsewhere.txt"), at("x/moved.txt")));
    ASSERT_TRUE(changedPath(at("x/moved.txt")));

    ASSERT_EQ(platform::FileTags::write(at("x/first.txt"), {"live"}), 0);
    ASSERT_TRUE(changedPath(at("x/first.txt")));
    EXPECT_EQ(storedAttributes(at("x/first.txt")).value(MetadataItem::kUserTags), QVariant(QVariantList{"live"}));

    ASSERT_TRUE(QFile::remove(at("x/new.pdf")));
    changed.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stored().contains(at("x/new.pdf")); }, 10000));

    // A folder moved out of the root takes its rows along.
    ASSERT_TRUE(QDir().rename(at("x/y"), dir->filePath("y-outside")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stored().contains(at("x/y/z/deep.txt")); }, 10000));
    EXPECT_EQ(stored(), QStringList({at("x/first.txt"), at("x/moved.txt")}));
    EXPECT_TRUE(waitCaughtUp(index));
}

TEST_F(SearchFiles, FoldersPastTheWatchLimitAreRescanned)
{
    QDir().mkpath(at("watched"));
    QDir().mkpath(at("unwatched/deeper"));
    SearchIndex index(storePath, 2);
    index.setWatchLimit(2);    // the root and one folder
    index.setRescanInterval(200);
    index.addRoot(root);
    ASSERT_TRUE(waitCaughtUp(index));
    ASSERT_TRUE(writeFile(at("unwatched/deeper/late.txt"), "late"));
    ASSERT_TRUE(writeFile(at("unwatched/later.txt"), "later"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().size() == 2; }, 10000));
    ASSERT_TRUE(QFile::remove(at("unwatched/later.txt")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored() == QStringList({at("unwatched/deeper/late.txt")}); }, 10000));
}

// A search folder (a root) that goes away loses its rows; when it comes back (moved back, made
// again, its parent moved back) it is watched and scanned again, and later files are indexed.
TEST_F(SearchFiles, ARootThatGoesAndComesBackIsWatchedAndScannedAgain)
{
    struct Case
    {
        const char *what;
        std::function<bool(const QString &root, const QString &outside)> away, back;
        QStringList foundAfterComingBack;   // file names
    };
    const auto rename = [](const QString &from, const QString &to) { return QDir().rename(from, to); };
    const auto parentOf = [](const QString &path) { return QFileInfo(path).absolutePath(); };
    const Case cases[] = {
        {"moved away and back",
         [&](const QString &r, const QString &o) { return rename(r, o); },
         [&](const QString &r, const QString &o) { return rename(o, r); }, {"kept.txt"}},
        {"deleted and made again",
         [](const QString &r, const QString &) { return QDir(r).removeRecursively(); },
         [](const QString &r, const QString &) { return QDir().mkpath(r); }, {}},
        {"its parent moved away and back",
         [&](const QString &r, const QString &o) { return rename(parentOf(r), o); },
         [&](const QString &r, const QString &o) { return rename(o, parentOf(r)); }, {"kept.txt"}},
        {"its parent deleted, then the root made again",
         [&](const QString &r, const QString &) { return QDir(parentOf(r)).removeRecursively(); },
         [](const QString &r, const QString &) { return QDir().mkpath(r); }, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = dir->filePath(QStringLiteral("case%1").arg(++n));
        const QString folder = base + "/parent/root";
        const QString outside = base + "/elsewhere";
        ASSERT_TRUE(writeFile(folder + "/kept.txt", "kept"));
        SearchIndex index(dir->filePath(QStringLiteral("case%1.sqlite").arg(n)), 2);
        index.addRoot(folder);
        ASSERT_TRUE(QTest::qWaitFor([&] { return index.hasCaughtUp({folder}); }, 60000));
        auto names = [&] {
            QStringList found;
            auto reader = index.openReader();
            if (reader)
                reader->forEachItem({folder}, {}, 0, [&](const SearchStore::Row &r) {
                    found.append(QFileInfo(r.path).fileName());
                    return true;
                });
            found.sort();
            return found;
        };
        ASSERT_EQ(names(), QStringList{"kept.txt"});

        ASSERT_TRUE(c.away(folder, outside));
        EXPECT_TRUE(QTest::qWaitFor([&] { return names().isEmpty(); }, 10000)) << names().join(",").toStdString();
        ASSERT_TRUE(c.back(folder, outside));
        EXPECT_TRUE(QTest::qWaitFor([&] { return names() == c.foundAfterComingBack; }, 10000))
            << names().join(",").toStdString();
        ASSERT_TRUE(writeFile(folder + "/later.txt", "later"));
        ASSERT_TRUE(writeFile(folder + "/deeper/still later.txt", "later"));
        QStringList expected = c.foundAfterComingBack + QStringList{"later.txt", "still later.txt"};
        expected.sort();
        EXPECT_TRUE(QTest::qWaitFor([&] { return names() == expected; }, 10000)) << names().join(",").toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return index.hasCaughtUp({folder}); }, 10000));
    }
}

TEST_F(SearchFiles, PdfsThatCrashOrHangTheHelperAreSkipped)
{
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(writeTextPdf(at(QStringLiteral("p/good%1.pdf").arg(i)), QStringLiteral("good number %1").arg(i)));
    ASSERT_TRUE(writeHostilePdf(at("p/crash.pdf"), "crash"));
    ASSERT_TRUE(writeHostilePdf(at("p/hang.pdf"), "hang"));
    SearchIndex index(storePath, 2);
    index.setTimeLimit(5000);
    index.addRoot(root);
    ASSERT_TRUE(waitCaughtUp(index));
    EXPECT_EQ(stored().size(), 8);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(storedAttributes(at(QStringLiteral("p/good%1.pdf").arg(i)))
                        .value(MetadataItem::kTextContent)
                        .toString()
                        .contains(QStringLiteral("good number %1").arg(i)))
            << i;
    // The hostile files keep their other attributes and are found by name.
    for (const char *name : {"p/crash.pdf", "p/hang.pdf"}) {
        const QVariantMap a = storedAttributes(at(name));
        EXPECT_EQ(a.value(MetadataItem::kPath), QVariant(at(name)));
        EXPECT_FALSE(a.contains(MetadataItem::kTextContent)) << name;
    }
}

// Damage inside the store (not at its header) that only a read meets: the store is moved aside
// with a line in the system log and built again, and the open query answers once it is; it never
// tells the damaged store's empty answer as its finished one.
TEST_F(SearchFiles, DamageThatAReadMeetsRebuildsTheStoreAndTheQueryAnswersOnlyThen)
{
    struct Case
    {
        const char *what;
        const char *query;
        std::function<void(const QString &)> damage;
    };
    const Case cases[] = {
        {"zeros after the first page", R"(( * == "common*"cdw || kMDItemTextContent == "common*"cdw ))",
         [](const QString &file) {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             const qint64 page = 4096;
             ASSERT_GT(f.size(), 4 * page);
             f.seek(page);
             f.write(QByteArray(f.size() - page, '\0'));
         }},
        {"rows that do not decode", R"(kMDItemDisplayName == "*note*"c)",
         [](const QString &file) {
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db, "UPDATE attrs SET attributes = x'a1ff00'", nullptr, nullptr, nullptr), SQLITE_OK);
             sqlite3_close(db);
         }},
    };
    const int files = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir->filePath("cache")).removeRecursively();
        for (int i = 0; i < files; ++i)
            ASSERT_TRUE(writeFile(at(QStringLiteral("n/note %1.txt").arg(i)), "a common word"));
        {
            SearchIndex index(storePath, 2);
            index.addRoot(root);
            ASSERT_TRUE(waitCaughtUp(index));
            ASSERT_EQ(stored().size(), files);
        }
        c.damage(storePath);

        StandardErrorCapture err;
        SearchIndex index(storePath, 2);
        QList<int> countsWhenFinished;
        auto query = searchRoot(index, c.query, &countsWhenFinished);
        ASSERT_TRUE(query);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !countsWhenFinished.isEmpty(); }, 60000));
        EXPECT_EQ(countsWhenFinished, QList<int>{files});
        EXPECT_EQ(QDir(QFileInfo(storePath).absolutePath()).entryList({"*.damaged-*Z"}).size(), 1);
        const QByteArray log = err.text();
        EXPECT_EQ(log.count("is damaged"), 1) << log.toStdString();
        query.reset();
        QDir(root).removeRecursively();
    }
}

// A search reads the store of its own index: one made before at the same path by an index since
// gone (and deleted with its files) is another store, whatever their counts of replacements.
TEST_F(SearchFiles, ASearchReadsItsOwnIndexsStoreAndNotAnEarlierOneAtThePath)
{
    const auto answer = [&](const QString &expected) {
        SearchIndex index(storePath, 2);
        auto query = platform::MetadataQuery::create(R"(kMDItemDisplayName == "*.txt"c)", {}, &index);
        EXPECT_TRUE(query);
        if (!query)
            return std::string();
        query->setSearchScope({root});
        bool finished = false;
        QObject::connect(query.get(), &platform::MetadataQuery::finished, [&] { finished = true; });
        query->execute();
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 60000)) << expected.toStdString();
        QStringList paths;
        for (int i = 0; i < query->resultCount(); ++i)
            paths.append(QFileInfo(query->resultPathAtIndex(i)).fileName());
        return paths.join(",").toStdString();
    };
    ASSERT_TRUE(writeFile(at("first.txt"), "first"));
    EXPECT_EQ(answer("first.txt"), "first.txt");

    for (const QString &file : QDir(dir->filePath("cache")).entryList(QDir::Files))
        ASSERT_TRUE(QFile::remove(dir->filePath("cache/" + file)));
    ASSERT_TRUE(QFile::remove(at("first.txt")));
    ASSERT_TRUE(writeFile(at("second.txt"), "second"));
    EXPECT_EQ(answer("second.txt"), "second.txt");
}

// A store that cannot be opened for a while (here its folder cannot be made) is tried again: the
// folders searched meanwhile are indexed once it opens, and their searches answer.
TEST_F(SearchFiles, AStoreThatCannotBeOpenedForAWhileIsTriedAgain)
{
    ASSERT_TRUE(writeFile(at("a.txt"), "a"));
    const QString blocker = QFileInfo(storePath).absolutePath();
    ASSERT_TRUE(writeFile(blocker, "not a folder"));
    StandardErrorCapture err;
    SearchIndex index(storePath, 2);
    QList<int> countsWhenFinished;
    auto query = searchRoot(index, R"(kMDItemDisplayName == "*.txt"c)", &countsWhenFinished);
    ASSERT_TRUE(query);
    ASSERT_TRUE(QTest::qWaitFor([&] { return err.textSoFar().contains("cannot be opened"); }, 60000));
    ASSERT_TRUE(QFile::remove(blocker));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !countsWhenFinished.isEmpty(); }, 60000));
    EXPECT_EQ(countsWhenFinished, QList<int>{1});
}

// A search that starts while the indexer replaces a damaged store, before the replacement is told
// on the search's thread, does not take the new store for the caught-up one it knew of: it answers
// once the new store holds its scope (a PDF that reads until its time limit keeps it from that).
TEST_F(SearchFiles, ASearchStartedWhileTheStoreIsReplacedAnswersFromTheWholeNewStore)
{
    const int files = 20;
    ASSERT_NO_FATAL_FAILURE(writeNotesAndASlowPdf(files));
    SearchIndex index(storePath, 2);
    index.setTimeLimit(2000);
    index.addRoot(root);
    ASSERT_TRUE(waitCaughtUp(index));

    // The replacement runs on the indexer's thread; this thread hears of it only once it takes
    // its events again, after the search has started.
    index.reportDamage(index.storeGeneration());
    const QDir cache(QFileInfo(storePath).absolutePath());
    QElapsedTimer waited;
    waited.start();
    while ((cache.entryList({"*.damaged-*Z"}).isEmpty() || !QFileInfo::exists(storePath)) && waited.elapsed() < 10000)
        QThread::msleep(5);
    ASSERT_EQ(cache.entryList({"*.damaged-*Z"}).size(), 1);
    QThread::msleep(200);

    QList<int> countsWhenFinished;
    auto query = searchRoot(index, kNotes, &countsWhenFinished);
    ASSERT_TRUE(query);
    // Whatever the search read meanwhile is in its queue behind the replacement's news.
    QThread::msleep(300);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !countsWhenFinished.isEmpty(); }, 60000));
    QTest::qWait(200);
    EXPECT_EQ(countsWhenFinished, QList<int>{files + 1});
}

// A store damaged under a search that has answered is built again while the search stays open:
// the search keeps its answer and says it is gathering until the new store holds its whole scope
// (a PDF that reads until its time limit keeps it from that for seconds), then answers once.
TEST_F(SearchFiles, AnOpenSearchKeepsItsAnswerWhileItsDamagedStoreIsBuiltAgain)
{
    const int files = 40;
    ASSERT_NO_FATAL_FAILURE(writeNotesAndASlowPdf(files));
    SearchIndex index(storePath, 2);
    index.setTimeLimit(3000);
    auto query = platform::MetadataQuery::create(kNotes, {}, &index);
    ASSERT_TRUE(query);
    query->setSearchScope({root});
    const auto answer = [&] {
        QStringList paths;
        for (int i = 0; i < query->resultCount(); ++i)
            paths.append(query->resultPathAtIndex(i));
        paths.sort();
        return paths;
    };
    struct Told
    {
        QString signal;
        QStringList answer;
        bool gathering;
    };
    QList<Told> told;
    for (auto [signal, name] : {std::pair{&platform::MetadataQuery::progress, "progress"},
                                std::pair{&platform::MetadataQuery::finished, "finished"},
                                std::pair{&platform::MetadataQuery::updated, "updated"}})
        QObject::connect(query.get(), signal, [&, name = QString::fromLatin1(name)] {
            told.append({name, answer(), query->isGathering()});
        });
    ASSERT_TRUE(query->execute());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() && told.last().signal == "finished"; }, 60000));
    const QStringList before = answer();
    ASSERT_EQ(before.size(), files + 1);

    told.clear();
    StandardErrorCapture err;
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(storePath).constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "UPDATE attrs SET attributes = x'a1ff00'", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // A new file makes the search read the store, and meet the damage.
    ASSERT_TRUE(writeFile(at("n/note new.txt"), "a common word"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() && told.last().signal == "finished"; }, 60000));
    QTest::qWait(300);

    QStringList after = before;
    after.append(at("n/note new.txt"));
    after.sort();
    ASSERT_GE(told.size(), 2);
    for (qsizetype i = 0; i + 1 < told.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(told[i].signal, "progress");
        EXPECT_EQ(told[i].answer, before) << told[i].answer.size();
        EXPECT_TRUE(told[i].gathering);
    }
    EXPECT_EQ(told.last().signal, "finished");
    EXPECT_EQ(told.last().answer, after) << told.last().answer.size();
    EXPECT_FALSE(told.last().gathering);
    EXPECT_EQ(QDir(QFileInfo(storePath).absolutePath()).entryList({"*.damaged-*Z"}).size(), 1);
    EXPECT_EQ(err.text().count("is damaged"), 1) << err.text().toStdString();
}

// A root made after it was looked for and before the folder above it is watched sends no event
// of its own: it is found all the same, with what it holds.
TEST_F(SearchFiles, ARootMadeJustBeforeItsParentIsWatchedIsFound)
{
    const QString parent = dir->filePath("later/parent");
    const QString folder = parent + "/root";
    platform::SearchIndexer::setBeforeWatchingAncestor([&](const QString &ancestor) {
        if (ancestor == parent && !QFileInfo::exists(folder))
            writeFile(folder + "/made.txt", "made");
    });
    struct Unhook
    {
        ~Unhook() { platform::SearchIndexer::setBeforeWatchingAncestor(nullptr); }
    } unhook;
    SearchIndex index(storePath, 1);
    index.addRoot(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return index.hasCaughtUp({folder}); }, 10000));
    ASSERT_TRUE(QDir().mkpath(parent));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored() == QStringList{folder + "/made.txt"}; }, 10000))
        << stored().join(",").toStdString();
}

// A PDF that keeps the helper busy until its time limit does not hold back a file that a live
// query waits for: the new file is stored while the slow one is still being read.
TEST_F(SearchFiles, ASlowPdfDoesNotHoldBackANewFileOfALiveQuery)
{
    ASSERT_TRUE(writeHostilePdf(at("backlog/slow.pdf"), "hang"));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writeFile(at(QStringLiteral("backlog/%1.txt").arg(i)), "backlog"));
    QDir().mkpath(at("live"));
    SearchIndex index(storePath, 1);
    index.setTimeLimit(6000);
    auto query = platform::MetadataQuery::create(R"(kMDItemDisplayName == "*.txt"cd)", {}, &index);
    ASSERT_TRUE(query);
    query->setSearchScope({at("live")});
    index.addRoot(root);
    ASSERT_TRUE(query->execute());
    // Once the slow PDF is being read, a file arrives in the live query's scope.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().size() >= 1; }, 10000));
    ASSERT_TRUE(writeFile(at("live/arrived.txt"), "new"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return query->resultCount() == 1; }, 12000));
    EXPECT_EQ(query->resultPathAtIndex(0), at("live/arrived.txt"));
    EXPECT_FALSE(stored().contains(at("backlog/slow.pdf")));
}

// A PDF that ran out of time is kept without its text and not read again while its contents
// stay the same: a change of its tags is stored without asking the helper; new contents are read.
TEST_F(SearchFiles, APdfThatRanOutOfTimeIsNotReadAgainUntilItChanges)
{
    const QString log = dir->filePath("helper.log");
    qputenv("QUILLMOOR_PDF_HELPER_TEST_LOG", QFile::encodeName(log));
    ASSERT_TRUE(writeHostilePdf(at("p/slow.pdf"), "hang"));
    const auto reads = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count("slow.pdf") : 0;
    };
    {
        SearchIndex index(storePath, 1);
        index.setTimeLimit(1000);
        index.addRoot(root);
        ASSERT_TRUE(waitCaughtUp(index));
        EXPECT_EQ(reads(), 1);
        ASSERT_EQ(platform::FileTags::write(at("p/slow.pdf"), {"tagged"}), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return storedAttributes(at("p/slow.pdf")).value(MetadataItem::kUserTags) == QVariant(QVariantList{"tagged"});
        }, 10000));
        EXPECT_TRUE(waitCaughtUp(index));
        EXPECT_EQ(reads(), 1);
    }
    // Nor when the index starts again.
    {
        SearchIndex index(storePath, 1);
        index.setTimeLimit(1000);
        index.addRoot(root);
        ASSERT_TRUE(waitCaughtUp(index));
        EXPECT_EQ(reads(), 1);
        ASSERT_TRUE(writeTextPdf(at("p/slow.pdf"), "readable at last"));
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return storedAttributes(at("p/slow.pdf")).value(MetadataItem::kTextContent).toString().contains("readable");
        }, 10000));
        EXPECT_EQ(reads(), 2);
    }
    qunsetenv("QUILLMOOR_PDF_HELPER_TEST_LOG");
}

// Indexing reads its store through a page cache of its own rather than mapping the file: the
// pages of a store that grows with the archive do not pile up in the indexing process's memory.
TEST_F(SearchFiles, IndexingKeepsItsStoreOutOfTheProcessMemory)
{
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(writeFile(at(QStringLiteral("m/%1.txt").arg(i)), QByteArray("words of a letter ").repeated(20)));
    SearchIndex index(storePath, 2);
    index.addRoot(root);
    ASSERT_TRUE(waitCaughtUp(index));
    ASSERT_EQ(stored().size(), 300);
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains(QFile::encodeName(QFileInfo(storePath).canonicalFilePath()) + '\n'))
        << mapped.toStdString();
}

TEST_F(SearchFiles, ADamagedStoreIsRebuiltFromTheFiles)
{
    ASSERT_TRUE(writeFile(at("r/kept.txt"), "kept"));
    QDir().mkpath(QFileInfo(storePath).absolutePath());
    ASSERT_TRUE(writeFile(storePath, QByteArray(4096, 'z')));
    SearchIndex index(storePath, 1);
    index.addRoot(root);
    ASSERT_TRUE(waitCaughtUp(index));
    EXPECT_EQ(stored(), QStringList({at("r/kept.txt")}));
    EXPECT_EQ(QDir(QFileInfo(storePath).absolutePath()).entryList({"*.damaged-*"}).size(), 1);
}
