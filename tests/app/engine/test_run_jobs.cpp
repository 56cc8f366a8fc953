// The jobs a run builds and hands out, with the stand-in renderer: their sizes, their keys, the
// folder boundaries, names that are no UTF-8 text, entries named like messages that are no files,
// and the bound on the processes of the walk (the processors this process may use) and of the retries.

#include "AppTestSupport.h"

#include "Coding.h"
#include "PropertyList.h"

#include <QSignalSpy>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

class RunJobs : public EngineTest
{
protected:
    std::shared_ptr<RenderEmailFolders> runOver(const QStringList &folders)
    {
        auto run = runs.render(folders, path("dest/WQ2"), true);
        EXPECT_TRUE(waitForRunQueue());
        return run;
    }
    // Serves the main thread until the runs have ended; the most processes the run had at once.
    int mostRunningUntilTheEnd(const RenderEmailFolders &run, bool *ended)
    {
        int most = 0;
        *ended = serveMainThreadUntil([&] {
            most = std::max(most, run.runningTaskCount());
            return runs.opQ().operationCount() == 0;
        }, 120000);
        return most;
    }
    // Queues a run of `messages` messages whose stand-in renderers each take `seconds`, with the
    // walk's bound maxTasks (0: the processors this process may use).
    std::shared_ptr<RenderEmailFolders> queueSlowRun(int messages, const char *seconds, int maxTasks)
    {
        const QString inbox = path("mail/Inbox.mbox");
        makeMessages(inbox, messages, "Bounded");
        recordJobs(false);
        qputenv("STANDIN_SLEEP", seconds);
        return queueRun(inbox, maxTasks);
    }
    // Queues a folder run of one folder that lets the walk run maxTasks processes.
    std::shared_ptr<RenderEmailFolders> queueRun(const QString &folder, int maxTasks)
    {
        auto run = std::make_shared<RenderEmailFolders>();
        run->setFolders({folder});
        run->setDestination(path("dest/WQ2"));
        run->setSkipDuplicates(true);
        run->setMaxTasksOverride(maxTasks);
        runs.addToRunQueue(run);
        return run;
    }
};

TEST_F(RunJobs, TwoFoldersOf150GiveFourJobsThatNeverMixTheFolders)
{
    const QString a = path("mail/A.mbox");
    const QString b = path("mail/B.mbox");
    makeMessages(a, 150, "A");
    makeMessages(b, 150, "B");
    recordJobs(false);

    auto run = runOver({a, b});

    EXPECT_EQ(jobSizes(), (QList<int>{100, 50, 100, 50}));
    const QStringList lines = jobLines();
    ASSERT_EQ(lines.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QString folder = i < 2 ? a : b;
        for (const QString &p : lines[i].section('\t', 1, 1).split('|'))
            EXPECT_TRUE(p.startsWith(folder + "/")) << p.toStdString();
    }
    // Walk order: the first job holds the first 100 names.
    EXPECT_TRUE(lines[0].section('\t', 1, 1).startsWith(a + "/0000.eml|" + a + "/0001.eml|"));
    EXPECT_EQ(run->numberDone(), 300);
    EXPECT_EQ(run->numberToDo(), 300);
}

TEST_F(RunJobs, JobKeysFollowTheSettings)
{
    const QString inbox = path("mail/Inbox.mbox");
    makeMessages(inbox, 1, "Keys");
    recordJobs(false);
    const QString common = "destinationFolder,emlFiles,skipDuplicates,useDestinationAsIs,useDestinationAsIsYearMonth";

    runOver({inbox});
    settings().setBool(true, "MakeWindowsFriendlyFilenames");
    settings().setBool(true, "DontAddTinyHeaders");
    QuillmoorSettings::addExcludeFolder(path("mail/Junk.mbox"));
    runOver({inbox});

    const QStringList lines = jobLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].section('\t', 2), common);
    EXPECT_EQ(lines[1].section('\t', 2),
              "DontAddTinyHeaders,MakeWindowsFriendlyFilenames,destinationFolder,emlFiles,foldersToExclude,"
              "skipDuplicates,useDestinationAsIs,useDestinationAsIsYearMonth");
}

TEST_F(RunJobs, AJobDecodesToTheDictionaryThatWasEncoded)
{
    const QVariantMap job{{"emlFiles", QStringList{"/m/1.eml", "/m/2.emlx"}},
                          {"destinationFolder", "/d/WQ2"},
                          {"skipDuplicates", true},
                          {"useDestinationAsIs", false}};
    const std::optional<QString> argument = RenderEmailFolders::base64FromDictionary(job);
    ASSERT_TRUE(argument.has_value());
    EXPECT_FALSE(argument->contains('\n'));
    EXPECT_TRUE(QByteArray::fromBase64(argument->toLatin1()).startsWith("bplist00"));
    const std::optional<QVariant> back = platform::propertyListFromData(dataWithBase64EncodedString(*argument));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->toMap().value("emlFiles").toStringList(), job.value("emlFiles").toStringList());
    EXPECT_EQ(back->toMap().value("skipDuplicates"), QVariant(true));
    EXPECT_FALSE(RenderEmailFolders::base64FromDictionary({{"bad", QVariant()}}).has_value());
    EXPECT_GE(numberOfProcessors(), 1);
}

