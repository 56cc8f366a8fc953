// The search window over folders and a small real archive made by vantorel: set-up, the count
// line, the restart's debounce, the folder menu, the path bar, the history, double clicks, the
// context menu, showing files in the file manager (D-Bus), the preview panel and accessible names.
#include "SearchWindowTest.h"
#include "PdfInspect.h"

#include "FileManager.h"
#include "ImageBrowserMultilineCell.h"
#include "ImageBrowserView.h"
#include "PathBar.h"
#include "QuickLookPanel.h"
#include "ResultsModel.h"
#include "SearchFolders.h"
#include "SearchIndex.h"
#include "SearchWindow.h"
#include "ThumbnailProvider.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

using namespace quillmoor;

using searchtest::UrlCatcher;

// A file manager on the test's private bus that records what it was asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Each ShowItems call appends the URIs it received, so revealAsksTheFileManager can expect a
    // list of exactly one URI after a single reveal.
    QStringList shown;
public slots:
    // QtDBus exports this slot under its own name, so a call to ShowItems on the registered object
    // lands here; the second argument is ignored.
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

// The test data folder m_dir, the settings m_settings, the index m_index and helpers such as
// makeWindow, makeIndex, freshSettings and waitForRestart come from searchtest::WindowTest.
class SearchWindowTest : public searchtest::WindowTest
{
    Q_OBJECT
private slots:
    // QtTest calls initTestCase once before every test function, init and cleanup around each one,
    // and cleanupTestCase once at the end.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // QtTest runs these slots in the order they are declared, and each function with a _data
    // partner runs once per row of that table.
    void searchFolderIsTheMailSubFolder();
    void zoomSetting_data();
    void zoomSetting();
    void zoomSliderWritesTheSetting();
    void firstListingHalfASecondAfterOpening();
    void countLineForms_data();
    void countLineForms();
    void folderOfTwelveThousandEntries();
    void threeEditsCauseOneRestart();
    void editRestoredBeforeTheRestartAddsNoHistory();
    void folderMenuOfADeepFolder();
    void folderMenuOfTheRoot();
    void pathBarFollowsTheSelection();
    void pathBarClickSearchesThatFolder();
    void backThroughTwoSearches();
    void doubleClickOnFolders();
    void doubleClickOnFiles_data();
    void doubleClickOnFiles();
    void doubleClickWithTheMouse();
    void contextMenuItems();
    void contextMenuActions();
    void revealAsksTheFileManager();
    void spaceBarTogglesThePreview();
    void everyControlHasAnAccessibleName();
    void liveListingKeepsItems();
    void queryResultsNewestFirst();
    void liveUpdateKeepsItems();
    void clearingTheFieldsStopsTheQuery();
    void closingTheWindowStopsItsSearch();
    void screenshotOverTheSampleArchive();

private:
    // Every window gets the shared file manager on the private bus, so reveal requests from any
    // window go to that bus and not to the user's session.
    std::unique_ptr<SearchWindow> openWindow(const std::optional<QString> &root) { return makeWindow(root, m_fileManager.get()); }
    // Returns the path of a folder under m_dir holding the given number of files with the given
    // suffix, creating it only if it does not exist yet.
    QString makeFolder(const QString &name, int files, const QString &suffix = QStringLiteral(".txt"));

    // Receives every file: URL passed to QDesktopServices::openUrl, so "opening" a result only
    // records the URL here.
    UrlCatcher m_urls;
    // A dbus-daemon child process that lives for the whole run and serves as a throwaway session
    // bus.
    QProcess m_bus;
    // The daemon's address as it printed it; both the client and the service connections are made
    // to this address.
    QString m_busAddress;
    // Built on the "client" connection in initTestCase and released in cleanupTestCase before that
    // connection is closed.
    std::unique_ptr<platform::FileManager> m_fileManager;
    // Root of the generated sample archive; the tests that need real mail and PDFs search under
    // its Mail folder.
    QString m_archive;
};

void SearchWindowTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Install the URL handler before any window exists, so no test can reach the desktop's real
    // file opener.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "handle");
    m_archive = searchtest::sampleArchive();
    QVERIFY2(!m_archive.isEmpty(), "vantorel made no archive");

    // A private session bus for the file manager calls.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(m_bus.waitForStarted());
    // --print-address=1 makes the daemon write its address to standard output, and QTRY_VERIFY
    // polls until that first line has arrived.
    QTRY_VERIFY(m_bus.canReadLine());
    // trimmed() removes the trailing newline, leaving only the address to pass to connectToBus.
    m_busAddress = QString::fromLatin1(m_bus.readLine().trimmed());
    QVERIFY(!m_busAddress.isEmpty());
    // The connection is named "client" so it stays separate from the "service" connection that
    // revealAsksTheFileManager opens on the same address for the fake file manager.
    m_fileManager = std::make_unique<platform::FileManager>(QDBusConnection::connectToBus(m_busAddress, QStringLiteral("client")));
    // makeIndex runs last, after the URL handler and the bus are ready.
    QVERIFY(makeIndex());
}

