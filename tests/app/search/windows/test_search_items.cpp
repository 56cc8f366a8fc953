// Result items, their titles and subtitles, the cell's rectangles, the folder paths of the folder
// menu, the history, and thumbnails with the shared thumbnail cache.
#include "SearchTestSupport.h"

#include "ExtendedAttributes.h"
#include "ImageBrowserMultilineCell.h"
#include "MetadataItem.h"
#include "PdfHelperClient.h"
#include "PropertyList.h"
#include "SearchFolders.h"
#include "SearchHistory.h"
#include "SearchItem.h"
#include "ThumbnailCache.h"
#include "ThumbnailProvider.h"

#include <QApplication>
#include <QImageReader>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

using namespace quillmoor;

namespace {

// Builds a result item from the metadata the platform reads for path, or a null metadata pointer
// when none can be made. With withPath false, the item must take its path from that metadata.
SearchItemPtr itemFor(const QString &path, bool withPath)
{
    auto item = std::make_shared<SearchItem>();
    auto md = platform::MetadataItem::create(path);
    item->setMDItem(md ? std::make_shared<const platform::MetadataItem>(*md) : nullptr,
                    withPath ? std::optional<QString>(path) : std::nullopt);
    return item;
}

// Stores the authors as a binary property list in the extended attribute for the authors key,
// using the name systemName gives. A zero result means the attribute was written.
bool setAuthors(const QString &path, const QStringList &authors)
{
    return platform::ExtendedAttributes::set(path, platform::ExtendedAttributes::systemName(QStringLiteral("com.apple.metadata:kMDItemAuthors")),
                                             platform::plistToBinary(QVariant(authors))) == 0;
}

} // namespace

class SearchItemsTest : public QObject
{
    Q_OBJECT
private slots:
    void stripAnnoyingStuff_data();
    void stripAnnoyingStuff();
    void titlesAndSubtitlesOfAnArchive();
    void subtitleWithAuthorsAndAttachmentFolder();
    void itemKeepsItsFirstPath();
    void cellRectangles();
    void parentsAndPath_data();
    void parentsAndPath();
    void longestCommonPath_data();
    void longestCommonPath();
    void subFoldersSkipHiddenAndFollowLinks();
    void historySkipsRepeats();
    void thumbnailsOfPicturesTextsAndFolders();
    void memoryCacheIsBounded();
    void pdfThumbnailsComeFromTheHelper();
    void hostilePdfsShowTheTypeIcon();

private:
    // One temporary folder serves every test function, because the object lives for the whole run,
    // so each test writes under names of its own.
    QTemporaryDir m_dir;
};

void SearchItemsTest::stripAnnoyingStuff_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    // The date-time prefix of an archived PDF ends with a blank; the subject follows a blank.
    QTest::newRow("prefix and .pdf") << "2013-07-04 09.05.03Z  Hi.pdf" << "  Hi";
    QTest::newRow("prefix, extension hidden") << "2013-07-04 09.05.03Z  Hi" << "  Hi";
    // .pdf is matched case-sensitively and is removed only together with a date-time prefix. That
    // removal takes the first 20 characters, up to the Z, and leaves the two blanks after it.
    QTest::newRow("prefix and .PDF stays") << "2013-07-04 09.05.03Z  Hi.PDF" << "  Hi.PDF";
    QTest::newRow("1999 prefix") << "1999-12-31 23.59.59Z  Party.pdf" << "  Party";
    // Names that start with a year but have no date-time prefix keep .pdf. With .mbox, the
    // 15-character name loses its suffix while the 28-character one keeps it.
    QTest::newRow("year and a word") << "2013 budget draft notes.pdf" << "2013 budget draft notes.pdf";
    QTest::newRow("year, no mailbox test") << "2013 budget draft notes.mbox" << "2013 budget draft notes.mbox";
    QTest::newRow("short name from 20") << "2013 notes.mbox" << "2013 notes";
    QTest::newRow("INBOX.mbox") << "INBOX.mbox" << "INBOX";
    QTest::newRow("Work.imapmbox") << "Work.imapmbox" << "Work";
    QTest::newRow(".MBOX unchanged") << "Sent.MBOX" << "Sent.MBOX";
    QTest::newRow("plain name") << "notes.txt" << "notes.txt";
    QTest::newRow("prefix, attachment folder") << "2013-07-04 09.05.03Z  Hi (attachments)" << "  Hi (attachments)";
    QTest::newRow("empty") << "" << "";
}

