// The jobs a run builds and hands out, with the stand-in renderer: their sizes, their keys, the
// folder boundaries, names that are no UTF-8 text.

#include "AppTestSupport.h"
#include "PropertyList.h"

#include <fcntl.h>
#include <unistd.h>

using namespace apptest;

namespace {

class RunJobs : public EngineTest
{
protected:
    std::shared_ptr<RenderEmailFolders> runOver(const QStringList &folders)
    {
        auto run = RenderEmailFolders::render(folders, path("dest/WQ2"), true);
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
    const std::optional<QVariantMap> back = RenderEmailFolders::dictionaryFromBase64(*argument);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->value("emlFiles").toStringList(), job.value("emlFiles").toStringList());
    EXPECT_EQ(back->value("skipDuplicates"), QVariant(true));
    EXPECT_FALSE(RenderEmailFolders::dictionaryFromBase64("%%% no job %%%").has_value());
    EXPECT_FALSE(RenderEmailFolders::base64FromDictionary({{"bad", QVariant()}}).has_value());
    EXPECT_GE(numberOfProcessors(), 1);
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
    RenderEmailFolders::addToRunQueue(run);
    EXPECT_TRUE(serveMainThreadUntil([&] {
        most = std::max(most, run->runningTaskCount());
        return RenderEmailFolders::opQ().operationCount() == 0;
    }, 60000));
    EXPECT_LE(most, 2);
    EXPECT_EQ(run->numberDone(), 500);
}

TEST(RendererLookup, TheBuildTreesRendererIsFoundBesideTheProgramsFolder)
{
    RenderEmailFolders::setDefaultRendererPath({});
    // The tests live in build/tests, vantorel in build/renderer: the build tree's layout.
    EXPECT_EQ(QFileInfo(RenderEmailFolders::locateRenderer()).canonicalFilePath(),
              QFileInfo(vantorelPath()).canonicalFilePath());
    RenderEmailFolders::setDefaultRendererPath("/opt/elsewhere/vantorel");
    EXPECT_EQ(RenderEmailFolders::locateRenderer(), "/opt/elsewhere/vantorel");
    RenderEmailFolders::setDefaultRendererPath({});
}

TEST(RendererLookup, AMissingRendererEndsTheProgramWithStatusZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto run = std::make_shared<RenderEmailFolders>();
            run->setRendererPath("/nonexistent/vantorel");
            run->launchJobTask({{"emlFiles", QStringList{"/m/1.eml"}}, {"destinationFolder", "/d"}});
        },
        ::testing::ExitedWithCode(0), "Could not find vantorel exe at /nonexistent/vantorel");
}

} // namespace
