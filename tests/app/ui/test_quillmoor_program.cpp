// The real quillmoor program, off-screen, with its settings in a test home and a private
// session bus: a run at start archives real messages with the real renderer; SIGTERM during a
// run ends it within the bound; a later start hands its items to the running one.
#include "CommandLine.h"
#include "PrivateBus.h"
#include "QuillmoorAppDelegate.h"
#include "UserDefaults.h"
#include "VantorelJob.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using namespace apptest;

namespace {

const QString kProgram = QStringLiteral(QUILLMOOR_BUILD_DIR "/app/quillmoor");
const QString kSamples = QDir::cleanPath(QStringLiteral(QUILLMOOR_FIXTURES "/../../samples"));

QString readAll(const QString &path)
{
    return QString::fromUtf8(testsupport::readFile(path));
}

// The processes whose parent is pid.
QList<pid_t> childrenOf(pid_t pid)
{
    QList<pid_t> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        // Entries of /proc that are not numbers, such as "self", fail toInt and are skipped, so
        // only process folders are read.
        const pid_t child = entry.toInt(&number);
        if (!number)
            continue;
        const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(child));
        // "pid (name) state ppid ...": the name may hold blanks, so read after the last ')'.
        const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        // After the last ')' and its blank, field 0 is the state and field 1 the parent's pid:
        // "123 (my app) S 45 ..." yields "S 45 ...", so fields[1] is "45" and 123 is listed when
        // pid is 45.
        if (fields.size() > 1 && fields[1].toInt() == pid)
            out << child;
    }
    return out;
}

// Whether pid has ended, judged from /proc/<pid>/stat.
bool processGone(pid_t pid)
{
    // A process that no longer exists leaves no stat file, so its text is empty and it counts as
    // gone.
    const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    // A zombie (state 'Z') has ended but is not yet reaped by its parent; it also counts as gone,
    // since the test only asks that no renderer still runs.
    return stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).startsWith(QLatin1Char('Z'));
}

class QuillmoorProgram : public ::testing::Test
{
protected:
    // Each test gets a fresh temporary home and private bus; the program must already be built and
    // the bus must have an address before any test starts it.
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(kProgram));
        ASSERT_FALSE(bus.address().isEmpty());
        testsupport::makePrivateFolders(dir.path());
        QDir(dir.path()).mkpath(QStringLiteral("Archive"));
        destination = dir.path() + QStringLiteral("/Archive");
        // The program archives into a WQ2 folder under the destination, so PDFs and the run's log
        // are looked for there.
        archiveRoot = destination + QStringLiteral("/WQ2");
    }

    // Writes the program's settings: sources, destination and the run at start.
    void writeSettings(const QStringList &sources, bool runAtStart)
    {
        // The settings live under the test home's config folder, so the program launched in that
        // home reads exactly these keys.
        platform::UserDefaults settings(dir.path() + QStringLiteral("/config/com.brindlewick.quillmoorpro.plist"));
        ASSERT_TRUE(settings.setObject(sources, QStringLiteral("foldersToScan")));
        ASSERT_TRUE(settings.setObject(destination, QStringLiteral("destination")));
        ASSERT_TRUE(settings.setBool(runAtStart, QStringLiteral("runAtStart")));
    }

    void prepare(QProcess &process, const QStringList &arguments = {})
    {
        // Both the session and the system bus point at the private bus, and the platform is
        // offscreen, so the launched program never reaches the machine's own buses or display.
        QProcessEnvironment env = testsupport::environmentUnder(dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        process.setProcessEnvironment(env);
        process.setProgram(kProgram);
        process.setArguments(arguments);
    }

    // Starts the program; true once it owns the session's name and serves it.
    bool startServing(QProcess &process)
    {
        prepare(process);
        process.start();
        if (!process.waitForStarted())
            return false;
        // A separate connection on the private bus polls, for up to 30 s, until the program's
        // well-known name is registered.
        QDBusConnection probe = bus.connect(QStringLiteral("probe"));
        return QTest::qWaitFor([&] {
            return probe.interface()->isServiceRegistered(QStringLiteral("com.brindlewick.quillmoorpro")).value();
        }, 30000);
    }

    bool waitForSummary(int ms)
    {
        // Polls the log in the archive root until it holds the summary line that a finished or
        // stopped run writes.
        return QTest::qWaitFor([&] { return readAll(testsupport::logIn(archiveRoot)).contains("Archived "); }, ms);
    }

    // Ends the program with SIGTERM and returns whether it ended within ms.
    static bool terminate(QProcess &process, int ms)
    {
        // A process that is already gone counts as having ended in time.
        if (process.state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(process.processId()), SIGTERM);
        // waitForFinished is false if ms pass first; the caller then sees the program outlived the
        // bound.
        return process.waitForFinished(ms);
    }

    // The temporary home is removed when the fixture is destroyed, together with everything the
    // program wrote into it.
    QTemporaryDir dir;
    PrivateBus bus;
    QString destination;
    QString archiveRoot;
};

} // namespace

