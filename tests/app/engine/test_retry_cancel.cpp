// Failed jobs and cancels: one-message retries, the text-based fallback PDF, cancel during the
// walk, during retries and of a queued run, the bound on every process, single-job runs.

#include "AppTestSupport.h"

#include "ArchivedMessages.h"
#include "MoreUtils.h"

#include <QElapsedTimer>
#include <QProcess>

#include <cerrno>
#include <sys/wait.h>

using namespace apptest;

namespace {

class RetryAndCancel : public EngineTest
{
protected:
    QString archive() const { return path("dest/WQ2"); }
    QString inbox() const { return path("mail/Inbox.mbox/Messages"); }

    std::shared_ptr<RenderEmailFolders> queueRun(const QString &folder, const QString &dest, int maxTasks = 0)
    {
        auto run = std::make_shared<RenderEmailFolders>();
        run->setFolders({folder});
        run->setDestination(dest);
        run->setSkipDuplicates(true);
        run->setMaxTasksOverride(maxTasks);
        runs.addToRunQueue(run);
        return run;
    }
    std::shared_ptr<RenderEmailFolders> runOver(const QString &folder)
    {
        auto run = runs.render({folder}, archive(), true);
        EXPECT_TRUE(waitForRunQueue());
        return run;
    }
    // The retries of a job start with the same path as the job: only the sizes are compared.
    QList<int> sortedJobSizes() const
    {
        QList<int> sizes = jobSizes();
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    }
    int recordedJobs() const { return readLines(path("jobs.txt")).size(); }

