// The real quillmoor program driven through the AT-SPI accessibility bus, as a screen reader or
// speech input drives it (run under tests/desktop/run-under-atspi.sh): the search window is a
// frame, text set into its subject field starts the search, its results tell that they changed
// in events that the screen readers' own library (libatspi) accepts, each result once at its own
// index and the results that go as removed, and they tell and take their selection through the
// bus.
#include "ScreenReaderTest.h"
#include "SearchTestSupport.h"

// GLib's headers name a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

#include "UserDefaults.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

// An object on the accessibility bus: the bus name of its program and its path.
struct BusObject
{
    QString service;
    QDBusObjectPath path;
};
Q_DECLARE_METATYPE(BusObject)

QDBusArgument &operator<<(QDBusArgument &argument, const BusObject &object)
{
    argument.beginStructure();
    argument << object.service << object.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, BusObject &object)
{
    argument.beginStructure();
    argument >> object.service >> object.path;
    argument.endStructure();
    return argument;
}

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kProgram = QStringLiteral(QUILLMOOR_BUILD_DIR "/app/quillmoor");

// A client of the accessibility bus, as assistive technology is one.
class AtspiClient
{
public:
    bool connect()
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(ask);
        if (!address.isValid())
            return false;
        m_bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("atspi-client"));
        return m_bus.isConnected();
    }

    QDBusMessage call(const BusObject &object, const QString &interface, const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path.path(), interface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 10000);
    }

    QList<BusObject> children(const BusObject &object)
    {
        const QDBusMessage reply = call(object, kAccessible, QStringLiteral("GetChildren"));
        QList<BusObject> out;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            reply.arguments().constFirst().value<QDBusArgument>() >> out;
        return out;
    }
    QString roleName(const BusObject &object)
    {
        const QDBusMessage reply = call(object, kAccessible, QStringLiteral("GetRoleName"));
        return reply.arguments().value(0).toString();
    }
    QString name(const BusObject &object)
    {
        const QDBusMessage reply = call(object, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {kAccessible, QStringLiteral("Name")});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    }

    // The programs registered with the accessibility registry.
    QList<BusObject> applications()
    {
        return children({QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))});
    }

    // The first object below `from` (depth first, `from` included) that `match` accepts.
    std::optional<BusObject> find(const BusObject &from, const std::function<bool(const QString &role, const QString &name)> &match, int depth = 0)
    {
        if (match(roleName(from), name(from)))
            return from;
        if (depth > 12)
            return std::nullopt;
        for (const BusObject &child : children(from))
            if (const auto found = find(child, match, depth + 1))
                return found;
        return std::nullopt;
    }

private:
    QDBusConnection m_bus{QString()};
};

// The children-changed events of the desktop as the screen readers' own library hands them to
// its listeners: only those it accepted from the bus.
class HeardChildren
{
public:
    struct Event
    {
        QString type;     // "object:children-changed:add" or ":remove"
        BusObject from; // the object whose children changed
        int index = -1;   // the child's index
        AtspiAccessible *child = nullptr; // the child the event names (owned), or none
        QString childPath; // its path on the bus
    };

    bool listen()
    {
        m_listener = atspi_event_listener_new(&HeardChildren::heard, this, nullptr);
        GError *error = nullptr;
        if (!atspi_event_listener_register(m_listener, "object:children-changed", &error)) {
            qWarning("could not listen: %s", error ? error->message : "");
            g_clear_error(&error);
            return false;
        }
        return true;
    }
    ~HeardChildren()
    {
        if (m_listener) {
            atspi_event_listener_deregister(m_listener, "object:children-changed", nullptr);
            g_object_unref(m_listener);
        }
        for (const Event &event : m_events)
            if (event.child)
                g_object_unref(event.child);
    }

    // Whether a child named one of `names` was heard added to `parent`.
    bool addedTo(const BusObject &parent, const QStringList &names)
    {
        g_main_context_iteration(nullptr, false); // whatever the event loop, the library reads its bus
        for (const Event &event : m_events) {
            if (event.type != QLatin1String("object:children-changed:add") || !event.child
                || event.from.service != parent.service || event.from.path != parent.path)
                continue;
            GError *error = nullptr;
            gchar *name = atspi_accessible_get_name(event.child, &error);
            const bool named = name && names.contains(QString::fromUtf8(name));
            g_free(name);
            g_clear_error(&error);
            if (named)
                return true;
        }
        return false;
    }

