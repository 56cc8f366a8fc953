// What assistive technology hears from a search window, on a desktop whose accessibility bridge
// is switched on (run under tests/desktop/run-under-atspi.sh): the results tell when they change
// and when their selection changes; refreshes that change nothing tell nothing.
#include "SearchWindowTest.h"

#include "ImageBrowserView.h"
#include "SearchIndex.h"
#include "SearchWindow.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include <tuple>
#include <vector>

using namespace quillmoor;

namespace {

// Records the accessibility events of the application while it lives.
class AccessibleEvents
{
public:
    AccessibleEvents()
    {
        s_events = &m_events;
        m_previous = QAccessible::installUpdateHandler(&AccessibleEvents::record);
        QAccessible::setActive(true);
    }
    ~AccessibleEvents()
    {
        QAccessible::installUpdateHandler(m_previous);
        QAccessible::setActive(false);
        s_events = nullptr;
    }
    // How many events of the type came from the object (and, with child >= 0, that child).
    int count(QObject *object, QAccessible::Event type, int child = -1) const
    {
        int n = 0;
        for (const auto &[o, t, c] : m_events)
            n += (o == object && t == type && (child < 0 || c == child)) ? 1 : 0;
        return n;
    }
    void clear() { m_events.clear(); }

private:
    static void record(QAccessibleEvent *event)
    {
        if (s_events)
            s_events->push_back({event->object(), event->type(), event->child()});
    }
    static inline std::vector<std::tuple<QObject *, QAccessible::Event, int>> *s_events = nullptr;
    std::vector<std::tuple<QObject *, QAccessible::Event, int>> m_events;
    QAccessible::UpdateHandler m_previous = nullptr;
};

} // namespace

class AccessibilityEvents : public searchtest::WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void resultsTellThatTheirChildrenChanged();
    void selectionChangesAreTold();
    void countLineAndFolderMenuTellOnlyChanges();

private:
    std::unique_ptr<SearchWindow> openWindow(const QString &folder);
};

void AccessibilityEvents::initTestCase()
{
    freshSettings();
    QVERIFY(makeIndex());
    // The bridge switches itself on once it reached the accessibility bus.
    QVERIFY2(QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000),
             "accessibility is off: run under tests/desktop/run-under-atspi.sh");
}

std::unique_ptr<SearchWindow> AccessibilityEvents::openWindow(const QString &folder)
{
    auto window = makeWindow(folder);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

void AccessibilityEvents::resultsTellThatTheirChildrenChanged()
{
    const QString folder = m_dir.filePath(QStringLiteral("children"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(searchtest::writeFile(folder + QStringLiteral("/sub/one.txt"), "x"));
    QVERIFY(searchtest::writeFile(folder + QStringLiteral("/sub/two.txt"), "x"));
    auto window = openWindow(folder);
    QVERIFY(window);
    QVERIFY(waitForRestart(*window));
    AccessibleEvents events;
    window->cellWasDoubleClicked(0); // enters "sub"
    QVERIFY(waitForRestart(*window, 2));
    QCOMPARE(window->numberOfItemsInImageBrowser(), 2);
    // Each new result is told as an added child of the results, in the form the platform's
    // bridge passes on to the accessibility bus as it expects it (a reorder it does not).
    for (int row = 0; row < 2; ++row)
        QTRY_VERIFY(events.count(window->imageBrowser(), QAccessible::ObjectCreated, row) > 0);
    QCOMPARE(events.count(window->imageBrowser(), QAccessible::ObjectReorder), 0);
}


void AccessibilityEvents::countLineAndFolderMenuTellOnlyChanges()
{
    const QString folder = m_dir.filePath(QStringLiteral("quiet"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(searchtest::writeFile(folder + QStringLiteral("/one.txt"), "x"));
    auto window = openWindow(folder);
    QVERIFY(window);
    QVERIFY(waitForRestart(*window));
    AccessibleEvents events;
    // Refreshes that change nothing: no name or value changes for a screen reader to read out.
    for (int i = 0; i < 5; ++i) {
        window->updateUI();
        window->reloadTheBrowserData();
    }
    QCOMPARE(events.count(window->fileCount(), QAccessible::NameChanged), 0);
    for (QAccessible::Event type : {QAccessible::NameChanged, QAccessible::ValueChanged, QAccessible::TextUpdated, QAccessible::ObjectReorder})
        QCOMPARE(events.count(window->whereToSearch(), type), 0);
    // A new file: the count line tells its new text once.
    QVERIFY(searchtest::writeFile(folder + QStringLiteral("/two.txt"), "x"));
    window->reloadTheBrowserData();
    QCOMPARE(window->fileCount()->text(), QStringLiteral("3 files (done)"));
    QCOMPARE(events.count(window->fileCount(), QAccessible::NameChanged), 1);
    QAccessibleInterface *count = QAccessible::queryAccessibleInterface(window->fileCount());
    QCOMPARE(count->text(QAccessible::Name), QStringLiteral("3 files (done)"));
}


void AccessibilityEvents::selectionChangesAreTold()
{
    const QString folder = m_dir.filePath(QStringLiteral("selection"));
    QVERIFY(QDir().mkpath(folder));
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(searchtest::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x"));
    auto window = openWindow(folder);
    QVERIFY(window);
    QVERIFY(waitForRestart(*window));
    AccessibleEvents events;
    window->imageBrowser()->setSelectionIndexes({1}, false);
    QCOMPARE(events.count(window->imageBrowser(), QAccessible::SelectionAdd, 1), 1);
    QAccessibleTableInterface *table = QAccessible::queryAccessibleInterface(window->imageBrowser())->tableInterface();
    QVERIFY(table->unselectRow(1));
    QCOMPARE(events.count(window->imageBrowser(), QAccessible::SelectionRemove, 1), 1);
}

int main(int argc, char **argv)
{
    searchtest::usePrivateHome();
    QApplication app(argc, argv);
    AccessibilityEvents test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_accessibility_events.moc"
