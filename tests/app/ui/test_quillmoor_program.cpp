// The real quillmoor program, off-screen, with its settings in a test home and a private
// session bus: a run at start archives real messages with the real renderer; SIGTERM during a
// run ends it within the bound; a later start hands its items to the running one.
#include "PrivateBus.h"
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
        const pid_t child = entry.toInt(&number);
        if (!number)
            continue;
        const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(child));
        // "pid (name) state ppid ...": the name may hold blanks, so read after the last ')'.
        const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() > 1 && fields[1].toInt() == pid)
            out << child;
    }
    return out;
}

bool processGone(pid_t pid)
{
    const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    return stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).startsWith(QLatin1Char('Z'));
}

class QuillmoorProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(kProgram));
        ASSERT_FALSE(bus.address().isEmpty());
        testsupport::makePrivateFolders(dir.path());
        QDir(dir.path()).mkpath(QStringLiteral("Archive"));
        destination = dir.path() + QStringLiteral("/Archive");
        archiveRoot = destination + QStringLiteral("/WQ2");
    }

    // Writes the program's settings: sources, destination and the run at start.
    void writeSettings(const QStringList &sources, bool runAtStart)
    {
        platform::UserDefaults settings(dir.path() + QStringLiteral("/config/com.brindlewick.quillmoorpro.plist"));
        ASSERT_TRUE(settings.setObject(sources, QStringLiteral("foldersToScan")));
        ASSERT_TRUE(settings.setObject(destination, QStringLiteral("destination")));
        ASSERT_TRUE(settings.setBool(runAtStart, QStringLiteral("runAtStart")));
    }

    void prepare(QProcess &process, const QStringList &arguments = {})
    {
        QProcessEnvironment env = testsupport::environmentUnder(dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        process.setProcessEnvironment(env);
        process.setProgram(kProgram);
        process.setArguments(arguments);
    }

    bool waitForSummary(int ms)
    {
        return QTest::qWaitFor([&] { return readAll(testsupport::logIn(archiveRoot)).contains("Archived "); }, ms);
    }

    // Ends the program with SIGTERM and returns whether it ended within ms.
    static bool terminate(QProcess &process, int ms)
    {
        if (process.state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(process.processId()), SIGTERM);
        return process.waitForFinished(ms);
    }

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
    const int messages = testsupport::filesUnder(kSamples, {QStringLiteral("*.eml")}).size() + testsupport::filesUnder(kSamples, {QStringLiteral("*.emlx")}).size();
    const QStringList pdfs = testsupport::pdfsUnder(archiveRoot);
    int messagePdfs = 0;
    for (const QString &pdf : pdfs)
        messagePdfs += pdf.contains(QStringLiteral(" (attachments)/")) ? 0 : 1;
    EXPECT_EQ(messagePdfs, messages);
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
    const int messages = 3000;
    for (int i = 0; i < messages; ++i) {
        QFile f(source + QStringLiteral("/m%1.eml").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray m = message;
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
    ASSERT_TRUE(QTest::qWaitFor([&] { renderers = childrenOf(pid); return !renderers.isEmpty(); }, 60000));

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(terminate(quillmoor, 40000)) << "SIGTERM must end a run";
    // The wait for the run is at most 20.5 s, then its renderers are terminated.
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(quillmoor.exitStatus(), QProcess::NormalExit);
    for (pid_t renderer : renderers)
        EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(renderer); }, 10000)) << renderer;
    EXPECT_LT(testsupport::pdfsUnder(archiveRoot).size(), messages) << "the run was stopped, not finished";
}

TEST_F(QuillmoorProgram, ALaterStartHandsItsItemsToTheRunningOne)
{
    writeSettings({}, false);
    QProcess first;
    prepare(first);
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    // The first start owns the session's name once it serves it.
    QDBusConnection probe = bus.connect(QStringLiteral("probe"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return probe.interface()->isServiceRegistered(QStringLiteral("com.brindlewick.quillmoorpro")).value();
    }, 30000));

    // A message file: it reaches the running one, which asks where its PDF goes.
    const QString eml = kSamples + QStringLiteral("/loose/cafe-menu.eml");
    QProcess second;
    prepare(second, {eml});
    second.start();
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return QString::fromUtf8(first.readAllStandardError()).contains(QStringLiteral("handed over by another start: ") + QFileInfo(eml).absoluteFilePath())
            || false;
    }, 10000));

    // A folder: the running one adds it to its sources and archives it into the archive root.
    const QString folder = dir.path() + QStringLiteral("/home/More");
    QDir().mkpath(folder);
    QFile::copy(eml, folder + QStringLiteral("/one.eml"));
    QProcess third;
    prepare(third, {QStringLiteral("home/More")});
    third.setWorkingDirectory(dir.path());
    third.start();
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0);
    ASSERT_TRUE(waitForSummary(120000));
    EXPECT_EQ(testsupport::pdfsUnder(archiveRoot).size(), 1);
    EXPECT_TRUE(readAll(dir.path() + "/config/com.brindlewick.quillmoorpro.plist").contains("~/More"))
        << "the folder joined the sources in its ~ form";
    EXPECT_TRUE(terminate(first, 30000));
}
