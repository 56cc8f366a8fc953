// The search window as its users meet it: text set by assistive technology starts the search,
// "Anywhere" searches what the index holds without indexing the whole disk, the window never
// grows past the screen, the keyboard conventions, and the accessibility tree it reports.
#include "SearchWindowTest.h"

#include "FileManager.h"
#include "ImageBrowserView.h"
#include "PathBar.h"
#include "QuickLookPanel.h"
#include "SearchIndex.h"
#include "SearchWindow.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QComboBox>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace quillmoor;

using searchtest::UrlCatcher;

// Test class for the search window. It is built on searchtest::WindowTest, which supplies m_dir,
// m_settings, m_index, makeWindow, makeIndex, freshSettings and waitForRestart. Each private slot
// is run by QtTest as one test function, with initTestCase once before all of them and init and
// cleanup around each.
class SearchWindowUse : public searchtest::WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void textSetThroughTheAccessibilityInterfaceStartsTheSearch_data();
    void textSetThroughTheAccessibilityInterfaceStartsTheSearch();
    void anywhereSearchesWhatIsIndexedWithoutIndexingTheDisk();
    void theSystemsOwnFoldersAreNeverIndexed();
    void showAttachmentsOnADeepResultFitsTheScreen();
    void closeKeys();
    void ctrlOOpensTheSelection();
    void shiftF10OpensTheContextMenuOfTheSelection();
    void windowsAreFramesNotFillers();
    void resultsReportTheirSelection();
    void theAttachmentsMarkIsSpoken();

private:
    // Passes straight to the base class's makeWindow with no file manager. Each test owns the
    // window it gets, so the window is destroyed when the test returns or when the pointer is
    // reassigned.
    std::unique_ptr<SearchWindow> openWindow(const std::optional<QString> &root) { return makeWindow(root); }
    // Shows the window as the active one, so that its keys answer.
    static bool activate(QWidget &window);

    // Path of the sample archive, made once in initTestCase and shared by every test that searches
    // real mail folders.
    QString m_archive;
    // Receives every file URL that QDesktopServices is asked to open, so tests can check what
    // would have been opened without starting any program.
    UrlCatcher m_urls;
};

// Runs once: the archive and the index are built a single time, and every test function reuses
// them.
void SearchWindowUse::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // From here on, QDesktopServices::openUrl for file URLs calls m_urls' "handle" slot instead of
    // the desktop's program.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "handle");
    m_archive = searchtest::sampleArchive();
    QVERIFY2(!m_archive.isEmpty(), "vantorel made no archive");
    // The index is made after the archive exists, so the archive can be among what it holds.
    QVERIFY(makeIndex());
}

void SearchWindowUse::init()
{
    // Each test starts from new settings, so a value one test stores, such as zoomState, cannot
    // reach the next.
    freshSettings();
    // Cleared so a test counts only the URLs that its own keys opened.
    m_urls.urls.clear();
}

void SearchWindowUse::cleanup()
{
    // Drops the settings object after each test; init makes new ones before the next test.
    m_settings.reset();
}