TEST_F(QuillmoorProgram, ARunAtStartArchivesTheSourceFolderAndSigtermEndsIt)
{
    writeSettings({kSamples}, true);
    QProcess quillmoor;
    prepare(quillmoor);
    quillmoor.start();
    ASSERT_TRUE(quillmoor.waitForStarted());
    ASSERT_TRUE(waitForSummary(180000)) << quillmoor.readAllStandardError().toStdString();
    // One PDF is expected per .eml or .emlx message in the samples tree.
    const int messages = testsupport::filesUnder(kSamples, {QStringLiteral("*.eml")}).size() + testsupport::filesUnder(kSamples, {QStringLiteral("*.emlx")}).size();
    const QStringList pdfs = testsupport::pdfsUnder(archiveRoot);
    int messagePdfs = 0;
    for (const QString &pdf : pdfs)
        messagePdfs += pdf.contains(QStringLiteral(" (attachments)/")) ? 0 : 1;
    EXPECT_EQ(messagePdfs, messages);
    // The summary must give the same count, e.g. 5 samples give "Archived 5 unseen emails to: ".
    EXPECT_TRUE(readAll(testsupport::logIn(archiveRoot)).contains(QStringLiteral("Archived %1 unseen emails to: ").arg(messages)));
    EXPECT_TRUE(terminate(quillmoor, 30000));
    EXPECT_EQ(quillmoor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quillmoor.exitCode(), 0);
}

TEST_F(QuillmoorProgram, SigtermDuringARunEndsItWithinTheBoundAndLeavesNoRenderer)
{
    // Enough real messages that the run is still going when the signal comes and when the wait
    // for it is over: more than the renderers of a fast machine finish within that bound.
    const QString source = dir.path() + QStringLiteral("/home/Mail");
    QDir().mkpath(source);
    const QByteArray message = readAll(kSamples + "/loose/cafe-menu.eml").toUtf8();
    ASSERT_FALSE(message.isEmpty());
    // 3000 copies of one message, enough that the run is still busy when SIGTERM arrives.
    const int messages = 3000;
    for (int i = 0; i < messages; ++i) {
        QFile f(source + QStringLiteral("/m%1.eml").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray m = message;
        // Each copy gets its index in front of its subject, "Subject: X" becoming "Subject: 7 X"
        // for i = 7, so the messages differ.
        m.replace("Subject: ", QByteArray("Subject: ") + QByteArray::number(i) + " ");
        f.write(m);
    }
    writeSettings({source}, true);
    QProcess quillmoor;
    prepare(quillmoor);
    quillmoor.start();
    ASSERT_TRUE(quillmoor.waitForStarted());
    const pid_t pid = pid_t(quillmoor.processId());
    QList<pid_t> renderers;
    // Waits until the program has at least one child process, a renderer, so the signal lands
    // during the run; the children seen are kept to check afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { renderers = childrenOf(pid); return !renderers.isEmpty(); }, 60000));

    QElapsedTimer clock;
    clock.start();
    // 40 s is above the 30 s expected below, so a slow ending fails the timing check rather than
    // this assertion.
    ASSERT_TRUE(terminate(quillmoor, 40000)) << "SIGTERM must end a run";
    // The wait for the run is at most 20.5 s, then its renderers are terminated.
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(quillmoor.exitStatus(), QProcess::NormalExit);
    for (pid_t renderer : renderers)
        EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(renderer); }, 10000)) << renderer;
    // Fewer PDFs than messages shows the run stopped part-way rather than finishing before the
    // signal.
    EXPECT_LT(testsupport::pdfsUnder(archiveRoot).size(), messages) << "the run was stopped, not finished";
}

