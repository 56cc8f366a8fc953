// The real quillmoor program stopping a run of real messages on a desktop with a screen reader
// (run under tests/desktop/run-under-atspi.sh), driven and read as the screen readers' own
// library (libatspi) does. While the stopped run drains, the main window is drawn again when
// uncovered, assistive technology has its answers, and what it presses starts nothing; the
// run's summary then counts what its renderers archived before they were ended. Ended by a
// termination signal during a run, the program keeps its main window up, saying
// "Stopping...", until it has ended.
#include "ArchivedMessages.h"
#include "RealMail.h"
#include "ScreenCover.h"
#include "ScreenReaderTest.h"

// GLib's headers name a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

#include "UserDefaults.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace {

const QString kProgram = QStringLiteral(QUILLMOOR_BUILD_DIR "/app/quillmoor");
constexpr int kMessages = 300;
// How long a screen reader's call may take here before it counts as unanswered.
constexpr int kAnswerMs = 2000;

// An accessible object of libatspi, released with its last holder.
using Accessible = std::shared_ptr<AtspiAccessible>;

Accessible hold(AtspiAccessible *object)
{
    return Accessible(object, [](AtspiAccessible *o) {
        if (o)
            g_object_unref(o);
    });
}

// A call's text, or none when the call was not answered (the error is kept for the message).
std::optional<QString> text(gchar *value, GError *error, QString *why = nullptr)
{
    std::optional<QString> out;
    if (!error && value)
        out = QString::fromUtf8(value);
    if (error && why)
        *why = QString::fromUtf8(error->message);
    g_free(value);
    if (error)
        g_error_free(error);
    return out;
}

// Its name and role, asked of the program afresh (not from the library's cache).
std::optional<QString> nameOf(const Accessible &object, QString *why = nullptr)
{
    atspi_accessible_clear_cache(object.get());
    GError *error = nullptr;
    gchar *name = atspi_accessible_get_name(object.get(), &error);
    return text(name, error, why);
}
std::optional<QString> roleOf(const Accessible &object)
{
    GError *error = nullptr;
    gchar *role = atspi_accessible_get_role_name(object.get(), &error);
    return text(role, error);
}

// Where it lies on the screen; empty when that was not answered.
QRect extentsOf(const Accessible &object)
{
    QRect extents;
    AtspiComponent *component = atspi_accessible_get_component_iface(object.get());
    if (!component)
        return extents;
    GError *error = nullptr;
    if (AtspiRect *rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error)) {
        extents = QRect(rect->x, rect->y, rect->width, rect->height);
        g_free(rect);
    }
    if (error)
        g_error_free(error);
    g_object_unref(component);
    return extents;
}

bool isShowing(const Accessible &object)
{
    atspi_accessible_clear_cache(object.get());
    AtspiStateSet *states = atspi_accessible_get_state_set(object.get());
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    return showing;
}

// The first object below `from` (depth first, `from` included) of the role whose name `match`
// accepts.
Accessible find(const Accessible &from, const QString &role, const std::function<bool(const QString &)> &match, int depth = 0)
{
    if (roleOf(from) == role) {
        const std::optional<QString> name = nameOf(from);
        if (name && match(*name))
            return from;
    }
    if (depth > 12)
        return {};
    GError *error = nullptr;
    const int count = atspi_accessible_get_child_count(from.get(), &error);
    if (error) {
        g_error_free(error);
        return {};
    }
    for (int i = 0; i < count; ++i) {
        const Accessible child = hold(atspi_accessible_get_child_at_index(from.get(), i, nullptr));
        if (!child)
            continue;
        if (Accessible found = find(child, role, match, depth + 1))
            return found;
    }
    return {};
}

std::function<bool(const QString &)> is(const QString &name)
{
    return [name](const QString &n) { return n == name; };
}

// The main window of the program with this process id, once it is on the accessibility bus.
Accessible mainWindowOf(qint64 pid)
{
    const Accessible desktop = hold(atspi_get_desktop(0));
    atspi_accessible_clear_cache(desktop.get());
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < count; ++i) {
        const Accessible application = hold(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (application && qint64(atspi_accessible_get_process_id(application.get(), nullptr)) == pid)
            return find(application, QStringLiteral("frame"), is(QStringLiteral("Quillmoor")));
    }
    return {};
}

