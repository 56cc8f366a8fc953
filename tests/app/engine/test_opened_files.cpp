// Opened and dropped files with the real renderer: the single-job run of message files, mbox
// files split under "000_eml_files" and archived by mbox runs into the destination's year and
// month folders, and the text-based fallback of a message that fails alone in an mbox run.

#include "AppTestSupport.h"

#include "MoreUtils.h"
#include "MboxSplitter.h"
#include "StandardErrorCapture.h"
#include "TextFallbackPdf.h"

#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

using namespace apptest;
using testsupport::StandardErrorCapture;

namespace {


// An mbox of `count` messages whose bodies hold a "From " line quoted as ">From ".
QByteArray mboxText(const QString &stem, int count, const QByteArray &eol = "\n")
{
    QByteArray mbox;
    for (int i = 0; i < count; ++i) {
        QByteArray message = messageText(QString("%1 %2").arg(stem).arg(i), i);
        message.replace("\r\n", "\n");
        message += ">From the quoted line\n";
        mbox += "From ann@example.com Thu Jul  4 09:05:03 2013\n" + message + "\n";
    }
    mbox.replace("\n", eol);
    return mbox;
}

class OpenedFilesRun : public EngineTest
{
protected:
    QString destination() const { return home() + "/Chosen"; }

    std::shared_ptr<RenderEmailFolders> open(const QStringList &filenames)
    {
        return runs.renderSeveralEmailsNow(OpenedFiles{filenames, destination()});
    }

    // The split folders made under the destination.
    QStringList splitFolders() const
    {
        QDir dir(destination() + "/000_eml_files");
        QStringList folders;
        for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            folders << dir.filePath(name);
        return folders;
    }

    // Waits for a single-job run's report and for its renderer to write `pdfs` PDFs.
    bool waitForSingleJob(const QString &report, const QString &folder, int pdfs)
    {
        return serveMainThreadUntil(
            [&] { return sink.texts.contains(report) && pdfsUnder(folder).size() >= pdfs; }, 120000);
    }
};

TEST_F(OpenedFilesRun, MboxIsSplitAndArchivedIntoTheYearAndMonthFolders)
{
    const QString mbox = path("in/Archive.mbox");
    writeFile(mbox, mboxText("Split", 3));

    EXPECT_EQ(open({mbox}), nullptr);
    ASSERT_TRUE(waitForRunQueue());

    // The split folder: "000_eml_files/<date-time prefix of the split>", three slices.
    const QStringList folders = splitFolders();
    ASSERT_EQ(folders.size(), 1);
    static const QRegularExpression prefix("^\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\dZ $");
    EXPECT_TRUE(prefix.match(QFileInfo(folders[0]).fileName()).hasMatch()) << folders[0].toStdString();
    const QStringList split = filesUnder(folders[0], {"*.eml"});
    ASSERT_EQ(split.size(), 3);
    QByteArray joined;
    for (int i = 0; i < 3; ++i)
        joined += readFile(split.filter(QString("_%1.eml").arg(i)).value(0));
    EXPECT_EQ(joined, readFile(mbox));

    // The PDFs lie in the year and month folders directly under the destination.
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 3);
    for (const QString &pdf : pdfs)
        EXPECT_EQ(QFileInfo(pdf).path(), destination() + "/2013/7") << pdf.toStdString();
    EXPECT_EQ(pdfsUnder(destination() + "/2013/7").filter("Split 1").size(), 1);

    // The mbox run's log file and file list, and its summary.
    const QStringList log = logLines(destination());
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.last(), "Archived 3 unseen emails to: " + destination() + ", ");
    EXPECT_EQ(readLines(fileListIn(destination())).filter(".pdf,").size(), 3);
    EXPECT_TRUE(sink.texts.contains("Archived 3 emails in: " + destination() + "."));
    EXPECT_TRUE(sink.texts.contains("Source Folders: " + folders[0]));
}

TEST_F(OpenedFilesRun, CrLfMboxSplitsAtCrLfFromLines)
{
    const QString mbox = path("in/crlf.mbox");
    writeFile(mbox, mboxText("Windows", 2, "\r\n"));
    EXPECT_EQ(open({mbox}), nullptr);
    ASSERT_TRUE(waitForRunQueue());
    const QStringList split = filesUnder(splitFolders().value(0), {"*.eml"});
    ASSERT_EQ(split.size(), 2);
    EXPECT_TRUE(readFile(split.filter("_0.eml").value(0)).endsWith("\r\n\r\n"));
    EXPECT_EQ(pdfsUnder(destination() + "/2013/7").size(), 2);
}

