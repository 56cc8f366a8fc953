// The real quillmoor program meeting faults: a SIGTERM that comes while its renderers still work
// after the wait, two Quillmoors without a session bus archiving into one destination, a log that
// cannot grow, and a damaged settings file. The renderer is the stand-in, steered through the
// environment, unless a test needs the real one.

#include "QuillmoorProgramHome.h"

#include "../engine/AppTestSupport.h"
#include "AppTestSupport.h"
#include "ArchivedMessages.h"
#include "FileSizeLimit.h"
#include "MainWindow.h"
#include "MessageSource.h"
#include "PreferencesWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>

#include <QDirIterator>
#include <QMultiMap>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace apptest;

namespace {

class QuillmoorFaults : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString inbox(const QuillmoorProgramHome &q) const { return q.home() + QStringLiteral("/Mail/Inbox.mbox/Messages"); }
    QString record() const { return dir.filePath(QStringLiteral("jobs.txt")); }

    // Collects a process's standard error until it holds text; false when it did not within ms.
    static bool waitForError(QProcess &process, QByteArray &collected, const QString &text, int ms)
    {
        return QTest::qWaitFor([&] {
            collected += process.readAllStandardError();
            return QString::fromUtf8(collected).contains(text);
        }, ms);
    }

    QTemporaryDir dir;
};

TEST_F(QuillmoorFaults, SigtermWhileRenderersStillWorkAfterTheWaitWritesTheStoppedRunsSummary)
{
    QuillmoorProgramHome q(dir.path(), standinBuilt());
    ASSERT_TRUE(q.installed());
    makeMessages(inbox(q), 3, "Hang");
    // The job of three fails; its three one-message retries never end by themselves.
    q.setEnvironment(QStringLiteral("STANDIN_RECORD"), record());
    q.setEnvironment(QStringLiteral("STANDIN_FAIL_BATCH"), QStringLiteral("1"));
    q.setEnvironment(QStringLiteral("STANDIN_HANG"), QStringLiteral("/Messages/"));
    q.writeSettings({inbox(q)});
    QProcess quillmoor;
    q.prepare(quillmoor);
    quillmoor.start();
    ASSERT_TRUE(quillmoor.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return readLines(record()).size() == 4; }, 60000));

    // The run is cancelled, waited for 20.5 s, and its renderers terminated; the program ends
    // only once the run has reaped them and written its summary.
    ASSERT_TRUE(QuillmoorProgramHome::endWith(quillmoor, SIGTERM, 90000));
    EXPECT_EQ(quillmoor.exitStatus(), QProcess::NormalExit);
    const QStringList log = logLines(q.archiveRoot());
    EXPECT_EQ(log.filter(QStringLiteral("textbased PDF for: ")).size(), 3) << log.join('\n').toStdString();
    ASSERT_GE(log.size(), 3);
    // The three were given their text PDFs when their renderers had been ended: none is left.
    EXPECT_EQ(log.mid(log.size() - 3),
              (QStringList{QStringLiteral("Archived 0 unseen emails to: %1, ").arg(q.archiveRoot()),
                           QStringLiteral("The run was stopped before its end: 0 of the 3 message files it found were left unfinished"),
                           QStringLiteral("Some emails had text based archiving")}));
}

TEST_F(QuillmoorFaults, ASigtermCountsWhatTheRenderersItEndedHadArchived)
{
    QuillmoorProgramHome q(dir.path(), standinBuilt());
    ASSERT_TRUE(q.installed());
    // Two jobs, each archived by the real renderer, whose process then works on until the end of
    // the wait ends it.
    makeMessages(inbox(q), 101, "Ended");
    q.setEnvironment(QStringLiteral("STANDIN_RUN"), testsupport::vantorelPath());
    q.setEnvironment(QStringLiteral("STANDIN_HANG"), QStringLiteral("/"));
    q.writeSettings({inbox(q)});
    QProcess quillmoor;
    q.prepare(quillmoor);
    quillmoor.start();
    ASSERT_TRUE(quillmoor.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::messagesArchivedUnder(q.archiveRoot()).size() == 101; }, 600000));

    ASSERT_TRUE(QuillmoorProgramHome::endWith(quillmoor, SIGTERM, 90000));
    const QStringList log = logLines(q.archiveRoot());
    EXPECT_TRUE(log.contains(QStringLiteral("The run was stopped before its end: 0 of the 101 message files it found were left unfinished")))
        << log.join('\n').toStdString();
}

