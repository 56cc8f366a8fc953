// The jobs a run builds and hands out, with the stand-in renderer: their sizes, their keys, the
// folder boundaries, names that are no UTF-8 text.

#include "AppTestSupport.h"

#include "Coding.h"
#include "PropertyList.h"

#include <QSignalSpy>

#include <fcntl.h>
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
    const QString inbox = path("mail/Inbox.mbox");
    makeMessages(inbox, 500, "Many");
    recordJobs(false);
    qputenv("STANDIN_SLEEP", "0.3");
    auto run = std::make_shared<RenderEmailFolders>();
    run->setFolders({inbox});
    run->setDestination(path("dest/WQ2"));
    run->setSkipDuplicates(true);
    run->setMaxTasksOverride(1);
    int most = 0;
    runs.addToRunQueue(run);
    EXPECT_TRUE(serveMainThreadUntil([&] {
        most = std::max(most, run->runningTaskCount());
        return runs.opQ().operationCount() == 0;
    }, 60000));
    EXPECT_LE(most, 2);
    EXPECT_EQ(run->numberDone(), 500);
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
