// Runs that meet a fault of their destination: a log that cannot grow (a full disk; here the
// process's file-size limit, which needs no privileges), and a destination deleted during the run;
// and of their source: a source folder that vanishes under the renderer.

#include "AppTestSupport.h"

#include "FileSizeLimit.h"
#include "StandardErrorCapture.h"

#include <algorithm>

using namespace apptest;

namespace {

class RunFaults : public EngineTest
{
protected:
    QString archive() const { return path("dest/WQ2"); }

    std::shared_ptr<RenderEmailFolders> queueRun(const QString &folder, int maxTasks = 0)
    {
        auto run = std::make_shared<RenderEmailFolders>();
        run->setFolders({folder});
        run->setDestination(archive());
        run->setSkipDuplicates(true);
        run->setMaxTasksOverride(maxTasks);
        runs.addToRunQueue(run);
        return run;
    }
    int recordedJobs() const { return readLines(path("jobs.txt")).size(); }
};

// How full the disk is: room for nothing, or for a few of the run's lines.
class FullDisk : public RunFaults, public ::testing::WithParamInterface<rlim_t>
{
};

TEST_P(FullDisk, TheLogHoldsWholeLinesAndTheSummaryReachesTheSystemLogWhenTheLogCannotTakeIt)
{
    // Every message fails alone, so each gets a long log line about its fallback (which cannot
    // be written either); the lines outgrow the room.
    const QString inbox = path("mail/" + QString(160, QChar('n')) + ".mbox/Messages");
    makeMessages(inbox, 16, "Full");
    recordJobs(false);
    qunsetenv("STANDIN_RECORD");
    qputenv("STANDIN_FAIL", "/Messages/");

    testsupport::StandardErrorCapture standardError;
    testsupport::FileSizeLimit limit(GetParam());
    ASSERT_TRUE(limit.isSet());
    queueRun(inbox);
    ASSERT_TRUE(waitForRunQueue());
    limit.lift();
    const QString errors = QString::fromUtf8(standardError.text());

    const QByteArray log = readFile(logIn(archive()));
    EXPECT_TRUE(log.isEmpty() || log.endsWith('\n')) << "no line is cut";
    const QStringList lines = logLines(archive());
    const QString summary = "Archived 0 unseen emails to: " + archive() + ", ";
    const QStringList kinds{"textbased PDF for: ", "Could not make textbased PDF for: ", summary,
                            "Some emails had text based archiving", "16 emails could not be archived, not even as text"};
    for (const QString &line : lines)
        EXPECT_TRUE(std::any_of(kinds.begin(), kinds.end(), [&](const QString &k) { return line.startsWith(k); }))
            << line.toStdString();
    // Sixteen fallback lines and two of the summary were to be written.
    const int lost = 16 + 2 - int(lines.size());
    ASSERT_GT(lost, 0) << "the log could not take every line";

    // The summary is where the user can read it: in the log, whole, or else in the system log
    // and on standard error. The status line's last text says that the disk is full; the run's
    // end comes after it.
    const bool summaryInLog = lines.contains(summary) && lines.last() == "16 emails could not be archived, not even as text";
    if (!summaryInLog) {
        EXPECT_TRUE(errors.contains(summary + "\n")) << errors.toStdString();
    }
    if (GetParam() < 64) {
        EXPECT_TRUE(log.isEmpty());
    }
    ASSERT_FALSE(sink.texts.isEmpty());
    EXPECT_EQ(sink.texts.last(), QString("The disk is full: %1 lines of %2 could not be written%3")
                                     .arg(lost)
                                     .arg(logIn(archive()), summaryInLog ? "" : "; its summary is in the system log"));
    EXPECT_EQ(sink.endedAfterTexts, QList<qsizetype>{sink.texts.size()});
}

INSTANTIATE_TEST_SUITE_P(Room, FullDisk, ::testing::Values(rlim_t(10), rlim_t(3000)),
                         [](const ::testing::TestParamInfo<rlim_t> &info) { return "bytes_" + std::to_string(info.param); });

TEST_F(RunFaults, ARunWhoseDestinationIsDeletedStopsAndMakesItNoMore)
{
    // Each renderer waits a while before it renders (and makes the destination's folders), and
    // the walk waits while two run: the destination is deleted while both wait.
    const QString inbox = path("mail/Inbox.mbox/Messages");
    makeMessages(inbox, 300, "Gone");
    recordJobs(true);
    qputenv("STANDIN_SLEEP", "12");
    testsupport::StandardErrorCapture standardError;
    auto run = queueRun(inbox, 1);
    ASSERT_TRUE(serveMainThreadUntil([&] { return recordedJobs() >= 2; }, 60000));
    ASSERT_TRUE(QDir(path("dest")).removeRecursively());

    ASSERT_TRUE(waitForRunQueue(60000));
    const QString errors = QString::fromUtf8(standardError.text());

    EXPECT_FALSE(QFileInfo::exists(path("dest"))) << "nothing is archived into a folder the run did not make";
    EXPECT_EQ(recordedJobs(), 2) << "no renderer starts after the destination has gone";
    const QString gone = "The destination folder " + archive() + " is gone: the run stopped";
    ASSERT_FALSE(sink.texts.isEmpty());
    EXPECT_EQ(sink.texts.last(), gone);
    EXPECT_TRUE(errors.contains(gone + "\n")) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QString("Archived 0 unseen emails to: %1, \n").arg(archive()))) << errors.toStdString();
    EXPECT_TRUE(errors.contains("The run was stopped before its end: 300 of the 300 message files it found were left unfinished\n"))
        << errors.toStdString();
    EXPECT_EQ(run->numberDone(), 0);
}