void SearchWindowTest::cleanupTestCase()
{
    // The index and the file manager are released before their connection is dropped and before
    // the daemon stops, so neither outlives the bus it uses.
    m_index.reset();
    m_fileManager.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    // terminate() asks the daemon to quit, and waitForFinished() waits until it has exited before
    // the run ends.
    m_bus.terminate();
    m_bus.waitForFinished();
    // Removes the handler installed in initTestCase.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void SearchWindowTest::init()
{
    // Each test starts from fresh settings, so a zoom value stored by one test never reaches
    // another.
    freshSettings();
    // Empty the URL log so that counts such as the one in doubleClickOnFiles cover only the
    // current test.
    m_urls.urls.clear();
}

void SearchWindowTest::cleanup()
{
    // Drops this test's settings; init makes new ones before the next test.
    m_settings.reset();
}

// Because an existing folder is returned as it is, a folder name is tied to the file count of its
// first call; the tests give each folder its own name.
QString SearchWindowTest::makeFolder(const QString &name, int files, const QString &suffix)
{
    const QString folder = m_dir.filePath(name);
    if (QFileInfo::exists(folder))
        return folder; // made by an earlier row of the same test
    // mkpath also creates missing parents, so "clicks/inner" creates clicks as well.
    QDir().mkpath(folder);
    // Each file holds a single "x". The index is zero-padded to five digits (i = 42 gives
    // file00042 plus the suffix), so name order matches creation order, and
    // revealAsksTheFileManager can name file00000.txt directly.
    for (int i = 0; i < files; ++i)
        searchtest::writeFile(folder + QStringLiteral("/file%1").arg(i, 5, 10, QLatin1Char('0')) + suffix, "x");
    return folder;
}

// The search folder is the root's Mail sub-folder when one exists and the root itself otherwise; a
// plain file called Mail does not count.
void SearchWindowTest::searchFolderIsTheMailSubFolder()
{
    auto withMail = openWindow(m_archive);
    // The archive has a Mail folder, so the window narrows the search to it.
    QCOMPARE(withMail->pathConstraint(), std::optional<QString>(m_archive + QStringLiteral("/Mail")));
    const QString plain = makeFolder(QStringLiteral("no-mail"), 1);
    QCOMPARE(openWindow(plain)->pathConstraint(), std::optional<QString>(plain));
    // A file named Mail is no sub-folder.
    const QString fileMail = makeFolder(QStringLiteral("file-mail"), 0);
    QVERIFY(searchtest::writeFile(fileMail + QStringLiteral("/Mail"), "x"));
    QCOMPARE(openWindow(fileMail)->pathConstraint(), std::optional<QString>(fileMail));
    // No archive root: no search folder; the folder menu offers Anywhere and the top-level folders.
    auto none = openWindow(std::nullopt);
    QCOMPARE(none->pathConstraint(), std::nullopt);
    QCOMPARE(none->whereToSearch()->itemText(0), QStringLiteral("Anywhere"));
    QVERIFY(none->whereToSearch()->count() > 1);
    // With no root, the menu has entries but none is selected, which QComboBox reports as -1.
    QCOMPARE(none->whereToSearch()->currentIndex(), -1);
}

// Stored zoom values are used only when they are numbers from 0 to 1, both ends included; 1.5,
// -0.1 and a string all fall back to kDefaultZoom.
void SearchWindowTest::zoomSetting_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("zoom");
    QTest::newRow("none") << QVariant() << ImageBrowserView::kDefaultZoom;
    QTest::newRow("1.5 ignored") << QVariant(1.5) << ImageBrowserView::kDefaultZoom;
    QTest::newRow("-0.1 ignored") << QVariant(-0.1) << ImageBrowserView::kDefaultZoom;
    QTest::newRow("0 applied") << QVariant(0.0) << 0.0;
    QTest::newRow("1 applied") << QVariant(1.0) << 1.0;
    QTest::newRow("0.6 applied") << QVariant(0.6) << 0.6;
    QTest::newRow("a word ignored") << QVariant(QStringLiteral("big")) << ImageBrowserView::kDefaultZoom;
}

void SearchWindowTest::zoomSetting()
{
    QFETCH(QVariant, stored);
    QFETCH(double, zoom);
    // In the "none" row the QVariant is invalid, so nothing is written and the window finds no
    // stored key.
    if (stored.isValid())
        QVERIFY(m_settings->setObject(stored, QStringLiteral("zoomState")));
    auto window = openWindow(m_dir.path());
    QCOMPARE(window->imageBrowser()->zoomValue(), zoom);
    // The slider works in thousandths of the zoom, e.g. 0.6 becomes 600; lround keeps values such
    // as 0.6 * 1000 = 599.999... from truncating to 599.
    QCOMPARE(window->zoomSlider()->value(), int(std::lround(zoom * 1000)));
}

// Moving the slider changes the live zoom, the thumbnail size and the stored setting, while
// out-of-range calls to zoomSliderDidChange change none of them.
void SearchWindowTest::zoomSliderWritesTheSetting()
{
    auto window = openWindow(m_dir.path());
    const int edgeBefore = window->imageBrowser()->cellDelegate()->thumbnailEdge();
    window->zoomSlider()->setValue(800);
    QCOMPARE(window->imageBrowser()->zoomValue(), 0.8);
    // The setting reads back as double(0.8f), about 0.800000012, not 0.8, so the value is kept at
    // float precision while the live zoom stays exactly 0.8.
    QCOMPARE(m_settings->doubleForKey(QStringLiteral("zoomState")), double(0.8f));
    // A larger zoom gives a larger thumbnail edge in the cell delegate.
    QVERIFY(window->imageBrowser()->cellDelegate()->thumbnailEdge() > edgeBefore);
    // 1.5 lies above and -1 below the 0 to 1 range, so both are ignored, as the two comparisons
    // after them show.
    window->zoomSliderDidChange(1.5);
    window->zoomSliderDidChange(-1);
    QCOMPARE(window->imageBrowser()->zoomValue(), 0.8);
    QCOMPARE(m_settings->doubleForKey(QStringLiteral("zoomState")), double(0.8f));
    // Another window reads the setting when it opens.
    QCOMPARE(openWindow(m_dir.path())->imageBrowser()->zoomValue(), double(0.8f));
}

// A window opens with an empty listing and a restart pending; the search folder's files appear
// only when that first restart runs, and only then does the history get its first entry.
void SearchWindowTest::firstListingHalfASecondAfterOpening()
{
    const QString folder = makeFolder(QStringLiteral("three"), 3);
    // The dot-file is written so that the count of 3 after the restart shows hidden files are left
    // out of the listing.
    QVERIFY(searchtest::writeFile(folder + QStringLiteral("/.hidden"), "x"));
    auto window = openWindow(folder);
    // Before the first restart the count line already reads 0 done, and its accessible name always
    // matches its text.
    QCOMPARE(window->fileCount()->text(), QStringLiteral("0 files (done)"));
    QCOMPARE(window->fileCount()->accessibleName(), QStringLiteral("0 files (done)"));
    QCOMPARE(window->restartCount(), 0);
    QVERIFY(window->restartPending());
    QCOMPARE(window->searchStack().size(), 0);
    QVERIFY(waitForRestart(*window));
    QCOMPARE(window->numberOfItemsInImageBrowser(), 3);
    QCOMPARE(window->imageBrowser()->model()->rowCount(), 3);
    QCOMPARE(window->fileCount()->text(), QStringLiteral("3 files (done)"));
    QCOMPARE(window->fileCount()->accessibleName(), window->fileCount()->text());
    QCOMPARE(window->searchStack().size(), 1);
    // The first history entry records three empty search fields and the folder as its path.
    QVERIFY(window->searchStack().entries().first() == (SearchRequest{QString(), QString(), QString(), folder}));
    // One history entry leaves nothing to go back to, so Back stays disabled.
    QVERIFY(!window->backButton()->isEnabled());
    QVERIFY(!window->hasQuery());
    // Both -1 and the item count (3) are out of range and give nullptr instead of an item.
    QCOMPARE(window->itemAtIndex(-1), nullptr);
    QCOMPARE(window->itemAtIndex(3), nullptr);
}