// Presses through the object's first action; false when the program did not answer.
bool press(const Accessible &object, QString *why)
{
    AtspiAction *action = atspi_accessible_get_action_iface(object.get());
    if (!action)
        return false;
    GError *error = nullptr;
    const bool done = atspi_action_do_action(action, 0, &error);
    if (error) {
        *why = QString::fromUtf8(error->message);
        g_error_free(error);
    }
    g_object_unref(action);
    return done && why->isEmpty();
}

} // namespace

class StoppingRun : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void aStoppedRunDrainsWhileTheWindowIsDrawnAndAnswers();
    void aTerminatedProgramKeepsItsMainWindowUpSayingStoppingUntilItEnds();

private:
    // Starts quillmoor with a run at start over kMessages real messages into <name>/Archive,
    // and waits until its main window is on the accessibility bus and the renderers are at work.
    void startArchiving(const QString &name);
    // The status line once it says "Stopping..."; none when it did not within 10 s.
    Accessible stoppingLine();
    QString archiveRoot() const { return m_destination + QStringLiteral("/WQ2"); }
    QString logText() const;

    QString m_destination;
    QProcess m_quillmoor;
    Accessible m_window;
};

void StoppingRun::initTestCase()
{
    QVERIFY(QFileInfo::exists(kProgram));
    QCOMPARE(atspi_init(), 0);
    atspi_set_timeout(kAnswerMs, 15000);
}

void StoppingRun::cleanup()
{
    m_window.reset();
    if (m_quillmoor.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_quillmoor.processId()), SIGTERM);
        QVERIFY(m_quillmoor.waitForFinished(90000));
    }
}

void StoppingRun::cleanupTestCase()
{
    atspi_exit();
}

void StoppingRun::startArchiving(const QString &name)
{
    const QString home = searchtest::privateHome();
    const QString mail = home + QStringLiteral("/%1/Inbox").arg(name);
    QVERIFY(realmail::writeNumberedCopies(mail, kMessages));
    m_destination = home + QStringLiteral("/%1/Archive").arg(name);
    platform::UserDefaults settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.brindlewick.quillmoorpro.plist"));
    QVERIFY(settings.setObject(QStringList{mail}, QStringLiteral("foldersToScan")));
    QVERIFY(settings.setObject(m_destination, QStringLiteral("destination")));
    QVERIFY(settings.setBool(true, QStringLiteral("runAtStart")));

    QVERIFY(screenreader::startAccessible(m_quillmoor, kProgram));
    QVERIFY2(QTest::qWaitFor([&] { return (m_window = mainWindowOf(m_quillmoor.processId())) != nullptr; }, 60000),
             "Quillmoor's main window is not on the accessibility bus");
    // The first message PDF is in place: the renderers are at work.
    QVERIFY2(QTest::qWaitFor([&] { return !testsupport::messagesArchivedUnder(archiveRoot()).isEmpty(); }, 180000),
             "no message was archived");
}

Accessible StoppingRun::stoppingLine()
{
    Accessible line;
    if (!QTest::qWaitFor([&] { return (line = find(m_window, QStringLiteral("label"), is(QStringLiteral("Stopping...")))) != nullptr; }, 10000))
        return {};
    return line;
}

