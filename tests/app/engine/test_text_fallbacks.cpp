// The text-based fallback PDFs of a run: one per failing message even where two would share a
// name, a failure to write one named as such, and the fallback giving way to the message's own
// PDF once the renderer writes it.

#include "AppTestSupport.h"

#include "MessageSource.h"
#include "PermissionsBind.h"
#include "TextFallbackPlace.h"

#include <QCryptographicHash>

#include <sys/stat.h>

using namespace apptest;
using platform::MessageSource;
using platform::TextFallbackPlace;

namespace {

class TextFallbacks : public EngineTest
{
protected:
    QString archive() const { return path("dest/WQ2"); }
    QString inbox() const { return path("mail/Inbox.mbox/Messages"); }

    std::shared_ptr<RenderEmailFolders> runOver(const QString &folder)
    {
        auto run = runs.render({folder}, archive(), true);
        EXPECT_TRUE(waitForRunQueue());
        return run;
    }

    // Where the fallback of a message goes first.
    QString fallbackPath(const QString &message) const
    {
        return TextFallbackPlace::pathFor(message, readFile(message), archive(), {}, false).value_or(QString());
    }

    // Two messages of one subject whose files were made within the same second: their fallbacks
    // have one name.
    static void writeTwins(const QString &a, const QString &b)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            writeFile(a, messageText("Poison pill", 40));
            writeFile(b, messageText("Poison pill", 41));
            if (TextFallbackPlace::dateOf(a).toSecsSinceEpoch() == TextFallbackPlace::dateOf(b).toSecsSinceEpoch())
                return;
            QFile::remove(a);
            QFile::remove(b);
        }
        FAIL() << "the two files were never made within one second";
    }

    static QString recordedMessage(const QString &pdf)
    {
        return MessageSource::recordedOn(pdf).value_or(MessageSource{}).messageFile;
    }
};

TEST_F(TextFallbacks, TwoFailingMessagesOfOneFallbackNameGetAPdfEach)
{
    const QString a = inbox() + "/poison-a.eml";
    const QString b = inbox() + "/poison-b.eml";
    writeTwins(a, b);
    ASSERT_EQ(fallbackPath(a), fallbackPath(b));
    recordJobs(false);
    qputenv("STANDIN_FAIL", "poison");

    auto run = runOver(inbox());

    const QString first = fallbackPath(a);
    const QString second = TextFallbackPlace::numberedPath(first, 1);
    EXPECT_TRUE(second.endsWith(" Poison pill 1.pdf")) << second.toStdString();
    // Sorted: "<name> 1.pdf" before "<name>.pdf".
    EXPECT_EQ(pdfsUnder(archive()), (QStringList{second, first})) << pdfsUnder(archive()).join("\n").toStdString();
    EXPECT_EQ(run->numberFailed(), 2);
    // Each PDF records the message it shows, and the log and the file list name each PDF.
    const QStringList recorded{recordedMessage(first), recordedMessage(second)};
    EXPECT_EQ(QSet<QString>(recorded.begin(), recorded.end()), (QSet<QString>{a, b}));
    for (const QString &pdf : {first, second}) {
        EXPECT_TRUE(pdfText(pdf).contains(recordedMessage(pdf) == a ? "message 40." : "message 41."));
        EXPECT_TRUE(logLines(archive()).contains("textbased PDF for: " + pdf));
        EXPECT_EQ(readLines(fileListIn(archive())).filter(pdf + ",").size(), 1);
    }

    // Again: each message finds its own PDF, so nothing new is written.
    runOver(inbox());
    EXPECT_EQ(pdfsUnder(archive()), (QStringList{second, first}));
    EXPECT_TRUE(logLines(archive()).contains("textbased PDF for: " + a));
    EXPECT_TRUE(logLines(archive()).contains("textbased PDF for: " + b));
}

// A fallback that cannot be written: which folder of the archive is read-only.
struct ReadOnlyCase
{
    const char *name;
    int levelsAbovePdf; // 3: the mailbox's archive folder, 1: the PDF's month folder
    const char *reason;
};