// The count line reads "N files (done)" or "N files (working)" below 10000; from 10000 on it reads
// "> 10000 (incomplete)" whatever the working flag says.
void SearchWindowTest::countLineForms_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("working");
    QTest::addColumn<QString>("line");
    QTest::newRow("none, done") << 0 << false << "0 files (done)";
    QTest::newRow("none, working") << 0 << true << "0 files (working)";
    QTest::newRow("9999 done") << 9999 << false << "9999 files (done)";
    QTest::newRow("9999 working") << 9999 << true << "9999 files (working)";
    QTest::newRow("10000") << 10000 << false << "> 10000 (incomplete)";
    QTest::newRow("10000 working") << 10000 << true << "> 10000 (incomplete)";
}

void SearchWindowTest::countLineForms()
{
    QFETCH(int, count);
    QFETCH(bool, working);
    QFETCH(QString, line);
    // All six rows share one 10000-file folder because makeFolder reuses it; only the window is
    // new for each row.
    const QString folder = makeFolder(QStringLiteral("ten-thousand"), 10000);
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    QCOMPARE(window->numberOfItemsInImageBrowser(), 10000);
    // progressQuery only sets the working flag, since this window has no query running.
    if (working)
        window->progressQuery(); // no query behind it: the working flag alone
    // The first count results replace the listing, e.g. count 0 passes an empty list, and
    // updateDatasource rebuilds the count line from it.
    QList<SearchItemPtr> items = window->currentResults().mid(0, count);
    window->updateDatasource(items);
    QCOMPARE(window->fileCount()->text(), line);
    QCOMPARE(window->fileCount()->accessibleName(), line);
}

// Every one of the 12000 entries is listed, but the count line shows the capped form.
void SearchWindowTest::folderOfTwelveThousandEntries()
{
    const QString folder = makeFolder(QStringLiteral("twelve-thousand"), 12000);
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    QCOMPARE(window->numberOfItemsInImageBrowser(), 12000);
    QCOMPARE(window->fileCount()->text(), QStringLiteral("> 10000 (incomplete)"));

    // The path bar: 1001 selected results show the search folder, two the folder they share.
    QList<int> rows;
    // The first 1001 rows are selected; with that many, the path bar falls back to the search
    // folder.
    for (int i = 0; i < 1001; ++i)
        rows.append(i);
    window->imageBrowser()->setSelectionIndexes(rows, false);
    QCOMPARE(window->pathToShow(), std::optional<QString>(folder));
    // Rows 5 and 7 are both files directly in folder, so the folder they share is folder itself.
    window->imageBrowser()->setSelectionIndexes({5, 7}, false);
    QCOMPARE(window->pathToShow(), std::optional<QString>(folder));
}

// Edits in three different fields, 200 ms apart, produce one restart; since none has fired by the
// third edit, each edit must push the restart further back.
void SearchWindowTest::threeEditsCauseOneRestart()
{
    const QString folder = makeFolder(QStringLiteral("debounce"), 2);
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    QSignalSpy restarts(window.get(), &SearchWindow::searchRestarted);
    QTest::keyClicks(window->subjectSearch(), QStringLiteral("a"));
    QTest::qWait(200);
    QTest::keyClicks(window->emailAddressSearch(), QStringLiteral("b"));
    QTest::qWait(200);
    QTest::keyClicks(window->everywhereSearch(), QStringLiteral("c"));
    QVERIFY(window->restartPending());
    QCOMPARE(restarts.size(), 0);
    // Polls for up to 3000 ms until the single restart has fired.
    QTRY_COMPARE_WITH_TIMEOUT(restarts.size(), 1, 3000);
    // Nothing is left to restart it again.
    QVERIFY(!window->restartPending());
    QCOMPARE(restarts.size(), 1);
    // The opening listing is entry 1, and the three debounced edits add only entry 2, which holds
    // the last field's value.
    QCOMPARE(window->searchStack().size(), 2);
    QCOMPARE(window->searchStack().entries().last().everywhereSearch, QStringLiteral("c"));
}

// Typing x and deleting it before the restart fires leaves the fields as in the last search, so
// the restart that still follows adds no history entry.
void SearchWindowTest::editRestoredBeforeTheRestartAddsNoHistory()
{
    const QString folder = makeFolder(QStringLiteral("restored"), 2);
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    QTest::keyClicks(window->subjectSearch(), QStringLiteral("x"));
    QTest::keyClick(window->subjectSearch(), Qt::Key_Backspace);
    // Waits for the second restart overall, the first being the opening listing.
    QVERIFY(waitForRestart(*window, 2));
    QCOMPARE(window->searchStack().size(), 1);
    QVERIFY(!window->canGoBack());
}