// Key events reach a window only once it is the active one. Returns false if the window is not
// active before qWaitForWindowActive gives up.
bool SearchWindowUse::activate(QWidget &window)
{
    window.show();
    window.raise();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

// ---- Text from assistive technology ----

void SearchWindowUse::textSetThroughTheAccessibilityInterfaceStartsTheSearch_data()
{
    // One row for each route by which assistive technology can set the field's text; each row must
    // give the same search.
    QTest::addColumn<QString>("how");
    QTest::newRow("insertText") << QStringLiteral("insert");
    QTest::newRow("replaceText") << QStringLiteral("replace");
    QTest::newRow("setText Value") << QStringLiteral("value");
}

void SearchWindowUse::textSetThroughTheAccessibilityInterfaceStartsTheSearch()
{
    QFETCH(QString, how);
    auto window = openWindow(m_archive);
    // The window's first search has to end first, so that the count text read next is the result
    // for the folder alone, before any query.
    QVERIFY(waitForRestart(*window));
    // Baseline count text, with no query; after "pdf" it must differ.
    const QString listing = window->fileCount()->text();

    // What a screen reader or speech input does through AT-SPI (setTextContents, insertText).
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(window->subjectSearch());
    // Both interfaces are needed: the replace row asks the text interface how many characters to
    // replace.
    QVERIFY(field && field->editableTextInterface() && field->textInterface());
    // insertText at 0 and replaceText over the whole field (0 to characterCount) both leave "pdf"
    // when the field starts empty, as does setting the Value text.
    if (how == QLatin1String("insert"))
        field->editableTextInterface()->insertText(0, QStringLiteral("pdf"));
    else if (how == QLatin1String("replace"))
        field->editableTextInterface()->replaceText(0, field->textInterface()->characterCount(), QStringLiteral("pdf"));
    else
        field->setText(QAccessible::Value, QStringLiteral("pdf"));
    QCOMPARE(window->subjectSearch()->text(), QStringLiteral("pdf"));

    // With 2, this waits for a second search, the one started by the new text, not the window's
    // first.
    QVERIFY2(waitForRestart(*window, 2), "the search did not restart");
    QVERIFY(window->hasQuery());
    // Polls for up to 30 seconds until the search is no longer running.
    QTRY_VERIFY_WITH_TIMEOUT(!window->nowSearching(), 30000);
    QVERIFY(window->fileCount()->text() != listing);
    const QStringList pdfs = testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*.pdf")});
    // The expected count comes from the disk: if Mail holds 4 PDFs, the text must read "4 files
    // (done)".
    QCOMPARE(window->fileCount()->text(), QStringLiteral("%1 files (done)").arg(pdfs.size()));
}

// ---- Anywhere ----

void SearchWindowUse::anywhereSearchesWhatIsIndexedWithoutIndexingTheDisk()
{
    auto window = openWindow(m_archive);
    QVERIFY(waitForRestart(*window));
    // Looks up the menu entry whose item data is "/"; findData returns -1 when there is none,
    // which the next check catches.
    const int anywhere = window->whereToSearch()->findData(QStringLiteral("/"));
    QVERIFY(anywhere >= 0);
    QCOMPARE(window->whereToSearch()->itemText(anywhere), QStringLiteral("Anywhere"));
    QVERIFY2(window->whereToSearch()->itemData(anywhere, Qt::ToolTipRole).toString().contains(QStringLiteral("indexed already")),
             "the menu says what Anywhere searches");

    // Picking the entry behaves as a user's choice from the menu and sets the path constraint to
    // "/".
    window->whereToSearchClicked(anywhere);
    QCOMPARE(window->pathConstraint(), std::optional<QString>(QStringLiteral("/")));
    window->subjectSearch()->setText(QStringLiteral("pdf"));
    QVERIFY(waitForRestart(*window, 2));
    QVERIFY(window->hasQuery());
    // Searching Anywhere must not add "/" or anything under /proc or /sys as an index root.
    for (const QString &root : m_index->roots()) {
        QVERIFY2(root != QLatin1String("/"), "the whole disk became an index root");
        QVERIFY2(!root.startsWith(QLatin1String("/proc")) && !root.startsWith(QLatin1String("/sys")), qPrintable(root));
    }
    // The roots checked above must not be empty, or the loop would pass without testing anything.
    QVERIFY(!m_index->roots().isEmpty());
    QVERIFY2(window->fileCount()->toolTip().contains(QStringLiteral("Anywhere")), qPrintable(window->fileCount()->toolTip()));

    // The search ends (it does not stay "working"), with the archive's PDFs among its results.
    QTRY_VERIFY_WITH_TIMEOUT(!window->nowSearching(), 60000);
    const QStringList pdfs = testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*.pdf")});
    QStringList found;
    // itemPath is an optional and is dereferenced here; every result is expected to have a path.
    for (const SearchItemPtr &item : window->currentResults())
        found << *item->itemPath();
    // Every PDF under Mail must be among the results; other results are allowed.
    for (const QString &pdf : pdfs)
        QVERIFY2(found.contains(pdf), qPrintable(pdf));
    QVERIFY(window->fileCount()->text().endsWith(QStringLiteral("files (done)")));
}

void SearchWindowUse::theSystemsOwnFoldersAreNeverIndexed()
{
    auto window = openWindow(m_archive);
    QVERIFY(waitForRestart(*window));
    // Each system folder gets a constraint and a query naming it, and a search is started on it.
    for (const QString &folder : {QStringLiteral("/proc"), QStringLiteral("/sys/kernel"), QStringLiteral("/dev")}) {
        window->setPathConstraint(folder);
        window->subjectSearch()->setText(QStringLiteral("pdf ") + folder);
        // The checks below follow at once with no waiting, so the refusal has to be settled when
        // restartSearch returns.
        window->restartSearch();
        // No query is formed for these folders, the count reads zero and done, and the tooltip
        // says something about it.
        QVERIFY2(!window->hasQuery(), qPrintable(folder));
        QCOMPARE(window->fileCount()->text(), QStringLiteral("0 files (done)"));
        QVERIFY(!window->fileCount()->toolTip().isEmpty());
        // Prefix check: nothing at or under the folder may have become an index root.
        for (const QString &root : m_index->roots())
            QVERIFY2(!root.startsWith(folder), qPrintable(root));
    }
}

// ---- The screen ----

void SearchWindowUse::showAttachmentsOnADeepResultFitsTheScreen()
{
    // A result deep in the mail folders, with its attachment folder, as Mail's IMAP folders make
    // them.
    QString pdf;
    // Keeps the last PDF whose attachment folder exists on disk; the name of the folder comes from
    // SearchItem::attachmentFolderOf.
    for (const QString &candidate : testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*.pdf")}))
        if (QFileInfo(SearchItem::attachmentFolderOf(candidate)).isDir())
            pdf = candidate;
    QVERIFY2(!pdf.isEmpty(), "the sample archive has a message with attachments");
    // A long, deep path of mailbox folders inside the test directory, to give the path bar more
    // folders than it can show.
    const QString deep = m_dir.filePath(QStringLiteral(
        "WQ2/Mail/V2/IMAP-someone.with.a.long.address@example-mail-provider.com/[Gmail].mbox/"
        "All Mail (kept since 2009 and never cleaned up).mbox/Projects and Correspondence.mbox/"
        "Harbour Renovation, Second Phase, Tenders and Permits.mbox/2018/1"));
    const QString copy = deep + QLatin1Char('/') + QFileInfo(pdf).fileName();
    const QString attachments = SearchItem::attachmentFolderOf(copy);
    // The copy is made only when it is not already there; QFile::copy does not overwrite an
    // existing file.
    if (!QFileInfo::exists(copy)) {
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QFile::copy(pdf, copy));
        // The attachment folder is copied beside the copied PDF so that Show Attachments has a
        // folder to open.
        QVERIFY(searchtest::copyTree(SearchItem::attachmentFolderOf(pdf), attachments));
    }

    // Stored before the window opens, so that the window reads it as it is built.
    QVERIFY(m_settings->setObject(0.3, QStringLiteral("zoomState")));
    auto window = openWindow(deep);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(waitForRestart(*window));
    // The available geometry leaves out the space taken by panels and docks; the frame must fit
    // inside it.
    const QRect area = window->screen()->availableGeometry();
    // Runs pending events so that layout changes apply, then asks for two things: the frame inside
    // the area, and a minimum size hint no larger than the area, so the window cannot be forced
    // past the screen.
    auto fits = [&] {
        QCoreApplication::processEvents();
        return area.contains(window->frameGeometry()) && window->minimumSizeHint().width() <= area.width()
            && window->minimumSizeHint().height() <= area.height();
    };
    QVERIFY2(fits(), qPrintable(QStringLiteral("opened at %1x%2 on %3x%4").arg(window->width()).arg(window->height()).arg(area.width()).arg(area.height())));
    // Kept so it can be checked later that showing attachments does not make the window wider.
    const int openedWidth = window->width();

    // The deep result selected: the path bar shows its folder.
    int row = -1;
    // Finds the copied PDF among the results; the row stays -1 if it is missing.
    for (int i = 0; i < window->numberOfItemsInImageBrowser(); ++i)
        if (window->itemAtIndex(i)->itemPath() == copy)
            row = i;
    QVERIFY(row >= 0);
    window->imageBrowser()->setSelectionIndexes({row}, false);
    QCOMPARE(window->whereWeAreSearching()->path(), deep);
    QVERIFY(fits());

    // Show Attachments: the search folder is the attachment folder, deeper still.
    window->showAttachments(attachments);
    // Show Attachments starts a new search, which is the second one this window runs.
    QVERIFY(waitForRestart(*window, 2));
    QCOMPARE(window->whereWeAreSearching()->path(), attachments);
    QVERIFY(window->numberOfItemsInImageBrowser() > 0);
    QVERIFY2(fits(), qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(window->width()).arg(window->height()).arg(area.width()).arg(area.height())));
    // The window must stay within the width it opened with, even though the path is now deeper.
    QVERIFY2(window->width() <= openedWidth, "the window widened itself");
    // The path bar gives up the folders nearest the root, never the one shown.
    QCOMPARE(window->whereWeAreSearching()->shownFolders().value(window->whereWeAreSearching()->shownFolders().size() - 1), attachments);
    // Fewer folders are shown than the path holds, so some must have been dropped to fit.
    QVERIFY(window->whereWeAreSearching()->shownFolders().size() < window->whereWeAreSearching()->folders().size());
    QVERIFY(window->whereWeAreSearching()->width() <= window->width());

    // A picture of the whole screen, for the eyes (scripts/search-window-screenshot.sh).
    const QString target = qEnvironmentVariable("QUILLMOOR_ATTACHMENTS_SCREENSHOT");
    // Only when the environment variable names a file; otherwise no screenshot is taken.
    if (!target.isEmpty()) {
        QTest::qWait(1500); // the thumbnails of the attachments are drawn meanwhile
        // Grabs the whole screen; when that yields nothing, falls back to drawing the window
        // alone.
        QPixmap shot = window->screen()->grabWindow(0);
        if (shot.isNull())
            shot = window->grab();
        QDir().mkpath(QFileInfo(target).absolutePath());
        QVERIFY(shot.save(target));
        qInfo("screenshot written to %s (%dx%d screen, window %dx%d)", qPrintable(target), area.width(), area.height(),
              window->frameGeometry().width(), window->frameGeometry().height());
    }
}