TEST_F(QuillmoorProgram, ALaterStartHandsItsItemsToTheRunningOne)
{
    // No sources and no run at start: the first program only serves the session name.
    writeSettings({}, false);
    QProcess first;
    ASSERT_TRUE(startServing(first));

    // A message file: it reaches the running one, which asks where its PDF goes.
    const QString eml = kSamples + QStringLiteral("/loose/cafe-menu.eml");
    QProcess second;
    prepare(second, {eml});
    second.start();
    // The later start exits with 0 once it has handed its item over, without running itself.
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The running program logs the item by its absolute path.
        return QString::fromUtf8(first.readAllStandardError()).contains(QStringLiteral("handed over by another start: ") + QFileInfo(eml).absoluteFilePath())
            || false;
    }, 10000));

    // A folder: the running one adds it to its sources and archives it into the archive root.
    const QString folder = dir.path() + QStringLiteral("/home/More");
    QDir().mkpath(folder);
    QFile::copy(eml, folder + QStringLiteral("/one.eml"));
    QProcess third;
    // The relative folder is resolved against the working directory set on the next line, the test
    // home.
    prepare(third, {QStringLiteral("home/More")});
    third.setWorkingDirectory(dir.path());
    third.start();
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0);
    ASSERT_TRUE(waitForSummary(120000));
    // The folder holds one message, so exactly one PDF is expected.
    EXPECT_EQ(testsupport::pdfsUnder(archiveRoot).size(), 1);
    EXPECT_TRUE(readAll(dir.path() + "/config/com.brindlewick.quillmoorpro.plist").contains("~/More"))
        << "the folder joined the sources in its ~ form";
    EXPECT_TRUE(terminate(first, 30000));
}

TEST(QuillmoorCommandLine, OptionsComeFirstAndDoubleDashEndsThem)
{
    using Action = CommandLine::Action;
    struct Case
    {
        QStringList arguments;
        Action action;
        QStringList items;
        QString refused;
    };
    // Help or Version empties the items and wins even when it follows an item; "-h" means Help;
    // only the first "--" ends options, so a later "--", and a lone "-", are items; Qt options and
    // their values are dropped; an unknown option is refused even after a Qt option.
    const Case cases[] = {
        {{}, Action::Run, {}, {}},
        {{"a.eml", "Mail"}, Action::Run, {"a.eml", "Mail"}, {}},
        {{"--help"}, Action::Help, {}, {}},
        {{"-h", "a.eml"}, Action::Help, {}, {}},
        {{"a.eml", "--version"}, Action::Version, {}, {}},
        {{"--frobnicate", "a.eml"}, Action::Refused, {}, "--frobnicate"},
        {{"-x"}, Action::Refused, {}, "-x"},
        {{"--", "--help", "-x"}, Action::Run, {"--help", "-x"}, {}},
        {{"a.eml", "--", "--"}, Action::Run, {"a.eml", "--"}, {}},
        {{"-"}, Action::Run, {"-"}, {}},
        {{"file:///tmp/a.eml"}, Action::Run, {"file:///tmp/a.eml"}, {}},
        // Qt's own options, with their values, are left to the application object.
        {{"-platform", "offscreen", "a.eml"}, Action::Run, {"a.eml"}, {}},
        {{"--style=Fusion", "-reverse", "--qwindowtitle", "T", "Mail", "-display", ":0"}, Action::Run, {"Mail"}, {}},
        {{"-geometry", "1x1", "-x"}, Action::Refused, {}, "-x"},
        {{"--", "-reverse", "-platform"}, Action::Run, {"-reverse", "-platform"}, {}},
    };
    for (const Case &c : cases) {
        // Labels any failure with the case's arguments.
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // parse sees the arguments without the program's own name.
        const CommandLine line = CommandLine::parse(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.items, c.items);
        EXPECT_EQ(line.refusedOption, c.refused);
    }
}