    // The children of `parent` as a listener that follows its events from its start knows them
    // (their paths, in order); *fits is false when an event did not fit the children as they
    // stood then: an index outside them, a child removed that was not at its index.
    QStringList followed(const BusObject &parent, bool *fits)
    {
        g_main_context_iteration(nullptr, false);
        QStringList children;
        *fits = true;
        for (const Event &event : m_events) {
            if (event.from.service != parent.service || event.from.path != parent.path)
                continue;
            if (event.type == QLatin1String("object:children-changed:add") && event.index >= 0 && event.index <= children.size())
                children.insert(event.index, event.childPath);
            else if (event.type == QLatin1String("object:children-changed:remove") && event.index >= 0
                     && event.index < children.size() && children.at(event.index) == event.childPath)
                children.removeAt(event.index);
            else
                *fits = false;
        }
        return children;
    }
    // The paths of the children that `parent` was told to have gained, one for each event.
    QStringList added(const BusObject &parent) const { return named(parent, QStringLiteral("object:children-changed:add")); }
    QStringList removed(const BusObject &parent) const { return named(parent, QStringLiteral("object:children-changed:remove")); }

private:
    QStringList named(const BusObject &parent, const QString &type) const
    {
        QStringList paths;
        for (const Event &event : m_events)
            if (event.type == type && event.from.service == parent.service && event.from.path == parent.path)
                paths << event.childPath;
        return paths;
    }

    static void heard(AtspiEvent *event, void *self)
    {
        Event e;
        e.type = QString::fromUtf8(event->type);
        e.index = event->detail1;
        if (event->source) {
            const auto *object = reinterpret_cast<const ::AtspiObject *>(event->source);
            e.from = {QString::fromUtf8(object->app ? object->app->bus_name : ""), QDBusObjectPath(QString::fromUtf8(object->path))};
        }
        if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) {
            e.child = static_cast<AtspiAccessible *>(g_value_dup_object(&event->any_data));
            if (e.child)
                e.childPath = QString::fromUtf8(reinterpret_cast<const ::AtspiObject *>(e.child)->path);
        }
        static_cast<HeardChildren *>(self)->m_events.push_back(e);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    AtspiEventListener *m_listener = nullptr;
    std::vector<Event> m_events;
};

std::function<bool(const QString &, const QString &)> is(const QString &role, const QString &name)
{
    return [role, name](const QString &r, const QString &n) { return r == role && n == name; };
}

} // namespace

class AtspiQuillmoor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void theSearchWindowIsDrivenThroughTheAccessibilityBus();

private:
    QString m_archive;
    QProcess m_quillmoor;
    AtspiClient m_client;
    std::unique_ptr<HeardChildren> m_heard;
};

void AtspiQuillmoor::initTestCase()
{
    qDBusRegisterMetaType<BusObject>();
    qDBusRegisterMetaType<QList<BusObject>>();
    QVERIFY(QFileInfo::exists(kProgram));
    m_archive = searchtest::sampleArchive();
    QVERIFY2(!m_archive.isEmpty(), "vantorel made no archive");
    QVERIFY2(m_client.connect(), "no accessibility bus: run under tests/desktop/run-under-atspi.sh");
    // A screen reader's listener is there before the program starts, so the program knows of it.
    QCOMPARE(atspi_init(), 0);
    m_heard = std::make_unique<HeardChildren>();
    QVERIFY(m_heard->listen());

    // Quillmoor with the archive as its destination and nothing to archive at start.
    platform::UserDefaults settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.brindlewick.quillmoorpro.plist"));
    QVERIFY(settings.setObject(QFileInfo(m_archive).absolutePath(), QStringLiteral("destination")));
    QVERIFY(settings.setObject(QStringList(), QStringLiteral("foldersToScan")));
    QVERIFY(screenreader::startAccessible(m_quillmoor, kProgram));
}

void AtspiQuillmoor::cleanupTestCase()
{
    if (m_quillmoor.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_quillmoor.processId()), SIGTERM);
        QVERIFY(m_quillmoor.waitForFinished(30000));
        QCOMPARE(m_quillmoor.exitCode(), 0);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("atspi-client"));
    m_heard.reset();
    atspi_exit();
}