void SearchItemsTest::stripAnnoyingStuff()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QCOMPARE(SearchItem::stripAnnoyingStuff(name), title);
}

void SearchItemsTest::titlesAndSubtitlesOfAnArchive()
{
    // sampleArchive renders the archive once per program and caches its root, so this test and the
    // PDF tests share it. An empty root means the renderer failed.
    const QString archive = searchtest::sampleArchive();
    QVERIFY2(!archive.isEmpty(), "vantorel made no archive");
    const QStringList pdfs = testsupport::filesUnder(archive + QStringLiteral("/Mail"), {QStringLiteral("*.pdf")});
    QVERIFY(pdfs.size() >= 3);
    int marked = 0;
    for (const QString &pdf : pdfs) {
        const SearchItemPtr item = itemFor(pdf, false);
        QCOMPARE(item->itemPath(), std::optional<QString>(pdf));
        const QString name = QFileInfo(pdf).fileName();
        // Only rendered names contain "Z  ". mid(20) drops the prefix and chopped(4) drops ".pdf",
        // so "2013-07-04 09.05.03Z  Hi.pdf" must give "  Hi".
        if (name.contains(QLatin1String("Z  ")))
            QCOMPARE(item->fullTitle(), name.mid(20).chopped(4));
        const bool hasFolder = QFileInfo(SearchItem::attachmentFolderOf(pdf)).isDir();
        // The subtitle ends with the attachments mark exactly when a folder named after the PDF
        // exists beside it.
        QCOMPARE(item->fullSubtitle().endsWith(SearchItem::kAttachmentsMark), hasFolder);
        if (hasFolder) {
            ++marked;
            // The renderer wrote the sender as the author.
            QVERIFY2(item->fullSubtitle().size() > SearchItem::kAttachmentsMark.size(), qPrintable(item->fullSubtitle()));
        }
    }
    QVERIFY(marked >= 1);
    // An attachment folder listed as an entry looks for " (attachments)" twice and finds nothing.
    const QStringList folders = [&] {
        QStringList found;
        QDirIterator it(archive, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().endsWith(QLatin1String("(attachments)")))
                found.append(it.filePath());
        return found;
    }();
    QVERIFY(!folders.isEmpty());
    // Given its path, the folder keeps "(attachments)" in its title, and its subtitle carries no
    // mark.
    const SearchItemPtr folder = itemFor(folders.first(), true);
    QVERIFY(!folder->fullSubtitle().contains(SearchItem::kAttachmentsMark));
    QVERIFY(folder->fullTitle().endsWith(QLatin1String("(attachments)")));
}

void SearchItemsTest::subtitleWithAuthorsAndAttachmentFolder()
{
    const QString pdf = m_dir.filePath(QStringLiteral("2013-07-04 09.05.03Z  Plan.pdf"));
    QVERIFY(searchtest::writeFile(pdf, "%PDF-1.4\n"));
    if (!setAuthors(pdf, {QStringLiteral("Jane Doe"), QStringLiteral("John Roe")}))
        QSKIP("this file system keeps no user extended attributes");
    const SearchItemPtr item = itemFor(pdf, false);
    QCOMPARE(item->fullSubtitle(), QStringLiteral("Jane Doe, John Roe"));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("2013-07-04 09.05.03Z  Plan (attachments)"))));
    // The same item now shows the mark, because the folder was made after the first call, so the
    // subtitle is worked out afresh on each call. The mark is four characters: a blank, two
    // parentheses and the character between them.
    QCOMPARE(item->fullSubtitle(), QStringLiteral("Jane Doe, John Roe (\u2AE7)"));
    QCOMPARE(SearchItem::kAttachmentsMark.size(), 4);
    QCOMPARE(item->fullTitle(), QStringLiteral("  Plan"));

    // No authors: the mark alone, with its leading blank.
    const QString bare = m_dir.filePath(QStringLiteral("bare.pdf"));
    QVERIFY(searchtest::writeFile(bare, "%PDF-1.4\n"));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("bare (attachments)"))));
    QCOMPARE(itemFor(bare, false)->fullSubtitle(), QStringLiteral(" (\u2AE7)"));
    QCOMPARE(itemFor(bare, false)->fullTitle(), QStringLiteral("bare.pdf"));
}