// Builds a deep path whose Mail folder holds two .mbox folders, a hidden folder and a loose PDF,
// then checks the folder menu and what choosing an entry does.
void SearchWindowTest::folderMenuOfADeepFolder()
{
    const QString wq2 = m_dir.filePath(QStringLiteral("deep/Users/ann/Documents/WQ2"));
    QVERIFY(QDir().mkpath(wq2 + QStringLiteral("/Mail/INBOX.mbox")));
    QVERIFY(QDir().mkpath(wq2 + QStringLiteral("/Mail/Sent.mbox")));
    QVERIFY(QDir().mkpath(wq2 + QStringLiteral("/Mail/.hidden")));
    QVERIFY(searchtest::writeFile(wq2 + QStringLiteral("/Mail/loose.pdf"), "x"));
    auto window = openWindow(wq2);
    const QString mail = wq2 + QStringLiteral("/Mail");
    QComboBox *menu = window->whereToSearch();
    const QStringList parents = SearchFolders::parentsAndPath(mail);
    // The menu holds one entry per element of parentsAndPath(mail), with Anywhere in the place of
    // the first, plus the two mailboxes; the hidden folder and the PDF get no entry.
    QCOMPARE(menu->count(), parents.size() + 2);
    QCOMPARE(menu->itemText(0), QStringLiteral("Anywhere"));
    QCOMPARE(menu->itemData(0).toString(), QStringLiteral("/"));
    // Entries 1 to parents.size() - 1 show each parent's full path as both text and data.
    for (int i = 1; i < parents.size(); ++i) {
        QCOMPARE(menu->itemText(i), parents.at(i));
        QCOMPARE(menu->itemData(i).toString(), parents.at(i));
    }
    QVERIFY(parents.last().endsWith(QLatin1String("/Users/ann/Documents/WQ2/Mail")));
    // The current entry is the last parent, which is the Mail folder itself.
    QCOMPARE(menu->currentIndex(), parents.size() - 1);
    QCOMPARE(menu->currentText(), mail);
    // The two mailboxes follow the parents, written with a bullet and a leading slash; their order
    // is not fixed, so they are sorted before the comparison.
    QStringList mailboxes{menu->itemText(parents.size()), menu->itemText(parents.size() + 1)};
    mailboxes.sort();
    QCOMPARE(mailboxes, (QStringList{QStringLiteral(" \u2022 /INBOX.mbox"), QStringLiteral(" \u2022 /Sent.mbox")}));

    // Choosing a mailbox clears the selection and searches there.
    QVERIFY(waitForRestart(*window));
    // A row is selected first so the test can see that choosing a mailbox clears it.
    window->imageBrowser()->setSelectionIndexes({0}, false);
    const int inbox = menu->findData(mail + QStringLiteral("/INBOX.mbox"));
    // findData returns -1 when no entry matches, and index 0 is Anywhere, so inbox > 0 proves a
    // real mailbox entry.
    QVERIFY(inbox > 0);
    window->whereToSearchClicked(inbox);
    QCOMPARE(window->pathConstraint(), std::optional<QString>(mail + QStringLiteral("/INBOX.mbox")));
    QVERIFY(window->imageBrowser()->selectionIndexes().isEmpty());
    QCOMPARE(menu->currentText(), mail + QStringLiteral("/INBOX.mbox"));
    QVERIFY(window->restartPending());
    // The current folder does nothing.
    const int restarts = window->restartCount();
    // The test waits for the mailbox search to finish first, so a pending restart afterwards could
    // only come from clicking the current entry.
    QVERIFY(waitForRestart(*window, restarts + 1));
    window->whereToSearchClicked(menu->currentIndex());
    QVERIFY(!window->restartPending());
}

// Choosing Anywhere sets the path to "/"; the menu then lists only Anywhere and each top-level
// folder with the bullet prefix, and no parents.
void SearchWindowTest::folderMenuOfTheRoot()
{
    auto window = openWindow(m_dir.path());
    window->whereToSearchClicked(0);
    QCOMPARE(window->pathConstraint(), std::optional<QString>(QStringLiteral("/")));
    QComboBox *menu = window->whereToSearch();
    QCOMPARE(menu->itemText(0), QStringLiteral("Anywhere"));
    QCOMPARE(menu->currentIndex(), 0);
    const QStringList top = SearchFolders::subFolders(QStringLiteral("/"));
    // One entry for Anywhere plus one per sub-folder of "/".
    QCOMPARE(menu->count(), 1 + top.size());
    for (int i = 0; i < top.size(); ++i) {
        QCOMPARE(menu->itemData(i + 1).toString(), top.at(i));
        QCOMPARE(menu->itemText(i + 1), QStringLiteral(" \u2022 ") + top.at(i));
    }
}

// The path bar shows the folder holding a single selected result, the folder shared by several,
// and the search folder when nothing is selected.
void SearchWindowTest::pathBarFollowsTheSelection()
{
    const QString folder = makeFolder(QStringLiteral("selection"), 3);
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    QCOMPARE(window->whereWeAreSearching()->path(), folder);
    // Searches the results for the "sub" folder and gives -1 if it is not listed.
    const int sub = [&] {
        for (int i = 0; i < window->numberOfItemsInImageBrowser(); ++i)
            if (window->itemAtIndex(i)->itemPath()->endsWith(QLatin1String("/sub")))
                return i;
        return -1;
    }();
    QVERIFY(sub >= 0);
    // With three files and sub among four rows, row 0 or row 1 is always a file.
    const int file = sub == 0 ? 1 : 0;
    // One selected result shows the folder holding it.
    window->imageBrowser()->setSelectionIndexes({sub}, false);
    // Selecting the folder sub shows the folder that holds it, not sub itself.
    QCOMPARE(window->whereWeAreSearching()->path(), folder);
    window->imageBrowser()->setSelectionIndexes({file, sub}, false);
    QCOMPARE(window->selectedPaths().size(), 2);
    QCOMPARE(window->whereWeAreSearching()->path(), folder);
    window->imageBrowser()->clearSelection();
    QCOMPARE(window->pathToShow(), std::optional<QString>(folder));
    // With no selection, the path bar's components are the search folder's parents and the folder
    // itself.
    QCOMPARE(window->whereWeAreSearching()->folders(), SearchFolders::parentsAndPath(folder));
}

// Clicking a path-bar component moves the search to that folder but keeps the selection, unlike
// the folder menu.
void SearchWindowTest::pathBarClickSearchesThatFolder()
{
    const QString folder = makeFolder(QStringLiteral("clicks/inner"), 2);
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    window->imageBrowser()->setSelectionIndexes({1}, false);
    const QStringList folders = window->whereWeAreSearching()->folders();
    QCOMPARE(folders.last(), folder);
    // folders.size() - 2 is the component just above the last, which is the clicks folder above
    // inner.
    window->whereWeAreSearching()->clickComponent(int(folders.size()) - 2);
    QCOMPARE(window->pathConstraint(), std::optional<QString>(m_dir.filePath(QStringLiteral("clicks"))));
    QVERIFY(window->restartPending());
    QCOMPARE(window->imageBrowser()->selectionIndexes(), QList<int>{1});
    // A click that yields no folder does nothing.
    window->whereWeAreSearching()->clickComponent(99);
    QCOMPARE(window->pathConstraint(), std::optional<QString>(m_dir.filePath(QStringLiteral("clicks"))));
    QVERIFY(waitForRestart(*window, 2));
    // Two entries, the opening listing and clicks, show the ignored click added none.
    QCOMPARE(window->searchStack().size(), 2);
}

