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
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include <algorithm>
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

// The path of an object on the accessibility bus, as Qt's bridge names it.
QString busPath(QAccessibleInterface *object)
{
    return QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(object));
}

// The paths of a list's children, in order.
QStringList childPaths(QWidget *list)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
    QStringList paths;
    for (int i = 0; i < iface->childCount(); ++i)
        paths << busPath(iface->child(i));
    return paths;
}

// The children-changed events of one object as the accessibility bus carries them from this
// program to its listeners.
class BusChildrenEvents : public QObject
{
    Q_OBJECT
public:
    struct Event
    {
        QString change; // "add" or "remove"
        int index = -1;
        QString child;  // the child's path
    };

    bool listen(QWidget *object)
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(ask);
        if (!address.isValid())
            return false;
        m_bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("children-listener"));
        const QDBusConnection program{QStringLiteral("a11y")};
        if (!m_bus.isConnected() || !program.isConnected())
            return false;
        m_path = busPath(QAccessible::queryAccessibleInterface(object));
        if (!m_bus.connect(program.baseService(), m_path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("ChildrenChanged"), this,
                           SLOT(heard(QDBusMessage))))
            return false;
        // The bus has the match rule once it answers a later call; what the program sent before
        // that may still reach it, and is left out.
        if (m_bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")))
                .type() != QDBusMessage::ReplyMessage
            || !settle())
            return false;
        events.clear();
        return true;
    }
    ~BusChildrenEvents() override { QDBusConnection::disconnectFromBus(QStringLiteral("children-listener")); }

    QList<Event> events;

    // `before` changed by the events in order, as a listener that keeps the list follows it; an
    // event that does not fit the list as it stands then (an index outside it, a child removed
    // that is not at its index) gives an empty list.
    QStringList applied(QStringList before) const
    {
        for (const Event &e : events) {
            if (e.change == QLatin1String("add") && e.index >= 0 && e.index <= before.size())
                before.insert(e.index, e.child);
            else if (e.change == QLatin1String("remove") && e.index >= 0 && e.index < before.size() && before.at(e.index) == e.child)
                before.removeAt(e.index);
            else
                return {};
        }
        return before;
    }
    int count(const QString &change) const
    {
        return int(std::count_if(events.cbegin(), events.cend(), [&](const Event &e) { return e.change == change; }));
    }

    // Waits until every event the program sent so far has arrived: the bus delivers what one
    // connection sends in order, so a mark sent now arrives after them.
    bool settle()
    {
        QDBusMessage mark = QDBusMessage::createSignal(m_path, QStringLiteral("org.a11y.atspi.Event.Object"),
                                                       QStringLiteral("ChildrenChanged"));
        mark << QStringLiteral("mark") << m_marks << 0 << QVariant::fromValue(QDBusVariant(QString()));
        const int wanted = ++m_marks;
        return QDBusConnection(QStringLiteral("a11y")).send(mark) && QTest::qWaitFor([&] { return m_marksHeard >= wanted; }, 20000);
    }

private slots:
    void heard(const QDBusMessage &message)
    {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.value(0).toString() == QLatin1String("mark")) {
            ++m_marksHeard;
            return;
        }
        Event e;
        e.change = arguments.value(0).toString();
        e.index = arguments.value(1).toInt();
        const QDBusArgument child = arguments.value(3).value<QDBusVariant>().variant().value<QDBusArgument>();
        QString service;
        QDBusObjectPath path;
        child.beginStructure();
        child >> service >> path;
        child.endStructure();
        e.child = path.path();
        events.append(e);
    }

private:
    QDBusConnection m_bus{QString()};
    QString m_path;
    int m_marks = 0;
    int m_marksHeard = 0;
};

} // namespace

class AccessibilityEvents : public searchtest::WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void resultsTellThatTheirChildrenChanged();
    void aGrowingListTellsOfItsNewRowsAlone();
    void selectionChangesAreTold();
    void countLineAndFolderMenuTellOnlyChanges();

private:
    std::unique_ptr<SearchWindow> openWindow(const QString &folder);
    // A window over a new folder `name` holding the files named, once it lists them.
    std::unique_ptr<SearchWindow> openListing(const QString &name, std::initializer_list<const char *> files);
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

std::unique_ptr<SearchWindow> AccessibilityEvents::openListing(const QString &name, std::initializer_list<const char *> files)
{
    const QString folder = m_dir.filePath(name);
    QDir().mkpath(folder);
    for (const char *file : files)
        if (!searchtest::writeFile(folder + QLatin1Char('/') + QLatin1String(file), "x"))
            return nullptr;
    auto window = openWindow(folder);
    if (!window || !waitForRestart(*window) || window->numberOfItemsInImageBrowser() != int(files.size()))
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
    QCOMPARE(window->numberOfItemsInImageBrowser(), 1);
    const QStringList before = childPaths(window->imageBrowser());
    BusChildrenEvents heard;
    QVERIFY(heard.listen(window->imageBrowser()));
    AccessibleEvents events;
    window->cellWasDoubleClicked(0); // enters "sub"
    QVERIFY(waitForRestart(*window, 2));
    QCOMPARE(window->numberOfItemsInImageBrowser(), 2);
    // The result that went is told as a removed child, each new one as an added child at its own
    // index: a listener that follows the events has the list as it is.
    const QStringList after = childPaths(window->imageBrowser());
    QVERIFY(heard.settle());
    QCOMPARE(heard.events.size(), 3);
    QCOMPARE(heard.applied(before), after);
    QCOMPARE(heard.count(QStringLiteral("remove")), 1);
    QCOMPARE(heard.count(QStringLiteral("add")), 2);
    QCOMPARE(events.count(window->imageBrowser(), QAccessible::ObjectReorder), 0);
}

void AccessibilityEvents::aGrowingListTellsOfItsNewRowsAlone()
{
    auto window = openListing(QStringLiteral("growing"), {"a.txt", "b.txt", "c.txt"});
    QVERIFY(window);
    const QString folder = m_dir.filePath(QStringLiteral("growing"));
    const QStringList before = childPaths(window->imageBrowser());
    BusChildrenEvents heard;
    QVERIFY(heard.listen(window->imageBrowser()));
    // Two more files, then a refresh as a live search makes it: only they are told, each once, at
    // the index where it stands; the rows that stay keep their objects.
    for (const char *name : {"d.txt", "e.txt"})
        QVERIFY(searchtest::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x"));
    window->reloadTheBrowserData();
    QCOMPARE(window->numberOfItemsInImageBrowser(), 5);
    const QStringList after = childPaths(window->imageBrowser());
    for (const QString &path : before)
        QVERIFY(after.contains(path));
    QVERIFY(heard.settle());
    QCOMPARE(heard.events.size(), 2);
    QCOMPARE(heard.count(QStringLiteral("add")), 2);
    QCOMPARE(heard.applied(before), after);
    // A refresh that changes nothing tells nothing.
    window->reloadTheBrowserData();
    QCOMPARE(childPaths(window->imageBrowser()), after);
    QVERIFY(heard.settle());
    QCOMPARE(heard.events.size(), 2);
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
    auto window = openListing(QStringLiteral("selection"), {"a.txt", "b.txt", "c.txt"});
    QVERIFY(window);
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