void AtspiQuillmoor::theSearchWindowIsDrivenThroughTheAccessibilityBus()
{
    // The program, among those on the accessibility bus, and its main window, a frame.
    std::optional<BusObject> mainWindow;
    QVERIFY2(QTest::qWaitFor([&] {
        for (const BusObject &application : m_client.applications())
            if (!mainWindow)
                mainWindow = m_client.find(application, is(QStringLiteral("frame"), QStringLiteral("Quillmoor")));
        return mainWindow.has_value();
    }, 30000), "Quillmoor's main window is not on the accessibility bus");
    const BusObject application{mainWindow->service, QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};

    // "New Search Window" pressed through its action.
    const auto button = m_client.find(*mainWindow, is(QStringLiteral("push button"), QStringLiteral("New Search Window")));
    QVERIFY(button);
    const QDBusMessage pressed = m_client.call(*button, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    QCOMPARE(pressed.type(), QDBusMessage::ReplyMessage);

    // The search window is a frame, not a filler.
    std::optional<BusObject> search;
    QVERIFY2(QTest::qWaitFor([&] {
        for (const BusObject &window : m_client.children(application))
            if (m_client.name(window) == QLatin1String("Search"))
                search = window;
        return search.has_value();
    }, 20000), "no search window");
    QCOMPARE(m_client.roleName(*search), QStringLiteral("frame"));

    // The count line of the listing, then the subject field set as speech input sets it.
    const QRegularExpression countLine(QStringLiteral("^\\d+ files \\((done|working)\\)$|^> 10000"));
    std::optional<BusObject> count;
    QVERIFY(QTest::qWaitFor([&] {
        count = m_client.find(*search, [&](const QString &role, const QString &name) { return role == QLatin1String("label") && countLine.match(name).hasMatch(); });
        return count && m_client.name(*count) == QLatin1String("1 files (done)");
    }, 20000));
    const auto subject = m_client.find(*search, is(QStringLiteral("text"), QStringLiteral("Subject")));
    QVERIFY(subject);
    const QDBusMessage set = m_client.call(*subject, QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("SetTextContents"), {QStringLiteral("pdf")});
    QCOMPARE(set.type(), QDBusMessage::ReplyMessage);
    QVERIFY(set.arguments().value(0).toBool());
    const int pdfs = int(testsupport::filesUnder(m_archive + QStringLiteral("/Mail"), {QStringLiteral("*.pdf")}).size());
    QVERIFY(pdfs > 1);
    const QString found = QStringLiteral("%1 files (done)").arg(pdfs);
    QVERIFY2(QTest::qWaitFor([&] { return m_client.name(*count) == found; }, 60000),
             qPrintable(QStringLiteral("the count line reads '%1', not '%2'").arg(m_client.name(*count), found)));

    // The new results were heard by the screen readers' library as children added to the list,
    // each event naming its child.
    const auto results = m_client.find(*search, is(QStringLiteral("list"), QStringLiteral("Results")));
    QVERIFY(results);
    QStringList titles;
    for (const BusObject &cell : m_client.children(*results))
        titles << m_client.name(cell);
    QVERIFY2(QTest::qWaitFor([&] { return m_heard->addedTo(*results, titles); }, 20000),
             "the results' change never reached a listener of the accessibility library");
    // Each result was told once, at its own index, and the listing's entry that went was told
    // as removed: a listener that follows the events from the list's start has its children as
    // they are.
    QStringList paths;
    for (const BusObject &cell : m_client.children(*results))
        paths << cell.path.path();
    QCOMPARE(paths.size(), pdfs);
    bool fits = true;
    QStringList followed;
    QVERIFY2(QTest::qWaitFor([&] { return (followed = m_heard->followed(*results, &fits)) == paths || !fits; }, 20000),
             qPrintable(QStringLiteral("a listener following the events has %1 children (%2), not the %3 the list has")
                            .arg(followed.size()).arg(fits ? "each event fitted" : "an event did not fit").arg(paths.size())));
    QVERIFY2(fits, "an event named an index or child that did not fit the children it changed");
    const QStringList added = m_heard->added(*results);
    QCOMPARE(QSet<QString>(added.cbegin(), added.cend()).size(), added.size());
    QCOMPARE(added.size(), pdfs + 1); // the listing's entry, then every result
    QCOMPARE(m_heard->removed(*results).size(), 1);

    // The results take a selection and tell it through the bus.
    const QString table = QStringLiteral("org.a11y.atspi.Table");
    QCOMPARE(m_client.call(*results, table, QStringLiteral("AddRowSelection"), {1}).arguments().value(0).toBool(), true);
    const QDBusMessage rows = m_client.call(*results, table, QStringLiteral("GetSelectedRows"));
    QCOMPARE(qdbus_cast<QList<int>>(rows.arguments().value(0)), QList<int>{1});
    const QList<BusObject> cells = m_client.children(*results);
    QVERIFY(cells.size() > 1);
    const QDBusMessage state = m_client.call(cells.at(1), kAccessible, QStringLiteral("GetState"));
    const QList<uint> words = qdbus_cast<QList<uint>>(state.arguments().value(0));
    const uint selected = 25; // ATSPI_STATE_SELECTED
    QVERIFY(words.size() == 2 && (words.at(0) & (1u << selected)));
}

SCREEN_READER_TEST_MAIN(AtspiQuillmoor)

#include "test_atspi_quillmoor.moc"
