// Runs that meet a fault of their destination: a log that cannot grow (a full disk; here the
// process's file-size limit, which needs no privileges), and a destination deleted during the run.

#include "AppTestSupport.h"

#include "FileSizeLimit.h"
#include "StandardErrorCapture.h"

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

TEST_F(RunFaults, ALogThatCannotGrowHoldsWholeLinesAndTheSummaryGoesToTheSystemLog)
{
    // Every message fails alone, so each gets a log line naming its fallback; with their long
    // folder the lines outgrow the limit.
    const QString inbox = path("mail/" + QString(160, QChar('n')) + ".mbox/Messages");
    makeMessages(inbox, 16, "Full");
    recordJobs(false);
    qunsetenv("STANDIN_RECORD");
    qputenv("STANDIN_FAIL", "/Messages/");
    constexpr rlim_t kLimit = 3000;

    testsupport::StandardErrorCapture standardError;
    testsupport::FileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.isSet());
    auto run = queueRun(inbox);
    ASSERT_TRUE(waitForRunQueue());
    limit.lift();
    const QString errors = QString::fromUtf8(standardError.text());

    const QByteArray log = readFile(logIn(archive()));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.endsWith('\n'));
    const QStringList lines = logLines(archive());
    EXPECT_LT(lines.size(), 16) << "the log could not take every line";
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith("textbased PDF for: " + archive() + "/") || line.startsWith("textbased PDF for: " + inbox + "/"))
            << line.toStdString();

    // The summary is where the user can read it: the system log and standard error.
    EXPECT_TRUE(errors.contains("Archived 0 unseen emails to: " + archive() + ", \n")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("Some emails had text based archiving\n"));
    // The status line's last text says the disk is full; the run's end comes after it.
    ASSERT_FALSE(sink.texts.isEmpty());
    EXPECT_EQ(sink.texts.last(), QString("The disk is full: %1 lines of %2 could not be written; its summary is in the system log")
                                     .arg(16 - lines.size() + 2)
                                     .arg(logIn(archive())));
    EXPECT_EQ(sink.endedAfterTexts, QList<qsizetype>{sink.texts.size()});
    EXPECT_EQ(run->numberFailed(), 16);
}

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
    EXPECT_TRUE(errors.contains(QString("Archived 0 unseen emails to: %1, stopped after %2 of 300 message files\n")
                                    .arg(archive())
                                    .arg(run->numberScanned())))
        << errors.toStdString();
    EXPECT_EQ(run->numberDone(), 0);
}

} // namespace