void SearchItemsTest::itemKeepsItsFirstPath()
{
    const QString a = m_dir.filePath(QStringLiteral("a.txt"));
    QVERIFY(searchtest::writeFile(a, "a"));
    auto md = std::make_shared<const platform::MetadataItem>(*platform::MetadataItem::create(a));
    SearchItem item;
    QCOMPARE(item.itemPath(), std::nullopt);
    // Only the first path given sticks: after the second call the item's path is still
    // /given/path, and its image UID begins with it.
    item.setMDItem(md, QStringLiteral("/given/path"));
    item.setMDItem(md, QStringLiteral("/other/path"));
    QCOMPARE(item.itemPath(), std::optional<QString>(QStringLiteral("/given/path")));
    QCOMPARE(item.imageRepresentationType(), QStringLiteral("IKImageBrowserQuickLookPathRepresentationType"));
    QCOMPARE(item.imageVersion(), 1u);
    QVERIFY(item.isSelectable());
    QVERIFY(item.imageUID().startsWith(QStringLiteral("path - /given/path, mditem - ")));

    SearchItem fromItem;
    // With no path given, the item falls back to the metadata's path, which also serves as its
    // image representation.
    fromItem.setMDItem(md, std::nullopt);
    QCOMPARE(fromItem.itemPath(), std::optional<QString>(a));
    QCOMPARE(fromItem.imageRepresentation(), std::optional<QString>(a));
}

void SearchItemsTest::cellRectangles()
{
    const QRect cell(10, 20, 200, 300);
    // For a 200×300 cell at (10, 20), the image container takes the top 215 points and the bottom
    // 85 form the text band. The title gets 65 points starting at y = 20 + 215 = 235, and the
    // subtitle gets 20 points at y = 20 + 300 − 20 = 300.
    QCOMPARE(ImageBrowserMultilineCell::imageContainerFrame(cell), QRect(10, 20, 200, 215));
    // A thumbnail whose frame ends right at the top of the text band: the title gets 65 points
    // above the 20-point subtitle row.
    const QRect atBand(10, 20, 200, 215);
    QCOMPARE(ImageBrowserMultilineCell::titleFrame(cell, atBand), QRect(10, 235, 200, 65));
    QCOMPARE(ImageBrowserMultilineCell::subtitleFrame(cell), QRect(10, 300, 200, 20));
    // A wide thumbnail is centred in its container and leaves the title more room.
    const QRect wide = ImageBrowserMultilineCell::imageFrame(cell, QSize(400, 100));
    QVERIFY(ImageBrowserMultilineCell::imageContainerFrame(cell).contains(wide));
    QCOMPARE(wide.width(), 200 - 2 * ImageBrowserMultilineCell::kThumbnailMargin);
    QVERIFY(ImageBrowserMultilineCell::titleFrame(cell, wide).height() > 65);
    QCOMPARE(ImageBrowserMultilineCell::backgroundColor(), QColor::fromRgbF(0.95f, 0.95f, 0.95f, 1.0f));
    QCOMPARE(ImageBrowserMultilineCell::titleFont().pointSizeF(), 12.0);
}