// History through the Back button: popping with zero or one entry does nothing, and going back
// restores both the fields and the folder of the earlier search.
void SearchWindowTest::backThroughTwoSearches()
{
    const QString first = makeFolder(QStringLiteral("back-first"), 2);
    const QString second = makeFolder(QStringLiteral("back-second"), 3);
    auto window = openWindow(first);
    // The stack is still empty here, since the first restart has not run.
    window->popHistory(); // nothing to go back to
    QVERIFY(waitForRestart(*window));
    window->popHistory(); // one entry: still nothing
    QCOMPARE(window->searchStack().size(), 1);
    QVERIFY(!window->backButton()->isEnabled());

    window->setPathConstraint(second);
    window->emailAddressSearch()->setText(QStringLiteral("ann@"));
    // restartSearch runs right away and pushes entry 2, so Back turns enabled without waiting.
    window->restartSearch();
    QCOMPARE(window->searchStack().size(), 2);
    QVERIFY(window->backButton()->isEnabled());

    // Back restores entry 1's empty address field and first folder, pops the stack to one entry
    // and schedules a restart.
    window->backButton()->click();
    QCOMPARE(window->emailAddressSearch()->text(), QString());
    QCOMPARE(window->pathConstraint(), std::optional<QString>(first));
    QCOMPARE(window->whereToSearch()->currentText(), first);
    QCOMPARE(window->searchStack().size(), 1);
    QVERIFY(!window->backButton()->isEnabled());
    QVERIFY(window->restartPending());
    // Restart 3 comes from going back; it pushes nothing, so the stack stays at 1 and the listing
    // is the 2 files of first.
    QVERIFY(waitForRestart(*window, 3));
    QCOMPARE(window->searchStack().size(), 1);
    QCOMPARE(window->numberOfItemsInImageBrowser(), 2);
}

// Double-clicking a folder searches inside it; a folder whose name ends in " (attachments)" also
// clears all three search fields, while a plain folder keeps them.
void SearchWindowTest::doubleClickOnFolders()
{
    const QString folder = makeFolder(QStringLiteral("double-folders"), 0);
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/x (attachments)")));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/plain")));
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    // Returns the row whose path is that child of folder, or -1 if it is not listed.
    auto indexOf = [&](const QString &name) {
        for (int i = 0; i < window->numberOfItemsInImageBrowser(); ++i)
            if (window->itemAtIndex(i)->itemPath() == folder + QLatin1Char('/') + name)
                return i;
        return -1;
    };
    window->subjectSearch()->setText(QStringLiteral("invoice"));
    window->everywhereSearch()->setText(QStringLiteral("march"));
    window->cellWasDoubleClicked(indexOf(QStringLiteral("plain")));
    QCOMPARE(window->pathConstraint(), std::optional<QString>(folder + QStringLiteral("/plain")));
    QCOMPARE(window->subjectSearch()->text(), QStringLiteral("invoice"));
    QVERIFY(window->restartPending());

    window->cellWasDoubleClicked(indexOf(QStringLiteral("x (attachments)")));
    QCOMPARE(window->pathConstraint(), std::optional<QString>(folder + QStringLiteral("/x (attachments)")));
    QCOMPARE(window->subjectSearch()->text(), QString());
    QCOMPARE(window->everywhereSearch()->text(), QString());
    QCOMPARE(window->emailAddressSearch()->text(), QString());
    // Row 99 holds no result, so the call does nothing, and double-clicking folders opened no URL.
    window->cellWasDoubleClicked(99); // no result there: nothing
    QVERIFY(m_urls.urls.isEmpty());
}

// Double-clicking row 0 opens the whole selection only when the selection holds row 0 and has
// fewer than 100 items; otherwise only row 0 opens.
void SearchWindowTest::doubleClickOnFiles_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("clickedIsSelected");
    QTest::addColumn<int>("opened");
    QTest::newRow("99 selected with the clicked one") << 99 << true << 99;
    QTest::newRow("100 selected") << 100 << true << 1;
    QTest::newRow("clicked one not selected") << 5 << false << 1;
    QTest::newRow("only the clicked one") << 1 << true << 1;
}

void SearchWindowTest::doubleClickOnFiles()
{
    QFETCH(int, selected);
    QFETCH(bool, clickedIsSelected);
    QFETCH(int, opened);
    const QString folder = makeFolder(QStringLiteral("double-files"), 120);
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    QList<int> rows;
    for (int i = 0; i < selected; ++i)
        rows.append(clickedIsSelected ? i : i + 1);
    window->imageBrowser()->setSelectionIndexes(rows, false);
    window->cellWasDoubleClicked(0);
    QCOMPARE(m_urls.urls.size(), opened);
    // The opened URLs come in the order of the selected rows.
    if (opened > 1) {
        QStringList expected;
        for (int row : rows)
            expected.append(QUrl::fromLocalFile(*window->itemAtIndex(row)->itemPath()).toString());
        QStringList got;
        for (const QUrl &url : m_urls.urls)
            got.append(url.toString());
        QCOMPARE(got, expected);
    } else {
        // In the single-open rows the URL is always row 0's, the clicked one.
        QCOMPARE(m_urls.urls.first(), QUrl::fromLocalFile(*window->itemAtIndex(0)->itemPath()));
    }
    // Opening files schedules no search.
    QVERIFY(!window->restartPending());
}

void SearchWindowTest::doubleClickWithTheMouse()
{
    const QString folder = makeFolder(QStringLiteral("mouse"), 4);
    auto window = openWindow(folder);
    // The window must be shown and exposed for visualRect to give real cell geometry and for mouse
    // events to reach the viewport.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(waitForRestart(*window));
    ImageBrowserView *browser = window->imageBrowser();
    const QRect cell = browser->visualRect(browser->model()->index(2, 0));
    QVERIFY(cell.isValid());
    // The single click selects row 2, so the double click that follows hits a cell that is already
    // selected.
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(browser->selectionIndexes(), QList<int>{2});
    QTest::mouseDClick(browser->viewport(), Qt::LeftButton, {}, cell.center());
    // Polled with QTRY_COMPARE, because the URL need not arrive within the double-click event
    // itself.
    QTRY_COMPARE(m_urls.urls.size(), 1);
    QCOMPARE(m_urls.urls.first(), QUrl::fromLocalFile(*window->itemAtIndex(2)->itemPath()));
}