TEST_F(QuillmoorProgram, HelpAndVersionPrintAndAnUnknownOptionIsRefused)
{
    writeSettings({}, false);
    // A folder named like the option: the option must not become an opened item.
    QDir(dir.path()).mkpath(QStringLiteral("--help"));
    // Off-screen, and on the X platform without a display (where the windows cannot start): the
    // answer comes before them.
    struct Case
    {
        QStringList arguments;
        int status;
        QString out;
        QString err;
        // When true the case runs on xcb with no display, where the windows cannot start.
        bool xcbWithoutDisplay = false;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: quillmoor", ""},
        {{"-h"}, 0, "Usage: quillmoor", ""},
        {{"--version"}, 0, "quillmoor ", ""},
        {{"--frobnicate"}, 2, "", "quillmoor: unknown option '--frobnicate'\nUsage: quillmoor"},
        {{"-platform", "offscreen", "--help"}, 0, "Usage: quillmoor", ""},
        {{"--frobnicate"}, 2, "", "quillmoor: unknown option '--frobnicate'\nUsage: quillmoor", true},
        {{"-platform", "xcb", "-x"}, 2, "", "quillmoor: unknown option '-x'\nUsage: quillmoor", true},
        {{"--help"}, 0, "Usage: quillmoor", "", true},
        {{"-platform", "xcb", "--version"}, 0, "quillmoor ", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.arguments.join(' ') + (c.xcbWithoutDisplay ? " (xcb, no display)" : "")).toStdString());
        QProcess quillmoor;
        prepare(quillmoor, c.arguments);
        // Removing both display variables leaves xcb nothing to connect to; the answer and exit
        // status must still come.
        if (c.xcbWithoutDisplay) {
            QProcessEnvironment env = quillmoor.processEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            quillmoor.setProcessEnvironment(env);
        }
        // The test home is the working directory, so a relative "--help" would name the folder
        // made above.
        quillmoor.setWorkingDirectory(dir.path());
        quillmoor.start();
        ASSERT_TRUE(quillmoor.waitForFinished(30000)) << "the program went on running";
        EXPECT_EQ(quillmoor.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(quillmoor.exitCode(), c.status);
        const QString out = QString::fromLocal8Bit(quillmoor.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(quillmoor.readAllStandardError());
        // An empty expected output means nothing may be printed; otherwise the output must start
        // with it.
        EXPECT_TRUE(c.out.isEmpty() ? out.isEmpty() : out.startsWith(c.out)) << out.toStdString();
        // An empty expected error leaves standard error unchecked.
        EXPECT_TRUE(c.err.isEmpty() || err.startsWith(c.err)) << err.toStdString();
    }
    EXPECT_FALSE(readAll(dir.path() + "/config/com.brindlewick.quillmoorpro.plist").contains("--help"))
        << "the option never joined the sources";
}

TEST_F(QuillmoorProgram, AfterDoubleDashAnOptionLikeNameIsAnItem)
{
    writeSettings({}, false);
    QProcess first;
    ASSERT_TRUE(startServing(first));
    QProcess second;
    // After "--", "--help" is an item: it is handed to the running program as the path dir/--help,
    // and no help is printed.
    prepare(second, {QStringLiteral("--"), QStringLiteral("--help")});
    second.setWorkingDirectory(dir.path());
    second.start();
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty()) << "no help text";
    QString err;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // readAllStandardError drains what it returns, so the text is gathered across polls before
        // searching it.
        err += QString::fromUtf8(first.readAllStandardError());
        return err.contains(QStringLiteral("handed over by another start: ") + dir.path() + QStringLiteral("/--help"));
    }, 10000)) << err.toStdString();
    EXPECT_TRUE(terminate(first, 30000));
}

TEST_F(QuillmoorProgram, AMissingRendererEndsItWithAFailureAfterSayingWhereItWasLookedFor)
{
    // The program alone in a folder of its own: no vantorel beside it, no build tree around it.
    const QString bin = dir.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    // A copy of the program alone in its own folder, with no renderer beside it and no build tree
    // around it.
    const QString program = bin + QStringLiteral("/quillmoor");
    ASSERT_TRUE(QFile::copy(kProgram, program));
    // QFile::copy keeps the source's permissions; owner read, write and execute let the copy run.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString source = dir.path() + QStringLiteral("/home/Mail");
    QDir().mkpath(source);
    ASSERT_TRUE(QFile::copy(kSamples + QStringLiteral("/loose/cafe-menu.eml"), source + QStringLiteral("/one.eml")));
    writeSettings({source}, true);

    QProcess quillmoor;
    prepare(quillmoor);
    quillmoor.setProgram(program);
    quillmoor.start();
    ASSERT_TRUE(quillmoor.waitForStarted());
    QString err;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        err += QString::fromLocal8Bit(quillmoor.readAllStandardError());
        // The program reports the renderer path it tried, next to its own file.
        return err.contains(QStringLiteral("Could not find vantorel exe at ") + bin + QStringLiteral("/vantorel"));
    }, 60000)) << err.toStdString();
    // It does not end there as if all were well: it shows where it looked and waits for the user.
    EXPECT_FALSE(quillmoor.waitForFinished(1000)) << "ended with status " << quillmoor.exitCode();
    ASSERT_TRUE(terminate(quillmoor, 30000));
    EXPECT_EQ(quillmoor.exitStatus(), QProcess::NormalExit);
    // Even after SIGTERM the exit code reports the missing renderer, not 0.
    EXPECT_EQ(quillmoor.exitCode(), QuillmoorAppDelegate::kRendererMissingStatus);
    // No renderer ran, so no PDF was written.
    EXPECT_TRUE(testsupport::pdfsUnder(archiveRoot).isEmpty());
}