// The typed job is what both programs read and write: the renderer's parser reads back what the
// application's job gives, each kind of job with its keys.
TEST(RenderJobDictionary, ReadsBackWhatItWrites)
{
    RenderJob folderJob;
    folderJob.emlFiles = {"/m/1.eml", "/m/2.emlx"};
    folderJob.foldersToExclude = {"/m/Junk"};
    folderJob.destinationFolder = "/d/WQ2";
    folderJob.makeWindowsFriendlyFilenames = true;
    RenderJob openedJob;
    openedJob.emlFiles = {"/o/a.eml"};
    openedJob.mboxFiles = QStringList{"/o/b.mbox"};
    openedJob.destinationFolder = "/o";
    openedJob.useDestinationAsIs = true;
    openedJob.skipDuplicates = false;
    openedJob.dontAddTinyHeaders = true;

    struct Case
    {
        RenderJob job;
        QStringList keys;
    };
    const Case cases[] = {
        {folderJob, {"MakeWindowsFriendlyFilenames", "destinationFolder", "emlFiles", "foldersToExclude", "skipDuplicates",
                     "useDestinationAsIs", "useDestinationAsIsYearMonth"}},
        {openedJob, {"DontAddTinyHeaders", "destinationFolder", "emlFiles", "mboxFiles", "skipDuplicates",
                     "useDestinationAsIs", "useDestinationAsIsYearMonth"}},
    };
    for (const Case &c : cases) {
        const QVariantMap dictionary = c.job.toDictionary();
        EXPECT_EQ(dictionary.keys(), c.keys);
        const RenderJob back = RenderJob::fromDictionary(dictionary);
        EXPECT_EQ(back.emlFiles, c.job.emlFiles);
        EXPECT_EQ(back.emlEntryCount, c.job.emlFiles.size());
        EXPECT_EQ(back.mboxFiles, c.job.mboxFiles);
        EXPECT_EQ(back.foldersToExclude, c.job.foldersToExclude);
        EXPECT_EQ(back.destinationFolder, c.job.destinationFolder);
        EXPECT_EQ(back.useDestinationAsIs, c.job.useDestinationAsIs);
        EXPECT_EQ(back.useDestinationAsIsYearMonth, c.job.useDestinationAsIsYearMonth);
        EXPECT_EQ(back.skipDuplicates, c.job.skipDuplicates);
        EXPECT_EQ(back.makeWindowsFriendlyFilenames, c.job.makeWindowsFriendlyFilenames);
        EXPECT_EQ(back.dontAddTinyHeaders, c.job.dontAddTinyHeaders);
        // A retry is the same job with one message.
        const RenderJob retry = back.withEmlFiles({"/m/2.emlx"});
        QVariantMap expected = dictionary;
        expected.insert("emlFiles", QStringList{"/m/2.emlx"});
        EXPECT_EQ(retry.toDictionary(), expected);
    }
}

TEST_F(RunJobs, AFileNameThatIsNoUtf8TextIsNamedInTheLogAndLeftOut)
{
    const QString inbox = path("mail/Inbox.mbox");
    makeMessages(inbox, 2, "Fine");
    const QByteArray bad = QFile::encodeName(inbox) + "/caf\xe9.eml";
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray text = messageText("Latin-1 name", 5);
    ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
    ::close(fd);
    recordJobs(false);

    auto run = runOver({inbox});

    EXPECT_EQ(jobSizes(), QList<int>{2});
    EXPECT_EQ(run->numberScanned(), 3);
    EXPECT_TRUE(logLines(path("dest/WQ2"))
                    .contains("Not archived, its file name is not UTF-8: " + inbox + "/caf\\xe9.eml"));
    ::unlink(bad.constData()); // the temporary folder's clean-up reads names as text
}

TEST_F(RunJobs, TheWalkKeepsAtMostMaxTasksPlusOneProcessesRunning)
{
    auto run = queueSlowRun(500, "0.3", 1);
    bool ended = false;
    const int most = mostRunningUntilTheEnd(*run, &ended);
    EXPECT_TRUE(ended);
    EXPECT_LE(most, 2);
    EXPECT_EQ(run->numberDone(), 500);
}

// Restricts every thread of this process to its first processor, as "taskset -a -c" does.
bool runOnOneProcessor()
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0)
        return false;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &mine))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    for (const QString &thread : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (::sched_setaffinity(pid_t(thread.toInt()), sizeof one, &one) != 0)
            return false;
    return true;
}