// The archive's PDFs are split into one whose attachment folder exists and one whose does not; if
// several qualify, the last of each kind is used.
void SearchWindowTest::contextMenuItems()
{
    const QStringList pdfs = testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*.pdf")});
    QString withAttachments, without;
    for (const QString &pdf : pdfs) {
        if (QFileInfo(SearchItem::attachmentFolderOf(pdf)).isDir())
            withAttachments = pdf;
        else
            without = pdf;
    }
    QVERIFY(!withAttachments.isEmpty() && !without.isEmpty());
    auto window = openWindow(m_archive);
    // Builds a standalone result from a path's metadata, so menus can be asked for files that are
    // not in the listing.
    auto itemOf = [](const QString &path) {
        auto item = std::make_shared<SearchItem>();
        item->setMDItem(std::make_shared<const platform::MetadataItem>(*platform::MetadataItem::create(path)), std::nullopt);
        return item;
    };
    auto titles = [&](const QString &path) {
        // The caller owns the menu menuForItem returns, and the unique_ptr deletes it once its
        // titles are read.
        std::unique_ptr<QMenu> menu(window->menuForItem(itemOf(path)));
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->text());
        return texts;
    };
    // Only a PDF with an existing attachment folder gets the third entry.
    QCOMPARE(titles(withAttachments), (QStringList{QStringLiteral("Open"), QStringLiteral("Show in Folder"), QStringLiteral("Show Attachments")}));
    QCOMPARE(titles(without), (QStringList{QStringLiteral("Open"), QStringLiteral("Show in Folder")}));
    // The translation keeps the English key.
    QCOMPARE(QCoreApplication::translate("SearchWindow", "Reveal in Finder"), QStringLiteral("Show in Folder"));
    // A vanished file: an empty menu.
    const QString gone = m_dir.filePath(QStringLiteral("gone.pdf"));
    QVERIFY(searchtest::writeFile(gone, "x"));
    // The item is built while the file still exists; the file is then deleted, and the menu made
    // afterwards is empty.
    auto item = itemOf(gone);
    QVERIFY(QFile::remove(gone));
    std::unique_ptr<QMenu> empty(window->menuForItem(item));
    QVERIFY(empty->actions().isEmpty());
}

// Menu entry 0 opens the file through the URL handler; entry 2 searches the PDF's attachment
// folder, clearing the subject field.
void SearchWindowTest::contextMenuActions()
{
    const QStringList pdfs = testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*.pdf")});
    QString pdf;
    // Takes a PDF whose attachment folder exists, so the menu has its third entry.
    for (const QString &candidate : pdfs)
        if (QFileInfo(SearchItem::attachmentFolderOf(candidate)).isDir())
            pdf = candidate;
    QVERIFY(!pdf.isEmpty());
    const QString folder = QFileInfo(pdf).absolutePath();
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    int row = -1;
    for (int i = 0; i < window->numberOfItemsInImageBrowser(); ++i)
        if (window->itemAtIndex(i)->itemPath() == pdf)
            row = i;
    QVERIFY(row >= 0);
    std::unique_ptr<QMenu> menu(window->menuForItem(window->itemAtIndex(row)));
    // Entry 0 hands the file's URL to QDesktopServices, so it shows up in m_urls.
    menu->actions().at(0)->trigger();
    QCOMPARE(m_urls.urls, QList<QUrl>{QUrl::fromLocalFile(pdf)});

    window->subjectSearch()->setText(QStringLiteral("figures"));
    menu->actions().at(2)->trigger();
    QCOMPARE(window->pathConstraint(), std::optional<QString>(SearchItem::attachmentFolderOf(pdf)));
    QCOMPARE(window->subjectSearch()->text(), QString());
    QVERIFY(window->restartPending());
    // Restart 2 searches the attachment folder, which lists at least one item.
    QVERIFY(waitForRestart(*window, 2));
    QVERIFY(window->numberOfItemsInImageBrowser() >= 1);
}