void PrintTo(const ReadOnlyCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnwritableFallback : public TextFallbacks, public testing::WithParamInterface<ReadOnlyCase>
{
};

TEST_P(UnwritableFallback, IsLoggedAsAFailureNamingTheMessageAndNeverListed)
{
    const ReadOnlyCase &c = GetParam();
    const QString poison = inbox() + "/poison.eml";
    writeFile(poison, messageText("Poison pill", 40));
    makeMessages(inbox(), 2, "Fine");
    const QString pdf = fallbackPath(poison);
    QString readOnly = pdf;
    for (int i = 0; i < c.levelsAbovePdf; ++i)
        readOnly = QFileInfo(readOnly).path();
    ASSERT_TRUE(QDir().mkpath(readOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    recordJobs(false);
    qputenv("STANDIN_FAIL", "poison");

    std::shared_ptr<RenderEmailFolders> run;
    {
        // The fallback is written on this thread.
        testsupport::PermissionsBind bind;
        ASSERT_TRUE(bind.holds());
        run = runOver(inbox());
    }
    ::chmod(QFile::encodeName(readOnly).constData(), 0755);

    EXPECT_FALSE(QFileInfo::exists(pdf));
    EXPECT_TRUE(pdfsUnder(archive()).isEmpty());
    const QStringList log = logLines(archive());
    const QStringList failure = log.filter("Could not make textbased PDF for: " + poison + " into " + pdf + ": ");
    ASSERT_EQ(failure.size(), 1) << log.join("\n").toStdString();
    EXPECT_TRUE(failure.first().contains(c.reason)) << failure.first().toStdString();
    EXPECT_TRUE(log.filter(QRegularExpression("^textbased PDF for: ")).isEmpty()) << log.join("\n").toStdString();
    // Counted apart from the fallbacks made, and never listed as a written file.
    EXPECT_EQ(run->numberFailed(), 0);
    EXPECT_EQ(run->numberFallbackFailed(), 1);
    EXPECT_EQ(run->numberDone(), 2);
    EXPECT_TRUE(readLines(fileListIn(archive())).filter("oison").isEmpty());
    EXPECT_EQ(log.mid(log.size() - 2), (QStringList{"Archived 2 unseen emails to: " + archive() + ", ",
                                                    "1 emails could not be archived, not even as text"}));
    EXPECT_TRUE(sink.texts.contains("1 emails could not be archived, not even as text. See the file 'Quillmoor Log.txt'"));
    EXPECT_FALSE(sink.texts.join("\n").contains("text based archiving"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnwritableFallback,
    testing::Values(ReadOnlyCase{"MailboxArchiveFolder", 3, "its folder could not be made"},
                    ReadOnlyCase{"MonthFolder", 1, "its PDF could not be written (Permission denied)"}),
    [](const testing::TestParamInfo<ReadOnlyCase> &info) { return std::string(info.param.name); });

TEST_F(TextFallbacks, TheRendererRemovesTheFallbackOnceItWritesTheMessagesPdf)
{
    makeMessages(inbox(), 2, "Fine");
    const QString poison = inbox() + "/fails-poison.eml";
    const QString stubborn = inbox() + "/fails-stubborn.eml";
    writeFile(poison, messageText("Poison pill", 40));
    writeFile(stubborn, messageText("Stubborn one", 41));
    recordJobs(true);
    qputenv("STANDIN_FAIL", "fails-");

    runOver(inbox());
    const QString fallback = fallbackPath(poison);
    const QString kept = fallbackPath(stubborn);
    ASSERT_TRUE(QFileInfo::exists(fallback));
    ASSERT_TRUE(QFileInfo::exists(kept));
    // The fallback records the message file it was made from, and that it is the text-based PDF.
    EXPECT_EQ(recordedMessage(fallback), poison);
    EXPECT_EQ(MessageSource::recordedOn(fallback)->digest,
              QCryptographicHash::hash(readFile(poison), QCryptographicHash::Sha256).toHex());
    EXPECT_TRUE(TextFallbackPlace::isTextBasedPdfOf(fallback, poison));
    EXPECT_FALSE(TextFallbackPlace::isTextBasedPdfOf(fallback, stubborn));

    // The poison message renders now: its PDF is written, dated by the message, and the fallback
    // goes. The message that still fails keeps its fallback.
    qputenv("STANDIN_FAIL", "stubborn");
    runOver(inbox());
    const QStringList poisonPdfs = pdfsUnder(archive()).filter("Poison pill");
    ASSERT_EQ(poisonPdfs.size(), 1) << pdfsUnder(archive()).join("\n").toStdString();
    const QString real = poisonPdfs.first();
    EXPECT_TRUE(real.contains("/2013/7/2013-07-13 09.40.03Z ")) << real.toStdString();
    EXPECT_FALSE(QFileInfo::exists(fallback));
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(logLines(archive()).contains("Replaced textbased PDF " + fallback + " by " + real))
        << logLines(archive()).join("\n").toStdString();
    EXPECT_EQ(pdfsUnder(archive()).size(), 4);
}

TEST_F(TextFallbacks, OnlyTheFallbackOfTheRenderedMessageGoesWhateverNameItTook)
{
    const QString a = inbox() + "/a.eml";
    const QString b = inbox() + "/b.eml";
    writeTwins(a, b);
    TextFallbackPdf writer;
    ASSERT_EQ(writer.writeEMLX(a, archive(), {}).kind, FallbackOutcome::Kind::Written);
    ASSERT_EQ(writer.writeEMLX(b, archive(), {}).kind, FallbackOutcome::Kind::Written);
    const QString first = fallbackPath(a);
    const QString second = TextFallbackPlace::numberedPath(first, 1);
    ASSERT_EQ(recordedMessage(first), a);
    ASSERT_EQ(recordedMessage(second), b);
    const QProcessEnvironment env = testsupport::environmentUnder(path("work"));

    // a is rendered: its fallback goes, b's stays.
    ASSERT_EQ(testsupport::runVantorel(env, testsupport::vantorelJob(archive(), {a})).status, 0);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(second));
    // b's fallback is found past the free name before it.
    ASSERT_EQ(testsupport::runVantorel(env, testsupport::vantorelJob(archive(), {b})).status, 0);
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_EQ(pdfsUnder(archive()).size(), 2);
    EXPECT_EQ(pdfsUnder(archive()).filter("/2013/7/").size(), 2) << pdfsUnder(archive()).join("\n").toStdString();
}

TEST_F(TextFallbacks, AFallbackUnderTheNameOfTheMessagesOwnPdfGivesWayToIt)
{
    // A fallback is dated by its file's birth time, which can be the message's own date: its name
    // is then the very name of the message's PDF.
    const QString a = inbox() + "/a.eml";
    writeFile(a, messageText("Poison pill", 40));
    const QDateTime born = TextFallbackPlace::dateOf(a);
    QByteArray message = messageText("Poison pill", 40);
    message.replace(QByteArray("Date: 13 Jul 2013 09:40:03 +0000"),
                    "Date: " + QLocale::c().toString(born.toUTC(), "d MMM yyyy HH:mm:ss").toLatin1() + " +0000");
    QFile file(a);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)); // keeps its birth time
    file.write(message);
    file.close();
    // Where the file system keeps no birth time, the modification time stands for it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(born, QFileDevice::FileModificationTime));
    file.close();
    const QString fallback = fallbackPath(a);
    TextFallbackPdf writer;
    ASSERT_EQ(writer.writeEMLX(a, archive(), {}).kind, FallbackOutcome::Kind::Written);
    ASSERT_TRUE(TextFallbackPlace::isTextBasedPdfOf(fallback, a));

    const QProcessEnvironment env = testsupport::environmentUnder(path("work"));
    ASSERT_EQ(testsupport::runVantorel(env, testsupport::vantorelJob(archive(), {a})).status, 0);
    const QStringList pdfs = pdfsUnder(archive());
    ASSERT_EQ(pdfs.size(), 1) << pdfs.join("\n").toStdString();
    EXPECT_FALSE(TextFallbackPlace::isTextBasedPdfOf(pdfs.first(), a)) << "the message's own PDF replaces its fallback";
}

} // namespace