// ---- Keys ----

void SearchWindowUse::closeKeys()
{
    // Ctrl+W closes.
    auto window = openWindow(m_archive);
    // Ctrl+W only reaches the window once it is active.
    QVERIFY(activate(*window));
    QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!window->isVisible());

    // Escape in a field with text empties it first, then closes.
    window = openWindow(m_archive);
    QVERIFY(activate(*window));
    window->everywhereSearch()->setFocus();
    QTest::keyClicks(window->everywhereSearch(), QStringLiteral("Harbour"));
    QTest::keyClick(window->everywhereSearch(), Qt::Key_Escape);
    // The first Escape only empties the field and leaves the window open.
    QCOMPARE(window->everywhereSearch()->text(), QString());
    QVERIFY(window->isVisible());
    QTest::keyClick(window->everywhereSearch(), Qt::Key_Escape);
    QTRY_VERIFY(!window->isVisible());

    // Escape on the results closes at once.
    window = openWindow(m_archive);
    QVERIFY(activate(*window));
    window->subjectSearch()->setText(QStringLiteral("kept"));
    window->imageBrowser()->setFocus();
    // With focus on the results, a single Escape closes the window even though the subject field
    // holds text.
    QTest::keyClick(window->imageBrowser(), Qt::Key_Escape);
    QTRY_VERIFY(!window->isVisible());
}