// A second connection to the private bus takes the well-known file manager name and object path,
// so the window's reveal request reaches the fake on that connection.
void SearchWindowTest::revealAsksTheFileManager()
{
    QDBusConnection service = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("service"));
    QVERIFY(service.isConnected());
    FakeFileManager fake;
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake, QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    // The space in "reveal one" checks that the URI sent over D-Bus is percent-encoded.
    const QString file = makeFolder(QStringLiteral("reveal one"), 1) + QStringLiteral("/file00000.txt");
    auto window = openWindow(QFileInfo(file).absolutePath());
    QVERIFY(waitForRestart(*window));
    // The spy watches the shared FileManager that every window gets through openWindow.
    QSignalSpy revealed(m_fileManager.get(), &platform::FileManager::revealed);
    std::unique_ptr<QMenu> menu(window->menuForItem(window->itemAtIndex(0)));
    // Entry 1 is "Show in Folder".
    menu->actions().at(1)->trigger();
    QTRY_COMPARE(revealed.size(), 1);
    // The revealed signal arrives with true as its second argument.
    QCOMPARE(revealed.first().at(1).toBool(), true);
    QCOMPARE(fake.shown, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    QVERIFY(fake.shown.first().contains(QLatin1String("reveal%20one")));
    // The reveal goes only over D-Bus; the URL handler receives nothing.
    QVERIFY(m_urls.urls.isEmpty());
    // The name and the object are removed before fake leaves scope, so the service connection
    // holds no link to it afterwards.
    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

// Space opens and closes the preview panel, which follows the selection; a PDF is shown as pages
// drawn by a helper process, and showing another file switches the kind at once.
void SearchWindowTest::spaceBarTogglesThePreview()
{
    const QString folder = makeFolder(QStringLiteral("preview"), 0);
    QVERIFY(searchtest::writeFile(folder + QStringLiteral("/notes.txt"), "the minutes of Tuesday"));
    // A 300x200 solid green PNG provides an image result next to the text file.
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QVERIFY(picture.save(folder + QStringLiteral("/photo.png")));
    auto window = openWindow(folder);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(waitForRestart(*window));
    // The two results may come in either order, so the .txt row is found by its suffix; it is 0 or
    // 1.
    int text = window->itemAtIndex(0)->itemPath()->endsWith(QLatin1String(".txt")) ? 0 : 1;
    window->imageBrowser()->setSelectionIndexes({text}, false);
    // The image browser needs focus so the Space key event reaches it.
    window->imageBrowser()->setFocus();
    QTest::keyClick(window->imageBrowser(), Qt::Key_Space);
    QVERIFY(window->quickLookPanel()->isVisible());
    QCOMPARE(window->quickLookPanel()->shownKind(), QStringLiteral("text"));
    QCOMPARE(window->quickLookPanel()->shownPath(), folder + QStringLiteral("/notes.txt"));
    // The panel follows the selection.
    window->imageBrowser()->setSelectionIndexes({1 - text}, false);
    QCOMPARE(window->quickLookPanel()->shownKind(), QStringLiteral("image"));
    QCOMPARE(window->quickLookPanel()->shownPath(), folder + QStringLiteral("/photo.png"));
    QTest::keyClick(window->imageBrowser(), Qt::Key_Space);
    QVERIFY(!window->quickLookPanel()->isVisible());

    // The pages of a PDF, drawn by the helper process.
    const QString pdf = testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*Quarterly figures.pdf")}).value(0);
    QVERIFY(!pdf.isEmpty());
    QuickLookPanel *panel = window->quickLookPanel();
    // showFile is called on the panel directly, with a PDF that is not among this window's
    // results.
    panel->showFile(pdf);
    QCOMPARE(panel->shownKind(), QStringLiteral("pages"));
    // Every page the renderer wrote (how the message breaks into pages is the renderer's own).
    const int pages = int(testsupport::inspectPdf(pdf).pageSizes.size());
    QVERIFY(pages >= 2);
    // Pages arrive from the helper process, so the test polls for up to 20 s until the panel shows
    // as many pages as the PDF contains.
    QTRY_COMPARE_WITH_TIMEOUT(panel->shownPages(), pages, 20000);
    // A file shown next stops the pages of the one before.
    panel->showFile(folder + QStringLiteral("/notes.txt"));
    QCOMPARE(panel->shownKind(), QStringLiteral("text"));
}

// Checks the names of the known controls, then requires a name on every button, line edit, combo
// box and slider in the window, apart from the skipped kinds.
void SearchWindowTest::everyControlHasAnAccessibleName()
{
    const QString folder = makeFolder(QStringLiteral("names"), 2);
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    QCOMPARE(window->subjectSearch()->accessibleName(), QStringLiteral("Subject"));
    QCOMPARE(window->emailAddressSearch()->accessibleName(), QStringLiteral("E-mail address"));
    QCOMPARE(window->everywhereSearch()->accessibleName(), QStringLiteral("Everywhere"));
    QCOMPARE(window->whereToSearch()->accessibleName(), QStringLiteral("Search in folder"));
    QCOMPARE(window->whereWeAreSearching()->accessibleName(), QStringLiteral("Path"));
    QCOMPARE(window->backButton()->accessibleName(), QStringLiteral("Back"));
    QCOMPARE(window->zoomSlider()->accessibleName(), QStringLiteral("Thumbnail size"));
    QCOMPARE(window->imageBrowser()->accessibleName(), QStringLiteral("Results"));
    QCOMPARE(window->fileCount()->accessibleName(), QStringLiteral("2 files (done)"));
    for (QWidget *child : window->findChildren<QWidget *>()) {
        // Only these widget kinds must be named; labels and containers are not checked here.
        if (qobject_cast<QAbstractButton *>(child) || qobject_cast<QLineEdit *>(child) || qobject_cast<QComboBox *>(child) || qobject_cast<QAbstractSlider *>(child)) {
            // Skips widgets inside a combo box and widgets whose parent sits inside a scroll area,
            // such as a scroll area's scroll bars; qobject_cast gives null for a missing
            // grandparent, so the test needs no extra check.
            if (child->parentWidget() && (qobject_cast<QComboBox *>(child->parentWidget()) || qobject_cast<QAbstractScrollArea *>(child->parentWidget()->parentWidget())))
                continue; // parts of a control that carries the name itself
            if (qobject_cast<QLineEdit *>(child) && qobject_cast<QComboBox *>(child->parentWidget()))
                continue;
            // Qt gives its own internal widgets object names beginning with "qt_".
            if (child->objectName().startsWith(QLatin1String("qt_")))
                continue;
            // The class name is printed as the failure message, to identify the unnamed widget.
            QVERIFY2(!child->accessibleName().isEmpty(), child->metaObject()->className());
        }
    }
    // A result reads out its title.
    const QModelIndex first = window->imageBrowser()->model()->index(0, 0);
    // A result cell's accessible text is the item's full title.
    QCOMPARE(first.data(Qt::AccessibleTextRole).toString(), window->itemAtIndex(0)->fullTitle());
}

// Reloading the listing keeps the result objects of files that are still there; only a restart
// gives all-new objects.
void SearchWindowTest::liveListingKeepsItems()
{
    const QString folder = makeFolder(QStringLiteral("keep"), 3);
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    const QList<SearchItemPtr> before = window->currentResults();
    const QString uid = before.first()->imageUID();
    QVERIFY(searchtest::writeFile(folder + QStringLiteral("/added.txt"), "x"));
    // Adding one file and deleting the last result turns {a, b, c} into {a, b, added}: still 3
    // rows, 2 of them the same objects as before.
    QVERIFY(QFile::remove(*before.last()->itemPath()));
    window->reloadTheBrowserData();
    QCOMPARE(window->numberOfItemsInImageBrowser(), 3);
    int kept = 0;
    for (const SearchItemPtr &item : window->currentResults())
        kept += before.contains(item) ? 1 : 0;
    QCOMPARE(kept, 2);
    QVERIFY(window->currentResults().contains(before.first()));
    // A kept item keeps its image UID across the reload.
    QCOMPARE(before.first()->imageUID(), uid);
    // A restart reuses nothing of the previous search.
    window->restartSearch();
    for (const SearchItemPtr &item : window->currentResults())
        QVERIFY(!before.contains(item));
}

void SearchWindowTest::screenshotOverTheSampleArchive()
{
    // Every PDF of the archive's mail, newest first, with their thumbnails, titles and subtitles.
    QVERIFY(m_settings->setObject(0.3, QStringLiteral("zoomState")));
    auto window = openWindow(m_archive);
    window->resize(1100, 720);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(waitForRestart(*window));
    window->subjectSearch()->setText(QStringLiteral("pdf"));
    window->restartSearch();
    // The PDF search over the archive can take a while, so the wait is up to 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(!window->nowSearching(), 30000);
    QVERIFY(window->numberOfItemsInImageBrowser() >= 3);
    ThumbnailProvider *thumbnails = window->imageBrowser()->thumbnails();
    const int edge = window->imageBrowser()->cellDelegate()->thumbnailEdge();
    // Painting the viewport makes the browser ask for thumbnails at the current edge size.
    window->imageBrowser()->viewport()->repaint();
    // Polls for up to 30 s until every result has a cached thumbnail at the current edge.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        for (const SearchItemPtr &item : window->currentResults())
            if (thumbnails->cachedThumbnail(*item->itemPath(), edge).isNull())
                return false;
        return true;
    }(), 30000);
    // Paints again so the grab shows the thumbnails and not their placeholders.
    window->imageBrowser()->viewport()->repaint();
    // The PDFs' thumbnails are their first pages, drawn by the helper process: white paper.
    for (const SearchItemPtr &item : window->currentResults()) {
        const QImage thumbnail = thumbnails->cachedThumbnail(*item->itemPath(), edge);
        // Reads the pixel in the middle of the second row from the top, which lies on the white
        // page.
        QCOMPARE(thumbnail.pixelColor(thumbnail.width() / 2, 1), QColor(Qt::white));
    }
    const QImage shot = window->grab().toImage();
    QVERIFY(!shot.isNull());
    QString target = qEnvironmentVariable("QUILLMOOR_SCREENSHOT");
    // If QUILLMOOR_SCREENSHOT is unset or empty, the image goes to test-output inside the build
    // folder.
    if (target.isEmpty())
        target = QStringLiteral(QUILLMOOR_BUILD_DIR "/test-output/search-window.png");
    // The target folder is created first, since QImage::save does not create folders.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QVERIFY(shot.save(target));
    qInfo("screenshot written to %s", qPrintable(target));
}