TEST_F(QuillmoorFaults, TwoQuillmoorsWithoutASessionBusNeverArchiveIntoOneDestinationAtOnce)
{
    QuillmoorProgramHome q(dir.path(), standinBuilt());
    ASSERT_TRUE(q.installed());
    const QStringList messages = makeMessages(inbox(q), 250, "Locked");
    q.setEnvironment(QStringLiteral("STANDIN_RECORD"), record());
    // The first one's renderers work until the second one has had its say.
    const QString gate = dir.filePath(QStringLiteral("second-refused"));
    q.setEnvironment(QStringLiteral("STANDIN_WAIT_FOR"), gate);
    q.writeSettings({inbox(q)});

    QProcess first;
    q.prepare(first);
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readLines(record()).isEmpty(); }, 60000));

    // The second one's run at start finds the destination taken and says so.
    QProcess second;
    q.prepare(second);
    second.start();
    ASSERT_TRUE(second.waitForStarted());
    QByteArray secondErrors;
    EXPECT_TRUE(waitForError(second, secondErrors,
                             QStringLiteral("Another Quillmoor is archiving into %1; this run did not start").arg(q.archiveRoot()),
                             60000))
        << secondErrors.toStdString();
    ASSERT_TRUE(testsupport::writeFile(gate, "go\n"));

    ASSERT_TRUE(q.waitForSummary(120000));
    // The first one's log is its own, and every message went to one renderer once.
    const QStringList log = logLines(q.archiveRoot());
    EXPECT_EQ(log, QStringList{QStringLiteral("Archived 250 unseen emails to: %1, ").arg(q.archiveRoot())});
    QStringList sent;
    for (const QString &line : readLines(record()))
        sent << line.section(QLatin1Char('\t'), 1, 1).split(QLatin1Char('|'));
    sent.sort();
    EXPECT_EQ(sent, messages);

    EXPECT_TRUE(QuillmoorProgramHome::endWith(first, SIGTERM, 60000));
    EXPECT_TRUE(QuillmoorProgramHome::endWith(second, SIGTERM, 60000));
}

TEST_F(QuillmoorFaults, OnAFullDiskTheSummaryReachesStandardErrorAndTheProgramGoesOn)
{
    QuillmoorProgramHome q(dir.path(), standinBuilt());
    ASSERT_TRUE(q.installed());
    // Every message fails alone: each would get a log line about its fallback.
    makeMessages(inbox(q), 4, "Full");
    q.setEnvironment(QStringLiteral("STANDIN_FAIL"), QStringLiteral("/Messages/"));
    q.writeSettings({inbox(q)});
    QProcess quillmoor;
    q.prepare(quillmoor);
    // No file of the program may grow beyond 10 bytes, as on a disk that is full.
    quillmoor.setChildProcessModifier([] { testsupport::FileSizeLimit::limitThisProcess(10); });
    quillmoor.start();
    ASSERT_TRUE(quillmoor.waitForStarted());

    QByteArray errors;
    EXPECT_TRUE(waitForError(quillmoor, errors, QStringLiteral("Archived 0 unseen emails to: %1, \n").arg(q.archiveRoot()), 120000))
        << errors.toStdString();
    EXPECT_TRUE(QString::fromUtf8(errors).contains(QStringLiteral("4 emails could not be archived, not even as text\n")));
    EXPECT_EQ(testsupport::readFile(q.log()), QByteArray()) << "no line is cut";
    EXPECT_TRUE(QuillmoorProgramHome::endWith(quillmoor, SIGTERM, 60000));
    EXPECT_EQ(quillmoor.exitStatus(), QProcess::NormalExit) << "the limit does not end the program";
}