void SearchItemsTest::parentsAndPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("parents");
    // Each row lists every ancestor from the root down to the path itself; an empty path gives
    // just the root.
    QTest::newRow("deep") << "/Users/ann/Documents/WQ2/Mail"
                          << QStringList{"/", "/Users", "/Users/ann", "/Users/ann/Documents", "/Users/ann/Documents/WQ2", "/Users/ann/Documents/WQ2/Mail"};
    QTest::newRow("root") << "/" << QStringList{"/"};
    QTest::newRow("empty") << "" << QStringList{"/"};
    QTest::newRow("one level") << "/tmp" << QStringList{"/", "/tmp"};
    // The tilde stands for the home folder. The expected list is the root, then home's own
    // ancestors without their root, then x inside home.
    QTest::newRow("tilde") << "~/x" << QStringList{"/"} + [] {
        QStringList home = SearchFolders::parentsAndPath(QDir::homePath()).mid(1);
        home.append(QDir::homePath() + QStringLiteral("/x"));
        return home;
    }();
}

void SearchItemsTest::parentsAndPath()
{
    QFETCH(QString, path);
    QFETCH(QStringList, parents);
    QCOMPARE(SearchFolders::parentsAndPath(path), parents);
    QCOMPARE(SearchFolders::addSlashIfNecc(QString()), QStringLiteral("/"));
}

void SearchItemsTest::longestCommonPath_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("common");
    QTest::newRow("none") << QStringList{} << QString();
    // A single path comes back whole, file name included, and an empty list gives an empty text.
    QTest::newRow("one") << QStringList{"/A/M/x.pdf"} << "/A/M/x.pdf";
    QTest::newRow("two mailboxes") << QStringList{"/A/M/INBOX.mbox/2013/7/x.pdf", "/A/M/Sent.mbox/2013/7/y.pdf"} << "/A/M";
    QTest::newRow("same folder") << QStringList{"/A/M/x.pdf", "/A/M/y.pdf", "/A/M/z.pdf"} << "/A/M";
    QTest::newRow("only root shared") << QStringList{"/A/x", "/B/y"} << "/";
    // Paths are compared by whole components, so Mail and Mailbox share only /A.
    QTest::newRow("prefix of a name is no folder") << QStringList{"/A/Mail/x", "/A/Mailbox/y"} << "/A";
}

void SearchItemsTest::longestCommonPath()
{
    QFETCH(QStringList, paths);
    QFETCH(QString, common);
    QCOMPARE(SearchFolders::longestCommonPath(paths), common);
}