    static bool noChildLeft()
    {
        int status = 0;
        return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
    }
};

TEST_F(RetryAndCancel, AFailedJobIsRetriedMessageByMessageAndTheFailingOneGetsTheTextFallback)
{
    makeMessages(inbox(), 3, "Fine");
    writeFile(inbox() + "/poison.eml", messageText("Poison pill", 40));
    recordJobs(true);
    qputenv("STANDIN_FAIL", "poison");

    auto run = runOver(inbox());

    EXPECT_EQ(sortedJobSizes(), (QList<int>{1, 1, 1, 1, 4}));
    // A retry is the failed job with one path.
    const QStringList lines = jobLines();
    for (const QString &line : lines)
        EXPECT_EQ(line.section('\t', 2), lines.first().section('\t', 2));
    EXPECT_EQ(run->numberDone(), 3);
    EXPECT_EQ(run->numberFailed(), 1);

    const QStringList pdfs = pdfsUnder(archive());
    ASSERT_EQ(pdfs.size(), 4);
    const QStringList fallback = pdfs.filter("Poison pill");
    ASSERT_EQ(fallback.size(), 1);
    // The fallback dates the message by its file's creation (here: modification) time.
    const QFileInfo info(inbox() + "/poison.eml");
    const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    EXPECT_TRUE(fallback.first().startsWith(archive() + path("mail/Inbox.mbox") + "/"))
        << fallback.first().toStdString();
    EXPECT_TRUE(fallback.first().contains("/" + MoreUtils::dateFoldersPathFragmentForDate(created.toUTC()) + "/"))
        << fallback.first().toStdString();
    EXPECT_TRUE(pdfText(fallback.first()).contains("Hello Bob, message 40."));

    const QStringList log = logLines(archive());
    EXPECT_TRUE(log.contains("textbased PDF for: " + fallback.first()));
    EXPECT_EQ(log.mid(log.size() - 2),
              (QStringList{"Archived 3 unseen emails to: " + archive() + ", ", "Some emails had text based archiving"}));
    EXPECT_EQ(readLines(fileListIn(archive())).filter(fallback.first() + ",").size(), 1);
    EXPECT_EQ(sink.texts.mid(sink.texts.size() - 2),
              (QStringList{"Archived 3 emails in: " + archive() + ".",
                           "Some (over 1) emails used text based archiving. See the file 'Quillmoor Log.txt'"}));
    EXPECT_EQ(sink.endedAfterTexts, QList<qsizetype>{sink.texts.size()});
}

TEST_F(RetryAndCancel, AKilledRendererCountsAsAFailure)
{
    makeMessages(inbox(), 2, "Fine");
    writeFile(inbox() + "/zkill.eml", messageText("Killer", 41));
    recordJobs(false);
    qputenv("STANDIN_KILL", "zkill");

    auto run = runOver(inbox());

    EXPECT_EQ(sortedJobSizes(), (QList<int>{1, 1, 1, 3}));
    EXPECT_EQ(run->numberDone(), 2);
    EXPECT_EQ(run->numberFailed(), 1);
    EXPECT_EQ(pdfsUnder(archive()).filter("Killer").size(), 1);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(RetryAndCancel, AFallbackThatStopsEarlyNamesTheMessageFile)
{
    // First run: the fallback writes the PDF. Second run: the PDF is there, so the fallback
    // writes nothing and the log names the message file. Third: the folder is excluded.
    const QString poison = inbox() + "/poison.eml";
    writeFile(poison, messageText("Stubborn", 42));
    recordJobs(false);
    qputenv("STANDIN_FAIL", "poison");

    runOver(inbox());
    const QStringList pdfs = pdfsUnder(archive());
    ASSERT_EQ(pdfs.size(), 1);
    const QByteArray before = readFile(pdfs.first());
    EXPECT_TRUE(logLines(archive()).contains("textbased PDF for: " + pdfs.first()));

    auto second = runOver(inbox());
    EXPECT_EQ(second->numberFailed(), 1);
    EXPECT_TRUE(logLines(archive()).contains("textbased PDF for: " + poison));
    EXPECT_EQ(readFile(pdfs.first()), before);
    EXPECT_TRUE(second->lastWrittenPath().isEmpty());

    QuillmoorSettings::addExcludeFolder(inbox());
    QFile::remove(pdfs.first());
    runOver(inbox());
    EXPECT_TRUE(logLines(archive()).contains("textbased PDF for: " + poison));
    EXPECT_TRUE(pdfsUnder(archive()).isEmpty());
}

TEST_F(RetryAndCancel, ACancelDuringTheWalkDropsTheJobBeingFilledAndStillWritesTheSummary)
{
    makeMessages(inbox(), 1000, "Walk");
    recordJobs(false);
    qputenv("STANDIN_SLEEP", "0.5");
    auto run = queueRun(inbox(), archive(), 1);
    ASSERT_TRUE(serveMainThreadUntil([&] { return recordedJobs() >= 2; }, 60000));

    runs.cancelAllWait();
    ASSERT_TRUE(waitForRunQueue());

    const QList<int> sizes = jobSizes();
    EXPECT_LT(sizes.size(), 10);
    for (int size : sizes)
        EXPECT_EQ(size, 100);
    EXPECT_LT(run->numberScanned(), 1000);
    EXPECT_EQ(run->numberToDo(), 1000);
    EXPECT_EQ(run->numberDone(), 100 * sizes.size());
    EXPECT_TRUE(sink.texts.contains(QString("Archived %1 emails in: %2.").arg(run->numberDone()).arg(archive())));
    // The log says that the run was stopped, and what it left.
    const QStringList log = logLines(archive());
    EXPECT_EQ(log.mid(log.size() - 2),
              (QStringList{QString("Archived %1 unseen emails to: %2, ").arg(run->numberDone()).arg(archive()),
                           QString("The run was stopped before its end: %1 of the 1000 message files it found were left "
                                   "unfinished")
                               .arg(1000 - run->numberDone())}));
    EXPECT_TRUE(sink.amounts.last().done);
    EXPECT_EQ(settings().integerForKey("archiveFormatVersion"), 2);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(RetryAndCancel, ACancelDuringRetriesStartsNoFurtherRetry)
{
    makeMessages(inbox(), 8, "Retry");
    recordJobs(false);
    qputenv("STANDIN_FAIL_BATCH", "1");
    // Every process lives a second: retries started half a second apart overlap.
    qputenv("STANDIN_SLEEP", "1");
    auto run = queueRun(inbox(), archive());
    // The failed batch is reaped before its retries start, so two processes of the run are two
    // retries already launched.
    ASSERT_TRUE(serveMainThreadUntil([&] { return run->runningTaskCount() >= 2; }, 60000));

    runs.cancelAllWait();
    ASSERT_TRUE(waitForRunQueue());

    const int retries = recordedJobs() - 1;
    EXPECT_GE(retries, 2);
    EXPECT_LT(retries, 8);
    EXPECT_EQ(run->numberDone(), retries);
    EXPECT_EQ(run->numberFailed(), 0);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(RetryAndCancel, TheCancelMakesTheFallbackItsRunWaitsForAndEndsWhenTheRunHasEnded)
{
    // One message whose renderer fails while the cancel waits: the run needs its fallback PDF,
    // which is made on the main thread, the very thread that waits for the run.
    writeFile(inbox() + "/poison.eml", messageText("Poison pill", 7));
    recordJobs(false);
    qputenv("STANDIN_FAIL", "poison");
    qputenv("STANDIN_SLEEP", "1.5");
    auto run = queueRun(inbox(), archive());
    ASSERT_TRUE(serveMainThreadUntil([&] { return run->runningTaskCount() == 1; }, 60000));

    runs.cancelAllWait();
    // The run had its fallback during the wait, drained and ended: the wait did not have to
    // give up on it.
    EXPECT_EQ(runs.runQueueCount(), 0);
    EXPECT_EQ(run->numberFailed(), 1);
    const QStringList fallback = pdfsUnder(archive()).filter("Poison pill");
    EXPECT_EQ(fallback.size(), 1);
    EXPECT_TRUE(logLines(archive()).contains("textbased PDF for: " + fallback.value(0)));
}

TEST_F(RetryAndCancel, TheMainThreadGoesOnWithItsEventsWhileTheCancelWaits)
{
    makeMessages(inbox(), 1, "Waited");
    recordJobs(false);
    // The renderer works until the main thread, waiting for the run, handles an event.
    const QString gate = path("served");
    qputenv("STANDIN_WAIT_FOR", QFile::encodeName(gate));
    auto run = queueRun(inbox(), archive());
    ASSERT_TRUE(serveMainThreadUntil([&] { return recordedJobs() == 1; }, 60000));

    std::optional<int> queuedWhenServed;
    QObject context;
    QMetaObject::invokeMethod(&context, [&] {
        queuedWhenServed = runs.runQueueCount();
        writeFile(gate, "go\n");
    }, Qt::QueuedConnection);
    runs.cancelAllWait();

    ASSERT_TRUE(queuedWhenServed.has_value()) << "the event waited for the end of the wait";
    EXPECT_EQ(*queuedWhenServed, 1) << "handled while the run was still there";
    // The wait still lasted until the run had ended, which it did by itself.
    EXPECT_EQ(runs.runQueueCount(), 0);
    EXPECT_EQ(run->numberDone(), 1);
}

TEST_F(RetryAndCancel, WhatTheStoppedRenderersArchivedIsNotLeftUnfinished)
{
    // A job of 100 and a job of 1, each archived by the real renderer, whose process then works
    // on until the end of the cancel's wait ends it: no job ends by itself.
    makeMessages(inbox(), 101, "Placed");
    runs.setRendererPath(standinPath());
    qputenv("STANDIN_RUN", QFile::encodeName(vantorelPath()));
    qputenv("STANDIN_HANG", "/");
    auto run = queueRun(inbox(), archive());
    ASSERT_TRUE(serveMainThreadUntil([&] { return testsupport::messagesArchivedUnder(archive()).size() == 101; }, 600000));

    runs.cancelAllWait();
    ASSERT_TRUE(waitForRunQueue());

    // What the archive holds is archived, whatever ended the renderer that made it.
    const qsizetype archived = testsupport::messagesArchivedUnder(archive()).size();
    const QStringList log = logLines(archive());
    EXPECT_TRUE(log.contains(QString("The run was stopped before its end: %1 of the 101 message files it found were left "
                                     "unfinished")
                                 .arg(101 - archived)))
        << log.join('\n').toStdString();
    // The summary line still counts the messages of the jobs that ended well, and the one message
    // that failed alone and is found archived; no text PDF was needed.
    EXPECT_TRUE(log.contains(QString("Archived %1 unseen emails to: %2, ").arg(run->numberDone()).arg(archive())));
    EXPECT_EQ(run->numberDone(), 1);
    EXPECT_EQ(run->numberFailed(), 0);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(RetryAndCancel, ARunStillWaitingInTheQueueNeverStarts)
{
    makeMessages(inbox(), 1, "First");
    recordJobs(false);
    qputenv("STANDIN_SLEEP", "1");
    const QString otherDest = path("other/WQ2");
    writeFile(logIn(otherDest), "kept\n");
    auto first = queueRun(inbox(), archive());
    auto waiting = queueRun(inbox(), otherDest);
    ASSERT_TRUE(serveMainThreadUntil([&] { return recordedJobs() >= 1; }, 60000));

    runs.cancelAllWait();
    ASSERT_TRUE(waitForRunQueue());

    EXPECT_EQ(recordedJobs(), 1);
    EXPECT_EQ(first->numberDone(), 1);
    EXPECT_EQ(waiting->numberToDo(), 0);
    EXPECT_EQ(readFile(fileListIn(otherDest)), QByteArray());
    EXPECT_FALSE(QFileInfo::exists(fileListIn(otherDest)));
    EXPECT_EQ(readFile(logIn(otherDest)), "kept\n");
}

TEST_F(RetryAndCancel, EveryProcessEndsWithinTheCancelBound)
{
    writeFile(inbox() + "/slow.eml", messageText("Slow one", 43));
    recordJobs(false);
    qputenv("STANDIN_SLEEP", "120");
    auto run = queueRun(inbox(), archive());
    ASSERT_TRUE(serveMainThreadUntil([&] { return recordedJobs() >= 1; }, 60000));

    QElapsedTimer timer;
    timer.start();
    runs.cancelAllWait(); // 20.5 s at most, then the process is terminated
    ASSERT_TRUE(waitForRunQueue(30000));
    EXPECT_LT(timer.elapsed(), 30000);

    // The terminated one-message job got its fallback.
    EXPECT_EQ(run->numberFailed(), 1);
    EXPECT_EQ(pdfsUnder(archive()).filter("Slow one").size(), 1);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(RetryAndCancel, ASingleJobRunReportsAfterTwoSecondsAndIsNotCancelled)
{
    const QString message = path("drop/Dropped note.eml");
    writeFile(message, messageText("Dropped", 44));
    const QString dest = home() + "/Picked";
    auto run = std::make_shared<RenderEmailFolders>();
    run->setDestination(dest);
    run->setUseDestinationAsIs(true);
    run->setSingleJobDict(RenderJob::fromDictionary({{"emlFiles", QStringList{message}},
                                                     {"mboxFiles", QStringList{}},
                                                     {"destinationFolder", dest},
                                                     {"useDestinationAsIs", true},
                                                     {"useDestinationAsIsYearMonth", false},
                                                     {"skipDuplicates", false}}));
    runs.addSingleJobRun(run);
    runs.cancelAllWait();

    ASSERT_TRUE(serveMainThreadUntil([&] { return !sink.texts.isEmpty(); }, 60000));
    EXPECT_EQ(sink.texts, QStringList{"'Dropped note' rendered to: '~/Picked'"});
    ASSERT_TRUE(serveMainThreadUntil([&] { return pdfsUnder(dest).size() == 1; }, 120000));
    EXPECT_FALSE(QFileInfo::exists(logIn(dest)));
}

} // namespace