TEST_F(QuillmoorFaults, ADamagedSettingsFileIsKeptAsideAndNamedInTheSystemLog)
{
    QuillmoorProgramHome q(dir.path(), standinBuilt());
    ASSERT_TRUE(q.installed());
    // Cut off in the middle, as a crash or a full disk leave a file written in place.
    const QByteArray damaged = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>foldersToScan</key><array><string>~/Mail/Work.mbox</string></array>"
                               "<key>destination</key><string>~/Arch";
    ASSERT_TRUE(testsupport::writeFile(q.settingsFile(), damaged));
    QProcess quillmoor;
    q.prepare(quillmoor);
    quillmoor.start();
    ASSERT_TRUE(quillmoor.waitForStarted());

    QByteArray errors;
    EXPECT_TRUE(waitForError(quillmoor, errors, QStringLiteral("The settings file %1 is damaged (it is no property list); it is kept as ").arg(q.settingsFile()), 60000))
        << errors.toStdString();
    const QStringList kept = QDir(QFileInfo(q.settingsFile()).path())
                                 .entryList({QFileInfo(q.settingsFile()).fileName() + QStringLiteral(".damaged-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(testsupport::readFile(QFileInfo(q.settingsFile()).path() + QLatin1Char('/') + kept.first()), damaged);
    EXPECT_TRUE(QuillmoorProgramHome::endWith(quillmoor, SIGTERM, 60000));
}

// ---- A run of real messages killed and run again ----

// The subject number of every message PDF below the archive (not those in attachment folders).
QMultiMap<int, QString> messagePdfsBySubject(const QString &archiveRoot, const QString &stem)
{
    QMultiMap<int, QString> found;
    const QRegularExpression subject(QStringLiteral("%1 (\\d+)").arg(stem));
    for (const QString &pdf : testsupport::pdfsUnder(archiveRoot)) {
        if (pdf.contains(QStringLiteral(" (attachments)/")))
            continue;
        const QRegularExpressionMatch m = subject.match(QFileInfo(pdf).fileName());
        found.insert(m.hasMatch() ? m.captured(1).toInt() : -1, pdf);
    }
    return found;
}

TEST_F(QuillmoorFaults, AKilledRunAndItsRerunLeaveOneCompletePdfPerMessage)
{
    QuillmoorProgramHome q(dir.path(), testsupport::vantorelPath());
    ASSERT_TRUE(q.installed());
    constexpr int kMessages = 300;
    makeMessages(inbox(q), kMessages, "Killed");
    q.writeSettings({inbox(q)});

    // SIGKILL while PDFs are being written, twice: as soon as the first run has put PDFs in place,
    // and again as soon as more are in place during the rerun that follows. Each rerun meets PDFs
    // that its messages were made into before, whatever the speed of the machine.
    for (const char *moment : {"killed at the first PDFs", "killed at the next PDFs"}) {
        SCOPED_TRACE(moment);
        const qsizetype before = messagePdfsBySubject(q.archiveRoot(), QStringLiteral("Killed")).size();
        QProcess killed;
        q.prepare(killed);
        killed.start();
        ASSERT_TRUE(killed.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return messagePdfsBySubject(q.archiveRoot(), QStringLiteral("Killed")).size() > before; },
                                    300000));
        ASSERT_LT(messagePdfsBySubject(q.archiveRoot(), QStringLiteral("Killed")).size(), kMessages) << "killed before the end";
        ASSERT_TRUE(QuillmoorProgramHome::endWith(killed, SIGKILL, 30000));
    }

    // The last rerun archives what the killed runs left undone and ends with its summary.
    QProcess rerun;
    q.prepare(rerun);
    rerun.start();
    ASSERT_TRUE(rerun.waitForStarted());
    ASSERT_TRUE(q.waitForSummary(600000)) << rerun.readAllStandardError().toStdString();
    EXPECT_TRUE(QuillmoorProgramHome::endWith(rerun, SIGTERM, 60000));

    const QMultiMap<int, QString> pdfs = messagePdfsBySubject(q.archiveRoot(), QStringLiteral("Killed"));
    EXPECT_FALSE(pdfs.contains(-1)) << pdfs.values(-1).join('\n').toStdString();
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(pdfs.count(i), 1) << "message " << i << ": " << pdfs.values(i).join(QStringLiteral(", ")).toStdString();
    for (auto it = pdfs.cbegin(); it != pdfs.cend(); ++it) {
        const QString &pdf = it.value();
        EXPECT_FALSE(testsupport::pdfInfoField(pdf, QStringLiteral("Title")).isEmpty()) << pdf.toStdString();
        EXPECT_FALSE(testsupport::pdfInfoField(pdf, QStringLiteral("CreationDate")).isEmpty()) << pdf.toStdString();
        // Each PDF records the message it was made from.
        const std::optional<platform::MessageSource> source = platform::MessageSource::recordedOn(pdf);
        EXPECT_EQ(source ? source->messageFile : QString(), QStringLiteral("%1/%2.eml").arg(inbox(q)).arg(it.key(), 4, 10, QLatin1Char('0')))
            << pdf.toStdString();
    }
}

TEST_F(QuillmoorFaults, ASigtermDuringARunOfRealMessagesEndsTheLogWithTheStoppedRunsSummary)
{
    QuillmoorProgramHome q(dir.path(), testsupport::vantorelPath());
    ASSERT_TRUE(q.installed());
    makeMessages(inbox(q), 300, "Stopped");
    q.writeSettings({inbox(q)});
    QProcess quillmoor;
    q.prepare(quillmoor);
    quillmoor.start();
    ASSERT_TRUE(quillmoor.waitForStarted());
    // The first PDF is written: the renderers are at work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !testsupport::pdfsUnder(q.archiveRoot()).isEmpty(); }, 120000));

    ASSERT_TRUE(QuillmoorProgramHome::endWith(quillmoor, SIGTERM, 90000));
    const QStringList log = logLines(q.archiveRoot());
    ASSERT_FALSE(log.isEmpty());
    // The summary, then what the stop left undone: the messages neither archived (as PDFs or
    // text) nor given up on.
    const QRegularExpression summary(QStringLiteral("^Archived (\\d+) unseen emails to: %1, $").arg(QRegularExpression::escape(q.archiveRoot())));
    const QRegularExpression stopped(QStringLiteral("^The run was stopped before its end: (\\d+) of the 300 message files it found were left unfinished$"));
    const qsizetype at = log.lastIndexOf(summary);
    ASSERT_GE(at, 0) << log.join('\n').toStdString();
    ASSERT_LT(at + 1, log.size()) << log.join('\n').toStdString();
    const QRegularExpressionMatch left = stopped.match(log.at(at + 1));
    ASSERT_TRUE(left.hasMatch()) << log.join('\n').toStdString();
    const int textBased = int(log.filter(QRegularExpression(QStringLiteral("^textbased PDF for: "))).size());
    const int lost = int(log.filter(QRegularExpression(QStringLiteral("^Could not make textbased PDF for: "))).size());
    // Left unfinished: what the archive does not hold, its renderer's PDF or its text PDF, and
    // what was not given up on, whether the renderer that made a PDF ended by itself or not.
    const qsizetype archived = testsupport::messagesArchivedUnder(q.archiveRoot()).size();
    EXPECT_EQ(left.captured(1).toInt(), 300 - archived - lost) << log.join('\n').toStdString();
    QStringList tail;
    if (textBased > 0)
        tail << QStringLiteral("Some emails had text based archiving");
    if (lost > 0)
        tail << QStringLiteral("%1 emails could not be archived, not even as text").arg(lost);
    EXPECT_EQ(log.mid(at + 2), tail) << log.join('\n').toStdString();
}

// ---- What the windows make of damaged settings ----

class SettingsAtStart : public AppTest
{
};

TEST_F(SettingsAtStart, TheUserIsToldThatADamagedSettingsFileWasKeptAside)
{
    const QString file = home() + QStringLiteral("/.config/com.brindlewick.quillmoorpro.plist");
    ASSERT_TRUE(testsupport::writeFile(file, "\x7f\x01 no settings at all ("));
    QuillmoorSettings::takeDamageNotices();
    QuillmoorAppDelegate &d = makeDelegate();
    d.applicationDidFinishLaunching();

    QMessageBox *told = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            told = box;
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->text().contains(file + QStringLiteral(".damaged-"))) << told->text().toStdString();
    EXPECT_FALSE(told->isModal()) << "the launch goes on";
    EXPECT_FALSE(told->accessibleName().isEmpty());
    told->close();
}

TEST_F(SettingsAtStart, ATypedRelativeDestinationGivesWayToTheLastGoodOne)
{
    // Relative to the working folder it would name a folder; it names none of its own.
    makeFolder(QStringLiteral("relative/archive"));
    makeFolder(QStringLiteral("Old"));
    settings().setObject(QStringLiteral("~/Old"), QStringLiteral("prevDestination"));
    QuillmoorAppDelegate &d = makeDelegate();
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(home()));
    d.prefsWindow()->destinationField->setText(QStringLiteral("relative/archive"));
    Q_EMIT d.prefsWindow()->destinationField->editingFinished();
    carryOutAsked();
    QDir::setCurrent(saved);
    EXPECT_EQ(settings().stringForKey(QStringLiteral("destination")), QStringLiteral("~/Old"));
}

} // namespace