TEST_F(OpenedFilesRun, MessageFilesAreOneSingleJobRunThatReportsWhereItRendered)
{
    const QStringList messages = makeMessages(path("in/msgs"), 2, "Dropped");
    const QString upper = path("in/msgs/Upper.EML");
    writeFile(upper, messageText("Upper case extension", 7));
    const QString emlx = path("in/msgs/9.emlx");
    writeFile(emlx, emlxText(messageText("Mail store file", 9)));

    auto run = open({messages[0], upper, messages[1], emlx});
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->singleJobDict().has_value());
    const QVariantMap job = run->singleJobDict()->toDictionary();
    EXPECT_EQ(job.value("emlFiles").toStringList(), (QStringList{messages[0], messages[1], emlx}));
    EXPECT_EQ(job.value("mboxFiles").toStringList(), QStringList());
    EXPECT_EQ(job.value("destinationFolder").toString(), destination());
    EXPECT_EQ(job.value("useDestinationAsIs"), QVariant(true));
    EXPECT_EQ(job.value("useDestinationAsIsYearMonth"), QVariant(false));
    EXPECT_EQ(job.value("skipDuplicates"), QVariant(false));
    EXPECT_FALSE(job.contains("foldersToExclude"));
    EXPECT_EQ(runs.opQ().operationCount(), 0);

    // The last message's name without extension, and the destination "~"-abbreviated.
    ASSERT_TRUE(waitForSingleJob("'9' rendered to: '~/Chosen'", destination(), 3)) << sink.texts.join(" | ").toStdString();
    const QStringList pdfs = pdfsUnder(destination());
    EXPECT_EQ(pdfs.size(), 3);
    for (const QString &pdf : pdfs)
        EXPECT_EQ(QFileInfo(pdf).path(), destination());
    EXPECT_TRUE(pdfs.filter("Upper case extension").isEmpty());
    // A single-job run keeps no log file of its own.
    EXPECT_FALSE(QFileInfo::exists(logIn(destination())));
}

TEST_F(OpenedFilesRun, MessagesAndMboxFilesGiveOneSingleJobAndOneMboxRunEach)
{
    const QStringList messages = makeMessages(path("in/msgs"), 1, "Beside");
    const QString first = path("in/one.mbox");
    writeFile(first, mboxText("First box", 2));
    // A mailbox folder holding its "mbox" file is split too.
    const QString package = path("in/Saved.mbox");
    writeFile(package + "/mbox", mboxText("Package box", 1));
    // A folder whose extension is "mbox" without such an entry contributes nothing.
    QDir().mkpath(path("in/Empty.mbox"));

    auto run = open({first, messages[0], package, path("in/Empty.mbox")});
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->singleJobDict()->emlFiles, messages);
    EXPECT_EQ(run->singleJobDict()->mboxFiles.value_or(QStringList()), (QStringList{first, package + "/mbox"}));

    ASSERT_TRUE(waitForRunQueue());
    ASSERT_TRUE(waitForSingleJob("'0000' rendered to: '~/Chosen'", destination(), 4));
    // Both mbox files were split within the same second or not: every split file is archived
    // at least once, into the year and month folders.
    const QStringList split = filesUnder(destination() + "/000_eml_files", {"*.eml"});
    EXPECT_EQ(split.size(), 3);
    const QStringList archived = pdfsUnder(destination() + "/2013/7");
    EXPECT_GE(archived.size(), 3);
    EXPECT_FALSE(archived.filter("First box 1").isEmpty());
    EXPECT_FALSE(archived.filter("Package box 0").isEmpty());
    // The message file went straight into the destination.
    QStringList direct = QDir(destination()).entryList({"*.pdf"}, QDir::Files);
    EXPECT_EQ(direct.size(), 1);
    EXPECT_TRUE(direct.value(0).contains("Beside 0"));
}