TEST_F(RunJobs, TheWalkCountsTheProcessorsThisProcessMayUse)
{
    // The count is taken once in a process: the run goes on in a process of its own that may use
    // one processor, so that it keeps two renderers at most, however many the machine has.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!runOnOneProcessor()) {
                std::fprintf(stderr, "the affinity could not be set\n");
                std::_Exit(2);
            }
            // Renderers slow enough that every job of a walk without a bound would run at once.
            auto run = queueSlowRun(400, "1", 0);
            bool ended = false;
            const int most = mostRunningUntilTheEnd(*run, &ended);
            std::fprintf(stderr, "ended %d, bound %d, most running %d, done %lld\n", int(ended), int(run->maxTasks()), most,
                         (long long)run->numberDone());
            std::fflush(stderr);
            std::_Exit(ended && run->maxTasks() == 1 && most == 2 && run->numberDone() == 400 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RunJobs, EntriesNamedLikeMessagesThatAreNoFilesAreNamedInTheLog)
{
    const QString inbox = path("mail/Inbox.mbox");
    makeMessages(inbox, 2, "Fine");
    ASSERT_TRUE(QDir().mkpath(inbox + "/folder.eml"));
    ASSERT_TRUE(QFile::link("/etc/passwd", inbox + "/link.eml"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(inbox + "/pipe.emlx").constData(), 0644), 0);
    recordJobs(false);

    auto run = runOver({inbox});

    EXPECT_EQ(jobSizes(), QList<int>{2});
    EXPECT_EQ(run->numberScanned(), 5);
    EXPECT_EQ(run->numberDone(), 2);
    const QStringList log = logLines(path("dest/WQ2"));
    EXPECT_EQ(log.filter("Not archived"), (QStringList{"Not archived, it is a folder: " + inbox + "/folder.eml",
                                                       "Not archived, it is a symbolic link: " + inbox + "/link.eml",
                                                       "Not archived, it is a FIFO: " + inbox + "/pipe.emlx"}));
}

TEST_F(RunJobs, RetriesKeepToTheProcessBoundAndEndedProcessesAreReapedAsTheyEnd)
{
    const QString inbox = path("mail/Inbox.mbox");
    makeMessages(inbox, 10, "Retried");
    recordJobs(false);
    const QString tally = path("tally.txt");
    qputenv("STANDIN_TALLY", QFile::encodeName(tally));
    qputenv("STANDIN_FAIL_BATCH", "1");
    // Retries started half a second apart would overlap three at a time.
    qputenv("STANDIN_SLEEP", "1.5");
    auto run = queueRun(inbox, 1);
    ASSERT_TRUE(waitForRunQueue());

    QList<int> sizes = jobSizes();
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 10}));
    EXPECT_EQ(run->numberDone(), 10);
    // "<running> <most running> <most ended and not reaped>"
    const QList<QByteArray> counts = readFile(tally).trimmed().split(' ');
    ASSERT_EQ(counts.size(), 3);
    EXPECT_EQ(counts[0], "0");
    EXPECT_LE(counts[1].toInt(), 2);
    EXPECT_LE(counts[2].toInt(), 2);
}

TEST(RendererLookup, TheBuildTreesRendererIsFoundBesideTheProgramsFolder)
{
    RunQueue runs;
    // The tests live in build/tests, vantorel in build/renderer: the build tree's layout.
    EXPECT_EQ(QFileInfo(runs.rendererPath()).canonicalFilePath(), QFileInfo(vantorelPath()).canonicalFilePath());
    EXPECT_EQ(runs.rendererPath(), RunQueue::locateRenderer());
    runs.setRendererPath("/opt/elsewhere/vantorel");
    EXPECT_EQ(runs.rendererPath(), "/opt/elsewhere/vantorel");
}

TEST(RendererLookup, AMissingRendererStopsTheRunAndIsToldWithThePlacesLookedAt)
{
    auto run = std::make_shared<RenderEmailFolders>();
    run->setRendererPath("/nonexistent/vantorel");
    QSignalSpy missing(run.get(), &RenderEmailFolders::rendererMissing);
    run->launchJobTask(RenderJob::fromDictionary({{"emlFiles", QStringList{"/m/1.eml"}}, {"destinationFolder", "/d"}}));
    // The process goes on: the application tells the user and ends with a failure.
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing[0][0].toString(), "/nonexistent/vantorel");
    EXPECT_TRUE(run->isCancelled()) << "no further job is started";
    EXPECT_EQ(run->runningTaskCount(), 0);

    RunQueue runs;
    EXPECT_EQ(runs.rendererPlaces().size(), 2) << "beside the program, then the build tree";
    runs.setRendererPath("/opt/elsewhere/vantorel");
    EXPECT_EQ(runs.rendererPlaces(), QStringList{"/opt/elsewhere/vantorel"});
}

} // namespace
