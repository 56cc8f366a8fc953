// The real quillmoor program driven through the AT-SPI accessibility bus, as a screen reader or
// speech input drives it (run under tests/desktop/run-under-atspi.sh): the search window is a
// frame, text set into its subject field starts the search, and its results tell and take their
// selection through the bus.
#include "SearchTestSupport.h"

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
#include <QtTest>

#include <csignal>
#include <functional>

// An object on the accessibility bus: the bus name of its program and its path.
struct AtspiObject
{
    QString service;
    QDBusObjectPath path;
};
Q_DECLARE_METATYPE(AtspiObject)

QDBusArgument &operator<<(QDBusArgument &argument, const AtspiObject &object)
{
    argument.beginStructure();
    argument << object.service << object.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AtspiObject &object)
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

    QDBusMessage call(const AtspiObject &object, const QString &interface, const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path.path(), interface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 10000);
    }

    QList<AtspiObject> children(const AtspiObject &object)
    {
        const QDBusMessage reply = call(object, kAccessible, QStringLiteral("GetChildren"));
        QList<AtspiObject> out;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            reply.arguments().constFirst().value<QDBusArgument>() >> out;
        return out;
    }
    QString roleName(const AtspiObject &object)
    {
        const QDBusMessage reply = call(object, kAccessible, QStringLiteral("GetRoleName"));
        return reply.arguments().value(0).toString();
    }
    QString name(const AtspiObject &object)
    {
        const QDBusMessage reply = call(object, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {kAccessible, QStringLiteral("Name")});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    }

    // The programs registered with the accessibility registry.
    QList<AtspiObject> applications()
    {
        return children({QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))});
    }

    // The first object below `from` (depth first, `from` included) that `match` accepts.
    std::optional<AtspiObject> find(const AtspiObject &from, const std::function<bool(const QString &role, const QString &name)> &match, int depth = 0)
    {
        if (match(roleName(from), name(from)))
            return from;
        if (depth > 12)
            return std::nullopt;
        for (const AtspiObject &child : children(from))
            if (const auto found = find(child, match, depth + 1))
                return found;
        return std::nullopt;
    }

private:
    QDBusConnection m_bus{QString()};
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
};

void AtspiQuillmoor::initTestCase()
{
    qDBusRegisterMetaType<AtspiObject>();
    qDBusRegisterMetaType<QList<AtspiObject>>();
    QVERIFY(QFileInfo::exists(kProgram));
    m_archive = searchtest::sampleArchive();
    QVERIFY2(!m_archive.isEmpty(), "vantorel made no archive");
    QVERIFY2(m_client.connect(), "no accessibility bus: run under tests/desktop/run-under-atspi.sh");

    // Quillmoor with the archive as its destination and nothing to archive at start.
    platform::UserDefaults settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.brindlewick.quillmoorpro.plist"));
    QVERIFY(settings.setObject(QFileInfo(m_archive).absolutePath(), QStringLiteral("destination")));
    QVERIFY(settings.setObject(QStringList(), QStringLiteral("foldersToScan")));
    m_quillmoor.setProgram(kProgram);
    m_quillmoor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_quillmoor.start();
    QVERIFY(m_quillmoor.waitForStarted());
}

void AtspiQuillmoor::cleanupTestCase()
{
    if (m_quillmoor.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_quillmoor.processId()), SIGTERM);
        QVERIFY(m_quillmoor.waitForFinished(30000));
        QCOMPARE(m_quillmoor.exitCode(), 0);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("atspi-client"));
}

void AtspiQuillmoor::theSearchWindowIsDrivenThroughTheAccessibilityBus()
{
    // The program, among those on the accessibility bus, and its main window, a frame.
    std::optional<AtspiObject> mainWindow;
    QVERIFY2(QTest::qWaitFor([&] {
        for (const AtspiObject &application : m_client.applications())
            if (!mainWindow)
                mainWindow = m_client.find(application, is(QStringLiteral("frame"), QStringLiteral("Quillmoor")));
        return mainWindow.has_value();
    }, 30000), "Quillmoor's main window is not on the accessibility bus");
    const AtspiObject application{mainWindow->service, QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};

    // "New Search Window" pressed through its action.
    const auto button = m_client.find(*mainWindow, is(QStringLiteral("push button"), QStringLiteral("New Search Window")));
    QVERIFY(button);
    const QDBusMessage pressed = m_client.call(*button, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    QCOMPARE(pressed.type(), QDBusMessage::ReplyMessage);

    // The search window is a frame, not a filler.
    std::optional<AtspiObject> search;
    QVERIFY2(QTest::qWaitFor([&] {
        for (const AtspiObject &window : m_client.children(application))
            if (m_client.name(window) == QLatin1String("Search"))
                search = window;
        return search.has_value();
    }, 20000), "no search window");
    QCOMPARE(m_client.roleName(*search), QStringLiteral("frame"));

    // The count line of the listing, then the subject field set as speech input sets it.
    const QRegularExpression countLine(QStringLiteral("^\\d+ files \\((done|working)\\)$|^> 10000"));
    std::optional<AtspiObject> count;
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

    // The results take a selection and tell it through the bus.
    const auto results = m_client.find(*search, is(QStringLiteral("list"), QStringLiteral("Results")));
    QVERIFY(results);
    const QString table = QStringLiteral("org.a11y.atspi.Table");
    QCOMPARE(m_client.call(*results, table, QStringLiteral("AddRowSelection"), {1}).arguments().value(0).toBool(), true);
    const QDBusMessage rows = m_client.call(*results, table, QStringLiteral("GetSelectedRows"));
    QCOMPARE(qdbus_cast<QList<int>>(rows.arguments().value(0)), QList<int>{1});
    const QList<AtspiObject> cells = m_client.children(*results);
    QVERIFY(cells.size() > 1);
    const QDBusMessage state = m_client.call(cells.at(1), kAccessible, QStringLiteral("GetState"));
    const QList<uint> words = qdbus_cast<QList<uint>>(state.arguments().value(0));
    const uint selected = 25; // ATSPI_STATE_SELECTED
    QVERIFY(words.size() == 2 && (words.at(0) & (1u << selected)));
}

int main(int argc, char **argv)
{
    searchtest::usePrivateHome();
    QApplication app(argc, argv);
    AtspiQuillmoor test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_atspi_quillmoor.moc"
