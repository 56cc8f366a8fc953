// The real quillmoor program archiving real mail on a desktop whose environment names the X
// platform and switches the accessibility bridge on (run under tests/desktop/run-under-atspi.sh):
// the renderers it starts run off-screen, never on the display or the accessibility bus, and its
// main window draws again what is uncovered while they work.
#include "RealMail.h"
#include "ScreenCover.h"
#include "SearchTestSupport.h"

#include "UserDefaults.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

const QString kProgram = QStringLiteral(QUILLMOOR_BUILD_DIR "/app/quillmoor");
constexpr int kMessages = 600;

// The environment a process started with: what its parent handed it.
QMap<QString, QString> environmentOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    QMap<QString, QString> variables;
    if (!file.open(QIODevice::ReadOnly))
        return variables;
    for (const QByteArray &entry : file.readAll().split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            variables.insert(QString::fromLocal8Bit(entry.left(equals)), QString::fromLocal8Bit(entry.mid(equals + 1)));
    }
    return variables;
}

// The processes whose parent is pid.
QList<pid_t> childrenOf(pid_t pid)
{
    QList<pid_t> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t candidate = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(candidate));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "<pid> (<name>) <state> <parent> ...": the name may hold blanks and parentheses.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == pid)
            children << candidate;
    }
    return children;
}

// The renderers quillmoor runs at this moment, and every process they started.
struct Renderers
{
    QList<pid_t> renderers;
    QList<pid_t> all;
};

Renderers renderersOf(pid_t quillmoor)
{
    Renderers found;
    for (const pid_t child : childrenOf(quillmoor))
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget().endsWith(QLatin1String("/vantorel")))
            found.renderers << child;
    for (qsizetype i = 0; i < found.renderers.size(); ++i)
        found.all << found.renderers.at(i);
    for (qsizetype i = 0; i < found.all.size(); ++i)
        found.all << childrenOf(found.all.at(i));
    return found;
}

} // namespace

class RenderersOffDisplay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void theRenderersStayOffTheDisplayAndTheWindowIsDrawnWhileTheyWork();

private:
    QProcess m_quillmoor;
};

void RenderersOffDisplay::initTestCase()
{
    QVERIFY(QFileInfo::exists(kProgram));
    // The environment of the desktop that the renderers must not take over.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));

    // Enough real messages that renderers work for a while: one job of 100 for each.
    const QString mail = searchtest::privateHome() + QStringLiteral("/Mail/Inbox");
    QVERIFY(realmail::writeNumberedCopies(mail, kMessages));

    // Quillmoor archives them by a run at start.
    platform::UserDefaults settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.brindlewick.quillmoorpro.plist"));
    QVERIFY(settings.setObject(QStringList{mail}, QStringLiteral("foldersToScan")));
    QVERIFY(settings.setObject(searchtest::privateHome() + QStringLiteral("/Archive"), QStringLiteral("destination")));
    QVERIFY(settings.setBool(true, QStringLiteral("runAtStart")));
    m_quillmoor.setProgram(kProgram);
    m_quillmoor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_quillmoor.start();
    QVERIFY(m_quillmoor.waitForStarted());
}

void RenderersOffDisplay::cleanupTestCase()
{
    if (m_quillmoor.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_quillmoor.processId()), SIGTERM);
        QVERIFY(m_quillmoor.waitForFinished(90000));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("a11y"));
}

void RenderersOffDisplay::theRenderersStayOffTheDisplayAndTheWindowIsDrawnWhileTheyWork()
{
    const pid_t quillmoor = pid_t(m_quillmoor.processId());
    Renderers running;
    QVERIFY2(QTest::qWaitFor([&] { running = renderersOf(quillmoor); return !running.renderers.isEmpty(); }, 120000),
             "no renderer started");

    // Each renderer is handed the off-screen platform and no display, whatever quillmoor got.
    for (const pid_t renderer : std::as_const(running.renderers)) {
        const QMap<QString, QString> environment = environmentOf(renderer);
        QCOMPARE(environment.value(QStringLiteral("QT_QPA_PLATFORM")), QStringLiteral("offscreen"));
        QVERIFY2(!environment.contains(QStringLiteral("DISPLAY")),
                 qPrintable(QStringLiteral("renderer %1 was given DISPLAY=%2").arg(renderer).arg(environment.value(QStringLiteral("DISPLAY")))));
    }

    // Uncovered while they work, the main window is drawn again: nothing of a cover of the whole
    // screen is left once it is taken away.
    const screencover::Uncovered uncovered = screencover::uncoverScreen(20000, 30000);
    QVERIFY2(uncovered.covered, "the cover did not cover the screen");
    QVERIFY2(uncovered.drawnAfterMs >= 0, "the uncovered main window was not drawn again");
    qInfo("the uncovered main window was drawn again after %lld ms", uncovered.drawnAfterMs);

    // The renderers were at work meanwhile, and none of them, nor any process of theirs, is on
    // the accessibility bus.
    running = renderersOf(quillmoor);
    QVERIFY2(!running.renderers.isEmpty(), "the renderers ended before the window was uncovered");
    QDBusConnection session = QDBusConnection::sessionBus();
    const QDBusReply<QString> address = session.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    QVERIFY2(address.isValid(), "no accessibility bus: run under tests/desktop/run-under-atspi.sh");
    QDBusConnection a11y = QDBusConnection::connectToBus(address.value(), QStringLiteral("a11y"));
    QVERIFY(a11y.isConnected());
    const QStringList names = a11y.interface()->registeredServiceNames().value();
    QVERIFY(!names.isEmpty());
    for (const QString &name : names) {
        const pid_t owner = pid_t(a11y.interface()->servicePid(name).value());
        QVERIFY2(!running.all.contains(owner),
                 qPrintable(QStringLiteral("process %1 of a renderer is on the accessibility bus as %2").arg(owner).arg(name)));
    }
}

int main(int argc, char **argv)
{
    searchtest::usePrivateHome();
    QApplication app(argc, argv);
    RenderersOffDisplay test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_renderers_off_display.moc"