void SearchWindowUse::ctrlOOpensTheSelection()
{
    const QString folder = m_dir.filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkpath(folder));
    // Three results with known names, so the counts and rows below are fixed.
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(searchtest::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x"));
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    QVERIFY(activate(*window));
    QCOMPARE(window->numberOfItemsInImageBrowser(), 3);
    window->imageBrowser()->setFocus();
    QTest::keyClick(window->imageBrowser(), Qt::Key_O, Qt::ControlModifier);
    // Ctrl+O with no selection must open nothing.
    QVERIFY2(m_urls.urls.isEmpty(), "nothing selected, nothing opened");
    window->imageBrowser()->setSelectionIndexes({0, 2}, false);
    QTest::keyClick(window->imageBrowser(), Qt::Key_O, Qt::ControlModifier);
    // Rows 0 and 2 give two URLs in row order, each caught by m_urls rather than opened.
    QCOMPARE(m_urls.urls.size(), 2);
    QCOMPARE(m_urls.urls.at(0).toLocalFile(), *window->itemAtIndex(0)->itemPath());
    QCOMPARE(m_urls.urls.at(1).toLocalFile(), *window->itemAtIndex(2)->itemPath());
}

void SearchWindowUse::shiftF10OpensTheContextMenuOfTheSelection()
{
    // value(0) gives an empty string when no PDF exists, which the next check catches.
    const QString pdf = testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*.pdf")}).value(0);
    QVERIFY(!pdf.isEmpty());
    auto window = openWindow(QFileInfo(pdf).absolutePath());
    QVERIFY(waitForRestart(*window));
    QVERIFY(activate(*window));
    int row = -1;
    for (int i = 0; i < window->numberOfItemsInImageBrowser(); ++i)
        if (window->itemAtIndex(i)->itemPath() == pdf)
            row = i;
    QVERIFY(row >= 0);
    window->imageBrowser()->setFocus();
    // NoUpdate moves the current index to the PDF without changing the selection; the selection is
    // set on the next line.
    window->imageBrowser()->selectionModel()->setCurrentIndex(window->imageBrowser()->model()->index(row, 0), QItemSelectionModel::NoUpdate);
    window->imageBrowser()->setSelectionIndexes({row}, false);
    QTest::keyClick(window->imageBrowser(), Qt::Key_F10, Qt::ShiftModifier);
    // The context menu is a popup, and QTRY waits until it is the active one.
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QStringList titles;
    for (QAction *action : menu->actions())
        titles << action->text();
    // The menu must begin with "Open" and hold at least one more entry.
    QCOMPARE(titles.value(0), QStringLiteral("Open"));
    QVERIFY(titles.size() >= 2);
    // Closed so the popup does not remain open into later tests.
    menu->close();
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

// ---- Accessibility tree ----

void SearchWindowUse::windowsAreFramesNotFillers()
{
    auto window = openWindow(m_archive);
    // Both the search window and the Quick Look panel must be reported as windows, not as unnamed
    // fillers.
    QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(window.get());
    QVERIFY(frame);
    QCOMPARE(frame->role(), QAccessible::Window);
    QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("Search"));
    QAccessibleInterface *preview = QAccessible::queryAccessibleInterface(window->quickLookPanel());
    QVERIFY(preview);
    QCOMPARE(preview->role(), QAccessible::Window);
    QVERIFY(!preview->text(QAccessible::Name).isEmpty());
}