TEST_F(RunFaults, ASourceFolderThatVanishesLeavesTheMessagesWhosePdfsAreThereArchived)
{
    // Five messages are archived, one as text (the renderer fails on it); five more arrive later.
    const QString inbox = path("mail/Inbox.mbox/Messages");
    makeMessages(inbox, 5, "Kept");
    const QString poison = inbox + "/poison.eml";
    writeFile(poison, messageText("Poison", 40));
    recordJobs(true);
    qputenv("STANDIN_FAIL", "poison");
    queueRun(inbox);
    ASSERT_TRUE(waitForRunQueue());
    const QStringList pdfs = pdfsUnder(archive());
    ASSERT_EQ(pdfs.size(), 6);
    const QStringList lost = makeMessages(inbox, 5, "Lost", "eml", 5);

    // The next run's renderer finds the source folder gone: its job fails, and so does every
    // one-message retry of it.
    QFile::remove(path("jobs.txt"));
    qputenv("STANDIN_REMOVE", QFile::encodeName(path("mail")));
    auto run = queueRun(inbox);
    ASSERT_TRUE(waitForRunQueue());
    ASSERT_FALSE(QFileInfo::exists(inbox));
    QList<int> sizes = jobSizes();
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 11}));

    // The messages whose PDFs are there are archived (as text, the one that has only its text
    // PDF); only the others could not be.
    EXPECT_EQ(run->numberDone(), 5);
    EXPECT_EQ(run->numberFailed(), 1);
    EXPECT_EQ(run->numberFallbackFailed(), 5);
    EXPECT_EQ(pdfsUnder(archive()), pdfs);
    const QStringList log = logLines(archive());
    EXPECT_TRUE(log.contains("textbased PDF for: " + poison)) << log.join('\n').toStdString();
    QStringList notArchived;
    for (const QString &line : log.filter(QRegularExpression("^Could not make textbased PDF for: ")))
        notArchived << line.section(' ', 6, 6);
    notArchived.sort();
    EXPECT_EQ(notArchived, lost) << log.join('\n').toStdString();
    EXPECT_EQ(log.mid(log.size() - 3), (QStringList{"Archived 5 unseen emails to: " + archive() + ", ",
                                                    "Some emails had text based archiving",
                                                    "5 emails could not be archived, not even as text"}));
    EXPECT_TRUE(sink.texts.contains("Archived 5 emails in: " + archive() + "."));
}

} // namespace