QString StoppingRun::logText() const
{
    QFile log(archiveRoot() + QStringLiteral("/Quillmoor Log.txt"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

void StoppingRun::aStoppedRunDrainsWhileTheWindowIsDrawnAndAnswers()
{
    startArchiving(QStringLiteral("stopped"));
    QVERIFY(!QTest::currentTestFailed());

    // Stop, pressed as a screen reader presses it: answered at once.
    Accessible stop;
    QVERIFY(QTest::qWaitFor([&] { return (stop = find(m_window, QStringLiteral("push button"), is(QStringLiteral("Stop")))) != nullptr; }, 20000));
    const Accessible exportButton = find(m_window, QStringLiteral("push button"), is(QStringLiteral("Export")));
    QVERIFY(exportButton);
    QElapsedTimer sinceStop;
    sinceStop.start();
    QString why;
    QVERIFY2(press(stop, &why), qPrintable(QStringLiteral("Stop was not answered: ") + why));
    const Accessible line = stoppingLine();
    QVERIFY2(line, "the status line does not say Stopping...");

    // While the run drains: uncovered, the main window is drawn again at once...
    const QRect where = extentsOf(m_window);
    QVERIFY2(where.isValid(), "the main window's place on the screen was not answered");
    const screencover::Uncovered uncovered = screencover::uncoverScreen(20000, 10000, where);
    QVERIFY2(uncovered.covered, "the cover did not cover the screen");
    QVERIFY2(uncovered.drawnAfterMs >= 0, "the uncovered main window was not drawn again");
    qInfo("the uncovered main window was drawn again after %lld ms", uncovered.drawnAfterMs);
    QVERIFY2(uncovered.drawnAfterMs <= 500, qPrintable(QStringLiteral("drawn again only after %1 ms").arg(uncovered.drawnAfterMs)));
    // ...the screen reader has its answers...
    QElapsedTimer asked;
    asked.start();
    const std::optional<QString> said = nameOf(line, &why);
    QVERIFY2(said, qPrintable(QStringLiteral("the status line was not read: ") + why));
    QCOMPARE(*said, QStringLiteral("Stopping..."));
    qInfo("the status line was read in %lld ms", asked.elapsed());
    // ...and what it presses meanwhile is answered, and dropped: an export run would make its
    // folder at once.
    QVERIFY2(press(exportButton, &why), qPrintable(QStringLiteral("Export was not answered: ") + why));
    QVERIFY2(press(stop, &why), qPrintable(QStringLiteral("Stop was not answered: ") + why));
    // All of it happened while the run still drained.
    QVERIFY2(!logText().contains(QStringLiteral("Archived ")) && sinceStop.elapsed() < 20000,
             "the run had ended before the window was uncovered");

    // The run ends with its summary; what its renderers archived is not counted as left.
    const QRegularExpression stopped(QStringLiteral("The run was stopped before its end: (\\d+) of the %1 message files it found were left unfinished").arg(kMessages));
    QRegularExpressionMatch left;
    QVERIFY2(QTest::qWaitFor([&] { return (left = stopped.match(logText())).hasMatch(); }, 120000), qPrintable(logText()));
    const qsizetype lost = logText().count(QStringLiteral("Could not make textbased PDF for: "));
    const qsizetype archived = testsupport::messagesArchivedUnder(archiveRoot()).size();
    qInfo("%lld of %d messages archived, %s left unfinished", archived, kMessages, qPrintable(left.captured(1)));
    QCOMPARE(left.captured(1).toLongLong(), kMessages - archived - lost);
    QVERIFY2(!QFileInfo::exists(archiveRoot() + QStringLiteral("/Exports")), "Export pressed during the wait started a run");
    QVERIFY(QTest::qWaitFor([&] { return nameOf(stop) == QStringLiteral("Start"); }, 10000));
}

void StoppingRun::aTerminatedProgramKeepsItsMainWindowUpSayingStoppingUntilItEnds()
{
    startArchiving(QStringLiteral("terminated"));
    QVERIFY(!QTest::currentTestFailed());

    ::kill(pid_t(m_quillmoor.processId()), SIGTERM);
    const Accessible line = stoppingLine();
    QVERIFY2(line, "the status line does not say Stopping...");
    // Up, and saying so, every time it is looked at until the program has ended.
    int looks = 0;
    QElapsedTimer clock;
    clock.start();
    while (!m_quillmoor.waitForFinished(100)) {
        QString why;
        const bool up = isShowing(m_window) && nameOf(line, &why) == QStringLiteral("Stopping...");
        if (!up) {
            // Unless it was ending just then.
            QVERIFY2(m_quillmoor.waitForFinished(5000), qPrintable(QStringLiteral("the main window went while the program ran on ") + why));
            break;
        }
        ++looks;
        QVERIFY2(clock.elapsed() < 120000, "the program did not end");
    }
    QVERIFY(looks > 1);
    QCOMPARE(m_quillmoor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_quillmoor.exitCode(), 0);
    QVERIFY(logText().contains(QStringLiteral("The run was stopped before its end: ")));
}

SCREEN_READER_TEST_MAIN(StoppingRun)

#include "test_stopping_run.moc"