void SearchWindowUse::resultsReportTheirSelection()
{
    const QString folder = m_dir.filePath(QStringLiteral("selection"));
    QVERIFY(QDir().mkpath(folder));
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        QVERIFY(searchtest::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x"));
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->numberOfItemsInImageBrowser(), 4);

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(window->imageBrowser());
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 4);
    // The table interface is how a list reports and changes selection; without it the rest cannot
    // run.
    QAccessibleTableInterface *table = list->tableInterface();
    QVERIFY(table);

    // The user selects results: the list tells which, and each cell says it is selected.
    window->imageBrowser()->setSelectionIndexes({0, 2}, false);
    QCOMPARE(table->selectedRowCount(), 2);
    QCOMPARE(table->selectedRows(), (QList<int>{0, 2}));
    for (int i = 0; i < 4; ++i) {
        QVERIFY(list->child(i)->state().selectable);
        // Every cell can be selected, and only cells 0 and 2 say that they are.
        QCOMPARE(bool(list->child(i)->state().selected), i == 0 || i == 2);
    }

    // Assistive technology selects through the interface: the window follows.
    QVERIFY(table->selectRow(3));
    QCOMPARE(window->imageBrowser()->selectionIndexes(), (QList<int>{0, 2, 3}));
    // Unselecting row 0 leaves {2, 3}, and selectedPaths follows the same rows.
    QVERIFY(table->unselectRow(0));
    QCOMPARE(window->imageBrowser()->selectionIndexes(), (QList<int>{2, 3}));
    QCOMPARE(window->selectedPaths(), (QStringList{*window->itemAtIndex(2)->itemPath(), *window->itemAtIndex(3)->itemPath()}));
}

void SearchWindowUse::theAttachmentsMarkIsSpoken()
{
    const QString folder = m_dir.filePath(QStringLiteral("mark"));
    // The folder is named after the PDF's stem followed by " (attachments)", which makes the PDF a
    // result with attachments.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/2020-01-02 03.04.05Z  Hi (attachments)")));
    QVERIFY(searchtest::writeFile(folder + QStringLiteral("/2020-01-02 03.04.05Z  Hi.pdf"), "x"));
    auto window = openWindow(folder);
    QVERIFY(waitForRestart(*window));
    int row = -1;
    // The attachment folder may be a result as well, so the row is found by the ".pdf" ending.
    for (int i = 0; i < window->numberOfItemsInImageBrowser(); ++i)
        if (window->itemAtIndex(i)->itemPath()->endsWith(QLatin1String(".pdf")))
            row = i;
    QVERIFY(row >= 0);
    // The drawn subtitle keeps the mark, while the spoken description below must use words
    // instead.
    QVERIFY2(window->itemAtIndex(row)->fullSubtitle().endsWith(SearchItem::kAttachmentsMark), "the cell still draws the mark");
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(window->imageBrowser());
    // The description that assistive technology reads for the cell.
    const QString spoken = list->child(row)->text(QAccessible::Description);
    QVERIFY2(spoken.contains(QStringLiteral("has attachments")), qPrintable(spoken));
    // The mark's character itself must not be in the spoken text.
    QVERIFY2(!spoken.contains(QChar(0x2AE7)), qPrintable(spoken));
}

int main(int argc, char **argv)
{
    // Both helpers run before the QApplication is created.
    searchtest::usePrivateHome();
    searchtest::installViewerProgram();
    QApplication app(argc, argv);
    SearchWindowUse test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_search_window_use.moc"