void SearchItemsTest::subFoldersSkipHiddenAndFollowLinks()
{
    const QString base = m_dir.filePath(QStringLiteral("folders"));
    // Of a mailbox folder, a hidden folder, a link to a folder, a dangling link and a file, only
    // the mailbox folder and the working link may be listed. The link is listed under its own
    // path.
    QVERIFY(QDir().mkpath(base + QStringLiteral("/INBOX.mbox")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/.hidden")));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("elsewhere"))));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("elsewhere")), base + QStringLiteral("/link")));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("gone")), base + QStringLiteral("/dangling")));
    QVERIFY(searchtest::writeFile(base + QStringLiteral("/file.pdf"), "x"));
    QStringList found = SearchFolders::subFolders(base);
    found.sort();
    QCOMPARE(found, (QStringList{base + QStringLiteral("/INBOX.mbox"), base + QStringLiteral("/link")}));
    // A missing folder lists nothing. An empty path lists the root's folders, checked by looking
    // for /tmp or /usr.
    QCOMPARE(SearchFolders::subFolders(m_dir.filePath(QStringLiteral("missing"))), QStringList());
    const QStringList top = SearchFolders::subFolders(QString());
    QVERIFY(top.contains(QStringLiteral("/tmp")) || top.contains(QStringLiteral("/usr")));
}

void SearchItemsTest::historySkipsRepeats()
{
    SearchHistory history;
    QSignalSpy changes(&history, &SearchHistory::canGoBackChanged);
    const SearchRequest first{QString(), QString(), QString(), QStringLiteral("/A")};
    // push reports whether the request was added. An identical request is refused and the size
    // stays 1, and a single entry allows no going back.
    QVERIFY(history.push(first));
    QVERIFY(!history.canGoBack());
    QVERIFY(!history.push(first));
    QCOMPARE(history.size(), 1);
    QVERIFY(history.push(SearchRequest{QStringLiteral("invoice"), QString(), QString(), QStringLiteral("/A")}));
    QVERIFY(history.canGoBack());
    // By this point three pushes have been made and the spy holds three signals, the last carrying
    // true.
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes.last().first().toBool(), true);
    history.removeLast();
    QVERIFY(!history.canGoBack());
}

void SearchItemsTest::thumbnailsOfPicturesTextsAndFolders()
{
    // The inputs are a real 800×400 picture, a text file, a file that starts like a PNG but holds
    // no image, and a folder.
    const QString picture = m_dir.filePath(QStringLiteral("photo.png"));
    QImage source(800, 400, QImage::Format_RGB32);
    source.fill(Qt::blue);
    QVERIFY(source.save(picture));
    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    QVERIFY(searchtest::writeFile(text, "hello"));
    const QString damaged = m_dir.filePath(QStringLiteral("broken.png"));
    QVERIFY(searchtest::writeFile(damaged, "\x89PNG\r\n\x1a\nnot really"));
    const QString folder = m_dir.filePath(QStringLiteral("a folder"));
    QVERIFY(QDir().mkpath(folder));

    ThumbnailProvider provider;
    QSignalSpy ready(&provider, &ThumbnailProvider::thumbnailReady);
    for (const QString &path : {picture, text, damaged, folder}) {
        // Nothing is cached before the request, and thumbnail only queues the work; the four
        // thumbnailReady signals have all arrived once waitForIdle returns.
        QVERIFY(provider.cachedThumbnail(path, 100).isNull());
        provider.thumbnail(path, 100);
    }
    provider.waitForIdle();
    QCOMPARE(ready.size(), 4);
    const QImage photo = provider.cachedThumbnail(picture, 100);
    // The 100-point request is served at 128 points and keeps the picture's 2:1 shape: 800×400
    // becomes 128×64, blue at its centre. The other three get a 128×128 type icon.
    QCOMPARE(photo.size(), QSize(128, 64));
    QCOMPARE(photo.pixelColor(64, 32), QColor(Qt::blue));
    for (const QString &path : {text, damaged, folder})
        QCOMPARE(provider.cachedThumbnail(path, 100).size(), QSize(128, 128));
    // Pictures go into the shared cache; type icons do not.
    QVERIFY(QFileInfo::exists(platform::ThumbnailCache::thumbnailPath(picture, 128)));
    QVERIFY(!QFileInfo::exists(platform::ThumbnailCache::thumbnailPath(text, 128)));
    QCOMPARE(provider.cachedCount(), 4);
}

void SearchItemsTest::memoryCacheIsBounded()
{
    ThumbnailProvider provider;
    const QString folder = m_dir.filePath(QStringLiteral("many"));
    QVERIFY(QDir().mkpath(folder));
    // Each of the 300 text files gets a 512-point icon, with a wait after every 40th request (i =
    // 39, 79, …). In the end the held memory must be within kMemoryLimit, with some thumbnails
    // dropped.
    for (int i = 0; i < 300; ++i) {
        const QString path = folder + QStringLiteral("/f%1.txt").arg(i);
        QVERIFY(searchtest::writeFile(path, "x"));
        provider.thumbnail(path, 512);
        if (i % 40 == 39)
            provider.waitForIdle();
    }
    provider.waitForIdle();
    QVERIFY(provider.cachedBytes() * 1024 <= ThumbnailProvider::kMemoryLimit);
    QVERIFY(provider.cachedCount() < 300);
}

void SearchItemsTest::pdfThumbnailsComeFromTheHelper()
{
    const QString archive = searchtest::sampleArchive();
    QVERIFY(!archive.isEmpty());
    const QStringList pdfs = testsupport::filesUnder(archive + QStringLiteral("/Mail"), {QStringLiteral("*Z  *.pdf")});
    QVERIFY(!pdfs.isEmpty());
    platform::PdfHelperClient client;
    const QImage page = client.pdfThumbnail(pdfs.first(), 128);
    QVERIFY(!page.isNull());
    // The page's longer side is exactly 128, and the centre of its top row is white.
    QCOMPARE(std::max(page.width(), page.height()), 128);
    QCOMPARE(page.pixelColor(page.width() / 2, 1), QColor(Qt::white));
    // An edge of 0 or 5000, or a third argument of 99, gives a null image.
    QVERIFY(client.pdfThumbnail(pdfs.first(), 0).isNull());
    QVERIFY(client.pdfThumbnail(pdfs.first(), 5000).isNull());
    QVERIFY(client.pdfThumbnail(pdfs.first(), 128, 99).isNull());
    const QString text = m_dir.filePath(QStringLiteral("pretend.pdf"));
    QVERIFY(searchtest::writeFile(text, "just words"));
    QString error;
    // A .pdf-named file without PDF content fails with "not a PDF", written through the last
    // argument.
    QVERIFY(client.pdfThumbnail(text, 128, 0, platform::PdfHelperClient::kThumbnailTimeoutMs, &error).isNull());
    QCOMPARE(error, QStringLiteral("not a PDF"));

    // Through the provider: the first page, kept in the shared cache too.
    ThumbnailProvider provider;
    provider.thumbnail(pdfs.first(), 100);
    provider.waitForIdle();
    // The provider renders its 100-point request at 128 too, so the size matches the direct
    // render, and the shared cache holds the page under 128.
    QCOMPARE(provider.cachedThumbnail(pdfs.first(), 100).size(), page.size());
    QVERIFY(!platform::ThumbnailCache::lookup(pdfs.first(), 128).isNull());
}

void SearchItemsTest::hostilePdfsShowTheTypeIcon()
{
    // The helper's test hooks (on for this program) crash or hang on these markers.
    const QString crash = m_dir.filePath(QStringLiteral("crash.pdf"));
    const QString hang = m_dir.filePath(QStringLiteral("hang.pdf"));
    QVERIFY(searchtest::writeFile(crash, "%PDF-1.4\n% quillmoor-test-crash\n"));
    QVERIFY(searchtest::writeFile(hang, "%PDF-1.4\n% quillmoor-test-hang\n"));
    platform::PdfHelperClient client;
    QVERIFY(client.pdfThumbnail(crash, 128).isNull());
    // A one-second timeout makes the hanging call return null instead of waiting for the longer
    // default.
    QVERIFY(client.pdfThumbnail(hang, 128, 0, 1000).isNull());
    const QString archive = searchtest::sampleArchive();
    const QString good = testsupport::filesUnder(archive + QStringLiteral("/Mail"), {QStringLiteral("*Z  *.pdf")}).first();
    QVERIFY(!client.pdfThumbnail(good, 64).isNull()); // a new helper took over

    ThumbnailProvider provider;
    // Each render gets a helper client of its own with the same one-second limit.
    provider.setPdfRenderer([](const QString &path, int edge) {
        platform::PdfHelperClient one;
        return one.pdfThumbnail(path, edge, 0, 1000);
    });
    for (const QString &path : {crash, hang})
        provider.thumbnail(path, 100);
    provider.waitForIdle();
    for (const QString &path : {crash, hang}) {
        // Both failures fall back to the 128×128 type icon, and no file is written to the shared
        // cache.
        QCOMPARE(provider.cachedThumbnail(path, 100).size(), QSize(128, 128));
        QVERIFY(platform::ThumbnailCache::hasFailed(path)); // not tried again while the file is unchanged
        QVERIFY(!QFileInfo::exists(platform::ThumbnailCache::thumbnailPath(path, 128)));
    }
}

int main(int argc, char **argv)
{
    // The private home must exist before QApplication does. The hook variable is set before any
    // helper starts, so the helpers see it.
    searchtest::usePrivateHome();
    qputenv("QUILLMOOR_PDF_HELPER_TEST_HOOKS", "1");
    QApplication app(argc, argv);
    SearchItemsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_search_items.moc"
