// The search window as its users meet it: text set by assistive technology starts the search,
// "Anywhere" searches what the index holds without indexing the whole disk, the window never
// grows past the screen, the keyboard conventions, and the accessibility tree it reports.
#include "SearchTestSupport.h"

#include "FileManager.h"
#include "ImageBrowserView.h"
#include "SearchIndex.h"
#include "SearchWindow.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace quillmoor;

// Drives a real SearchWindow over the sample archive; the search index lives for the whole
// program, while each test gets a fresh settings file.
class SearchWindowUse : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void textSetThroughTheAccessibilityInterfaceStartsTheSearch_data();
    void textSetThroughTheAccessibilityInterfaceStartsTheSearch();

private:
    std::unique_ptr<SearchWindow> openWindow(const std::optional<QString> &root);
    static bool waitForRestart(SearchWindow &window, int count = 1);

    QTemporaryDir m_dir;
    QString m_archive;
    std::unique_ptr<platform::UserDefaults> m_settings;
    std::unique_ptr<platform::SearchIndex> m_index;
};

// Runs once: the archive is rendered (or taken from sampleArchive's cache) before any test, so a
// vantorel failure stops every test here rather than in each one.
void SearchWindowUse::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_archive = searchtest::sampleArchive();
    QVERIFY2(!m_archive.isEmpty(), "vantorel made no archive");
    m_index = std::make_unique<platform::SearchIndex>(m_dir.filePath(QStringLiteral("index.sqlite")));
}

// The static counter gives each test its own settings file (settings-1.plist, settings-2.plist,
// ...), so nothing one test saves is seen by the next.
void SearchWindowUse::init()
{
    static int n = 0;
    m_settings = std::make_unique<platform::UserDefaults>(m_dir.filePath(QStringLiteral("settings-%1.plist").arg(++n)));
}

// Windows are locals of the test functions and are gone by now, so no window still holds the
// settings pointer freed here.
void SearchWindowUse::cleanup()
{
    m_settings.reset();
}

// The services hold borrowed pointers, so the returned window must not outlive m_settings or
// m_index.
std::unique_ptr<SearchWindow> SearchWindowUse::openWindow(const std::optional<QString> &root)
{
    SearchWindowServices services;
    services.settings = m_settings.get();
    services.index = m_index.get();
    return std::make_unique<SearchWindow>(root, services);
}

// True once the window has restarted its search at least count times within 5 seconds: 1 is the
// listing made on opening, 2 the first restart after that.
bool SearchWindowUse::waitForRestart(SearchWindow &window, int count)
{
    return QTest::qWaitFor([&] { return window.restartCount() >= count; }, 5000);
}

// ---- Text from assistive technology ----

void SearchWindowUse::textSetThroughTheAccessibilityInterfaceStartsTheSearch_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("insertText") << QStringLiteral("insert");
    QTest::newRow("replaceText") << QStringLiteral("replace");
    QTest::newRow("setText Value") << QStringLiteral("value");
}

void SearchWindowUse::textSetThroughTheAccessibilityInterfaceStartsTheSearch()
{
    QFETCH(QString, how);
    auto window = openWindow(m_archive);
    QVERIFY(waitForRestart(*window));
    // The unfiltered listing's count, kept to show below that the query changed it.
    const QString listing = window->fileCount()->text();

    // What a screen reader or speech input does through AT-SPI (setTextContents, insertText).
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(window->subjectSearch());
    // Checked first, since each branch below dereferences one of these interfaces.
    QVERIFY(field && field->editableTextInterface() && field->textInterface());
    if (how == QLatin1String("insert"))
        field->editableTextInterface()->insertText(0, QStringLiteral("pdf"));
    else if (how == QLatin1String("replace"))
        field->editableTextInterface()->replaceText(0, field->textInterface()->characterCount(), QStringLiteral("pdf"));
    else
        field->setText(QAccessible::Value, QStringLiteral("pdf"));
    QCOMPARE(window->subjectSearch()->text(), QStringLiteral("pdf"));

    // The second restart is the one the assistive text triggered.
    QVERIFY2(waitForRestart(*window, 2), "the search did not restart");
    QVERIFY(window->hasQuery());
    QTRY_VERIFY_WITH_TIMEOUT(!window->nowSearching(), 30000);
    QVERIFY(window->fileCount()->text() != listing);
    const QStringList pdfs = testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*.pdf")});
    // Every archived PDF matches "pdf": with 7 PDFs under Mail the label must read "7 files
    // (done)".
    QCOMPARE(window->fileCount()->text(), QStringLiteral("%1 files (done)").arg(pdfs.size()));
}

int main(int argc, char **argv)
{
    // Must precede QApplication, which reads HOME, the XDG folders and QT_QPA_PLATFORM when it
    // starts.
    searchtest::usePrivateHome();
    QApplication app(argc, argv);
    SearchWindowUse test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_search_window_use.moc"
