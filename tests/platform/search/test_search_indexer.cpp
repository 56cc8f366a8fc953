// The PDF helper process and its client, metadata items of real files, and the indexer on real
// folders: initial and incremental scans, live changes through inotify, folders past the watch
// limit, PDFs that crash or hang the helper, and a damaged store.

#include "FileTags.h"
#include "MetadataItem.h"
#include "PdfHelperClient.h"
#include "PdfInfo.h"
#include "SearchIndex.h"
#include "SearchStore.h"

#include "SearchFixtures.h"
#include "XattrTempDir.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using platform::MetadataItem;
using platform::PdfHelperClient;
using platform::PdfHelperPool;
using platform::SearchIndex;
using platform::SearchStore;
using namespace testsupport;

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