// A subject search for "pdf" returns every PDF under the archive's Mail folder, sorted by
// modification time with the newest first.
void SearchWindowTest::queryResultsNewestFirst()
{
    auto window = openWindow(m_archive);
    QVERIFY(waitForRestart(*window));
    QTest::keyClicks(window->subjectSearch(), QStringLiteral("pdf"));
    // Restart 2 is the typed query; the three keystrokes are debounced into one restart.
    QVERIFY(waitForRestart(*window, 2));
    QVERIFY(window->hasQuery());
    QTRY_VERIFY_WITH_TIMEOUT(!window->nowSearching(), 30000);
    const QStringList pdfs = testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*.pdf")});
    QCOMPARE(window->numberOfItemsInImageBrowser(), pdfs.size());
    QCOMPARE(window->fileCount()->text(), QStringLiteral("%1 files (done)").arg(pdfs.size()));
    QDateTime previous;
    // Each file's time must be no later than the one before it, so equal times are allowed; the
    // failure message names the file out of order.
    for (const SearchItemPtr &item : window->currentResults()) {
        const QDateTime date = QFileInfo(*item->itemPath()).lastModified();
        if (previous.isValid())
            QVERIFY2(date <= previous, qPrintable(*item->itemPath()));
        previous = date;
    }
    QCOMPARE(window->searchStack().entries().last().subjectSearch, QStringLiteral("pdf"));
}

// A file that appears in the searched folder joins the running query's results without a restart,
// goes first as the newest, and leaves the existing result objects in place.
void SearchWindowTest::liveUpdateKeepsItems()
{
    const QString folder = m_dir.filePath(QStringLiteral("live"));
    const QStringList pdfs = testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*Z  *.pdf")});
    QVERIFY(pdfs.size() >= 2);
    QVERIFY(QDir().mkpath(folder));
    // Only the first two matching PDFs are copied into the live folder.
    for (const QString &pdf : pdfs.mid(0, 2))
        QVERIFY(QFile::copy(pdf, folder + QLatin1Char('/') + QFileInfo(pdf).fileName()));
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    window->subjectSearch()->setText(QStringLiteral(".pdf"));
    window->restartSearch();
    QTRY_VERIFY_WITH_TIMEOUT(!window->nowSearching(), 30000);
    QCOMPARE(window->numberOfItemsInImageBrowser(), 2);
    const QList<SearchItemPtr> before = window->currentResults();

    // A newer message arrives: it comes first, and the two results stay the same objects.
    const QString added = folder + QStringLiteral("/2030-01-02 03.04.05Z  Later.pdf");
    QVERIFY(QFile::copy(pdfs.at(0), added));
    QFile file(added);
    // The file is opened ReadWrite because setFileTime works only on an open file.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // A modification time one day ahead makes the copy newer than both earlier results.
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(1), QFileDevice::FileModificationTime));
    file.close();
    // The new file arrives through the live query, with no restart, so the test polls for up to 20
    // s.
    QTRY_COMPARE_WITH_TIMEOUT(window->numberOfItemsInImageBrowser(), 3, 20000);
    QCOMPARE(window->itemAtIndex(0)->itemPath(), std::optional<QString>(added));
    QVERIFY(window->currentResults().contains(before.at(0)));
    QVERIFY(window->currentResults().contains(before.at(1)));
    QCOMPARE(window->fileCount()->text(), QStringLiteral("3 files (done)"));
}

// Clearing the last non-empty field stops the query, even one still marked as working, and the
// search folder's plain listing returns.
void SearchWindowTest::clearingTheFieldsStopsTheQuery()
{
    auto window = openWindow(m_archive);
    QVERIFY(waitForRestart(*window));
    QTest::keyClicks(window->everywhereSearch(), QStringLiteral("Harbour"));
    // Restart 2 starts the query for "Harbour"; restart 1 was the opening listing.
    QVERIFY(waitForRestart(*window, 2));
    QVERIFY(window->hasQuery());
    window->progressQuery(); // still gathering when the fields are cleared
    // Select-all followed by Backspace empties the field in one edit, which gives restart 3.
    window->everywhereSearch()->selectAll();
    QTest::keyClick(window->everywhereSearch(), Qt::Key_Backspace);
    QVERIFY(waitForRestart(*window, 3));
    QVERIFY(!window->hasQuery());
    QVERIFY(!window->nowSearching());
    QCOMPARE(window->fileCount()->text(), QStringLiteral("1 files (done)"));
    // The listing of the search folder: the Mail folder holds V2 alone.
    QCOMPARE(window->numberOfItemsInImageBrowser(), 1);
    QCOMPARE(window->itemAtIndex(0)->itemPath(), std::optional<QString>(m_archive + QStringLiteral("/Mail/V2")));
}

// Closing the window ends the running query and cancels the pending restart together.
void SearchWindowTest::closingTheWindowStopsItsSearch()
{
    auto window = openWindow(m_archive);
    window->show();
    QVERIFY(waitForRestart(*window));
    QTest::keyClicks(window->everywhereSearch(), QStringLiteral("Harbour"));
    QVERIFY(waitForRestart(*window, 2));
    QVERIFY(window->hasQuery());
    // An edit whose restart is still to come when the window closes.
    QTest::keyClicks(window->subjectSearch(), QStringLiteral("x"));
    QVERIFY(window->restartPending());
    // close() returns true, so the window accepted the close.
    QVERIFY(window->close());
    QVERIFY(!window->hasQuery());
    QVERIFY(!window->restartPending());
    QVERIFY(!window->nowSearching());
}

int main(int argc, char **argv)
{
    // Both helpers run before QApplication is created, so the application starts with the private
    // home and the viewer program already in place.
    searchtest::usePrivateHome();
    searchtest::installViewerProgram();
    QApplication app(argc, argv);
    SearchWindowTest test;
    // qExec runs the test slots in the order they are declared and returns the number of failures
    // as the exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "test_search_window.moc"