TEST_F(OpenedFilesRun, RequestWithoutMessageOrMboxFilesStartsNothing)
{
    QDir().mkpath(path("in/Empty.mbox"));
    writeFile(path("in/notes.txt"), "text");
    writeFile(path("in/short.mbox"), "From ");
    EXPECT_EQ(open({path("in/Empty.mbox"), path("in/notes.txt")}), nullptr);
    EXPECT_EQ(runs.opQ().operationCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(destination()));

    // An mbox file too short to split still gets its mbox run, which archives nothing.
    EXPECT_EQ(open({path("in/short.mbox")}), nullptr);
    ASSERT_TRUE(waitForRunQueue());
    EXPECT_TRUE(splitFolders().isEmpty());
    EXPECT_TRUE(sink.texts.contains("Archived 0 emails in: " + destination() + "."));
    EXPECT_TRUE(QFileInfo::exists(logIn(destination())));
}

TEST_F(OpenedFilesRun, AMessageThatFailsAloneInAnMboxRunGetsTheFallbackAtItsArchivedPath)
{
    const QString mbox = path("in/fails.mbox");
    writeFile(mbox, mboxText("Fallback", 3));
    recordJobs(true);
    // Jobs holding the second split file fail: the job of three is split, that retry fails.
    qputenv("STANDIN_FAIL", "_1.eml");

    EXPECT_EQ(open({mbox}), nullptr);
    ASSERT_TRUE(waitForRunQueue());

    const QString folder = splitFolders().value(0);
    const QString failed = filesUnder(folder, {"*_1.eml"}).value(0);
    ASSERT_FALSE(failed.isEmpty());
    QList<int> sizes = jobSizes();
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{1, 1, 1, 3}));

    // Two messages rendered by the renderer into the year and month folders ...
    EXPECT_EQ(pdfsUnder(destination() + "/2013/7").size(), 2);
    // ... the third by the fallback, at the mirrored path of the split folder.
    const QDateTime date = TextFallbackPdf::messageFileDate(failed);
    const QString expected = destination() + folder + "/" + MoreUtils::dateFoldersPathFragmentForDate(date) + "/"
        + MoreUtils::dateTimeForEmail(date) + " Fallback 1.pdf";
    EXPECT_TRUE(QFileInfo::exists(expected)) << expected.toStdString() << "\n"
                                             << pdfsUnder(destination()).join("\n").toStdString();
    const QStringList log = logLines(destination());
    EXPECT_TRUE(log.contains("textbased PDF for: " + expected)) << log.join("\n").toStdString();
    EXPECT_TRUE(log.contains("Some emails had text based archiving"));
    EXPECT_EQ(readLines(fileListIn(destination())).filter(expected + ",").size(), 1);
    EXPECT_TRUE(sink.texts.contains("Some (over 1) emails used text based archiving. See the file 'Quillmoor Log.txt'"));
    EXPECT_TRUE(sink.texts.contains("Archived 2 emails in: " + destination() + "."));
}

TEST_F(OpenedFilesRun, AFileNameThatIsNoUtf8TextIsNamedInTheSystemLogAndLeftOut)
{
    const QStringList messages = makeMessages(path("in/msgs"), 1, "Fine");
    // Linux allows any bytes in a name; as text its undecodable byte becomes U+FFFD.
    const QByteArray rawName = QFile::encodeName(path("in/msgs")) + "/caf\xe9.eml";
    const int fd = ::open(rawName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString asText = QFile::decodeName(rawName);
    ASSERT_TRUE(asText.contains(QChar::ReplacementCharacter));

    StandardErrorCapture err;
    auto run = open({asText, messages[0]});
    const QByteArray log = err.text();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->singleJobDict()->emlFiles, messages);
    EXPECT_TRUE(log.contains("Not archived, its file name is not UTF-8: " + asText.toUtf8())) << log.toStdString();
    EXPECT_TRUE(waitForSingleJob("'0000' rendered to: '~/Chosen'", destination(), 1));
}

TEST_F(OpenedFilesRun, RequestWithoutDestinationWritesNothing)
{
    const QStringList messages = makeMessages(path("in/msgs"), 1, "Nowhere");
    const QString mbox = path("in/a.mbox");
    writeFile(mbox, mboxText("Nowhere box", 1));
    StandardErrorCapture err;
    EXPECT_EQ(runs.renderSeveralEmailsNow(OpenedFiles{QStringList{messages[0], mbox}, QString()}),
              nullptr);
    EXPECT_TRUE(err.text().contains("No destination folder"));
    EXPECT_EQ(runs.opQ().operationCount(), 0);
    EXPECT_FALSE(QFileInfo::exists("/000_eml_files"));
}

} // namespace
