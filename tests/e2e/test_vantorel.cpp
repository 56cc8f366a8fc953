// The real vantorel program: its argument, its exit statuses and what it leaves on disk.
// Each run gets its own home, cache and settings folders.

#include "PdfInspect.h"
#include "PropertyList.h"
#include "VantorelJob.h"
#include "VantorelTest.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using testsupport::listedPaths;
using testsupport::pdfInfoField;
using testsupport::pdfsUnder;
using testsupport::pdfText;
using testsupport::readFile;
using testsupport::VantorelRun;
using testsupport::vantorelPath;
using testsupport::writeFile;

// Wraps a body in the XML property-list header and root element.
QByteArray xmlPlist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">"
        + body + "</plist>\n";
}

class Vantorel : public testsupport::VantorelTest
{
protected:
    // Runs vantorel through the shell, so that an argument may hold any bytes (printf escapes).
    VantorelRun runShell(const QString &argumentScript) const
    {
        // sh -c takes the word after the script as $0, so "exec \"$0\"" runs vantorel with the
        // script's words as its arguments. exec replaces the shell, so the status and any crash
        // belong to vantorel itself. An empty script passes no argument at all.
        return testsupport::runProgram(environment, "/bin/sh", {"-c", "exec \"$0\" " + argumentScript, vantorelPath()},
                                       120000);
    }

    QString message(const QString &name, const QByteArray &subject) const
    {
        // A dated plain-text message with CRLF line endings. Its last body line is raw UTF-8
        // outside ASCII, declared by charset=utf-8, so the PDF text can be checked for non-ASCII
        // characters.
        return writeMessage("Inbox.mbox/Messages/" + name,
                            "From: Ann Lee <ann@example.com>\r\nTo: Bob <bob@example.com>\r\nSubject: " + subject
                                + "\r\nDate: Thu, 04 Jul 2013 09:05:03 +0000\r\nMIME-Version: 1.0\r\n"
                                  "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Bob,\r\n"
                                  "the figures are attached.\r\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xA1\x8C\r\n");
    }

    // A message that takes seconds to render, so that it is surely still being rendered a
    // moment after the launch: its attachment's picture is given up after 5 s.
    QString slowMessage(const QString &name) const
    {
        // The drawing is first written to disk, then read back and embedded in base64 as the
        // message's attachment.
        const QString drawing = root.filePath("drawing.pdf");
        testsupport::writeSlowPdf(drawing, 1000, 1000, 100);
        return writeMessage(name, "From: a@example.org\nSubject: Slow\nDate: Thu, 04 Jul 2013 09:05:03 +0000\n"
                                  "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                  "Content-Type: text/plain\n\nSee the drawing.\n--b\nContent-Type: application/pdf\n"
                                  "Content-Disposition: attachment; filename=drawing.pdf\nContent-Transfer-Encoding: base64\n\n"
                                      + readFile(drawing).toBase64() + "\n--b--\n");
    }

    // The job (base64) of the messages into the destination, with further keys.
    QString job(const QStringList &emlFiles, const QByteArray &moreKeys = {}) const
    {
        // moreKeys are raw property-list XML added to the dictionary, for example
        // "<key>skipDuplicates</key><false/>".
        return testsupport::vantorelJob(destination(), emlFiles, moreKeys);
    }

    // The job in the binary form Quillmoor sends: no messages, duplicates not skipped.
    QString binaryJob() const
    {
        // Carries the same keys as the XML form but is serialised as a binary property list before
        // the base64 step.
        return QString::fromLatin1(platform::plistToBinary(QVariantMap{{"destinationFolder", destination()},
                                                                       {"emlFiles", QVariantList()},
                                                                       {"skipDuplicates", false}})
                                       .toBase64());
    }

    // Not created here; tests check whether vantorel has made it.
    QString destination() const { return root.filePath("archive/WQ2"); }
    QString fileList() const { return testsupport::fileListIn(destination()); }

    // Starts vantorel on the job and waits until its launch sequence has run (the file list is
    // there then); false when that does not happen.
    bool startAndWaitForLaunch(QProcess &p, const QString &job) const
    {
        p.setProcessEnvironment(environment);
        p.start(vantorelPath(), {job});
        if (!p.waitForStarted())
            return false;
        // Polls for the file list every 500 µs, up to 60 000 times: at least 30 s before giving
        // up. The file list appearing marks that the launch sequence has run.
        for (int i = 0; i < 60000 && !QFileInfo::exists(fileList()); ++i)
            QThread::usleep(500);
        return QFileInfo::exists(fileList());
    }
};

TEST_F(Vantorel, ArgumentsThatAreNoJobEndWith47Or49)
{
    // The expected lines are matched as substrings of standard error.
    const QByteArray tooFew = "too few args passed to Quillmoor renderer. You need to pass an XML plist of a nsdictionary";
    const QByteArray wrong = "wrong argument format to Quillmoor renderer. You need to pass an XML plist of a nsdictionary";
    // Holds only destinationFolder without emlFiles, which the case below expects to be refused
    // with 49.
    const QByteArray oneEntry = xmlPlist("<dict><key>destinationFolder</key><string>" + destination().toUtf8() + "</string></dict>");
    struct Case
    {
        const char *what;
        QString script; // the shell words after the program
        int status;
        QByteArray line;
    };
    // Each case gives the shell words, the expected status and the expected error line. Only the
    // missing-argument case expects 47; every malformed argument expects 49.
    const Case cases[] = {
        {"no argument", "", 47, tooFew},
        {"not base64", "'%%% not base64 %%%'", 49, wrong},
        {"base64 of no property list", "'" + QString::fromLatin1(QByteArray("just some words").toBase64()) + "'", 49, wrong},
        {"an array", "'" + QString::fromLatin1(xmlPlist("<array><string>a</string><string>b</string></array>").toBase64()) + "'", 49, wrong},
        {"a string", "'" + QString::fromLatin1(xmlPlist("<string>job</string>").toBase64()) + "'", 49, wrong},
        {"a dictionary of one entry", "'" + QString::fromLatin1(oneEntry.toBase64()) + "'", 49, wrong},
        {"bytes that are no UTF-8", "\"$(printf 'Zm9v\\377\\376')\"", 49, wrong},
    };
    for (const Case &c : cases) {
        const VantorelRun r = runShell(c.script);
        // A crash would show as crashed rather than as one of the statuses.
        EXPECT_FALSE(r.crashed) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_TRUE(r.err.contains(c.line)) << c.what << ": " << r.err.toStdString();
    }
    // Nothing was written.
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

TEST_F(Vantorel, EmptyJobMakesTheDestinationAndFileListAndEndsWithZero)
{
    // XML and binary forms alike; the file list is appended to, never emptied.
    const VantorelRun xml = run(job({}));
    EXPECT_EQ(xml.status, 0) << xml.err.toStdString();
    EXPECT_TRUE(QFileInfo(destination()).isDir());
    ASSERT_TRUE(QFileInfo(fileList()).isFile());
    // A job without messages creates an empty file list.
    EXPECT_TRUE(readFile(fileList()).isEmpty());

    writeFile(fileList(), "an earlier line\n");
    // The binary form with an empty message list adds no line, so the earlier content must stay
    // the same, byte for byte.
    const VantorelRun again = run(binaryJob());
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(readFile(fileList()), "an earlier line\n");
}

TEST_F(Vantorel, MessageBecomesAPdfAtItsArchivedPathWithItsFileListLine)
{
    const QString eml = message("1.eml", "Quarterly figures");
    // skipDuplicates is set to false explicitly, so the second run with the same argument makes a
    // numbered copy.
    const QString arg = job({eml}, "<key>skipDuplicates</key><false/>");
    const VantorelRun first = run(arg);
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 1);
    const QString pdf = pdfs.first();
    // The year and month folders come from the Date header, with the month written without a
    // leading zero.
    EXPECT_TRUE(pdf.contains("/2013/7/2013-07-04 09.05.03Z")) << pdf.toStdString();
    EXPECT_TRUE(pdf.endsWith("Quarterly figures.pdf")) << pdf.toStdString();
    const auto facts = testsupport::inspectPdf(pdf);
    // ok is false when the PDF could not be inspected, and then none of the text checks mean
    // anything.
    ASSERT_TRUE(facts.ok);
    EXPECT_TRUE(facts.text.contains("the figures are attached")) << facts.text.toStdString();
    EXPECT_TRUE(facts.text.contains(QString::fromUtf8("日本語の行")));
    EXPECT_TRUE(readFile(fileList()).startsWith((pdf + ",\t\t,").toUtf8()));

    // Not skipping duplicates: a numbered name beside the first.
    const VantorelRun second = run(arg);
    ASSERT_EQ(second.status, 0);
    pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 2);
    // pdf.left(size - 4) drops ".pdf"; the copy is the stem followed by " 1.pdf".
    EXPECT_TRUE(pdfs.contains(pdf.left(pdf.size() - 4) + " 1.pdf")) << pdfs.join(", ").toStdString();

    // Skipping duplicates (the default): nothing is touched, not even the file list.
    const QByteArray listBefore = readFile(fileList());
    // job() without extra keys omits skipDuplicates, and the run is expected to skip the
    // duplicate.
    const VantorelRun third = run(job({eml}));
    EXPECT_EQ(third.status, 0);
    EXPECT_EQ(pdfsUnder(destination()).size(), 2);
    EXPECT_EQ(readFile(fileList()), listBefore);
}

TEST_F(Vantorel, AMessagePathWithDotDotGivesThePdfWhereItsPlainPathWould)
{
    const QString eml = message("1.eml", "Round trip");
    // The same file that message() wrote, named by a path with ".." and "." segments.
    const QString roundabout = root.filePath("mail/Inbox.mbox/../Inbox.mbox/./Messages/1.eml");
    const VantorelRun r = run(job({roundabout}));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The expected path is the destination followed by the plain absolute mailbox folder, with no
    // ".." or "." left, then 2013/7 and the dated name.
    const QString pdf = destination() + root.filePath("mail/Inbox.mbox") + "/2013/7/2013-07-04 09.05.03Z  Round trip.pdf";
    EXPECT_EQ(pdfsUnder(destination()), QStringList{pdf}) << pdfsUnder(destination()).join('\n').toStdString();
    EXPECT_TRUE(testsupport::inspectPdf(pdf).text.contains("the figures are attached"));
    // The file list records the plain path, and records it only once.
    EXPECT_EQ(listedPaths(destination()), QStringList{pdf}) << listedPaths(destination()).join('\n').toStdString();
}

TEST_F(Vantorel, AttachmentsAreSavedBesideThePdfAndListedAfterIt)
{
    const QString path = root.filePath("mail/Inbox.mbox/Messages/3.eml");
    writeFile(path, "From: Ann Lee <ann@example.com>\r\nTo: bob@example.com\r\nSubject: With notes\r\n"
                   "Date: Thu, 04 Jul 2013 09:05:03 +0000\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                   "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee the notes.\r\n"
                   "--b1\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
                   "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nRemember the milk.\r\n"
                   "--b1--\r\n");
    const VantorelRun r = run(job({path}));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 1);
    // The PDF's stem plus " (attachments)".
    const QString folder = pdfs.first().left(pdfs.first().size() - 4) + " (attachments)";
    // trimmed() is needed because the saved part ends in the CRLF that follows it in the message.
    EXPECT_EQ(readFile(folder + "/notes.txt").trimmed(), "Remember the milk.");
    const QList<QByteArray> lines = readFile(fileList()).split('\n');
    ASSERT_GE(lines.size(), 2);
    // The PDF's line comes first and the attachment's full path follows on the next line.
    EXPECT_TRUE(lines[0].startsWith((pdfs.first() + ",\t\t,").toUtf8()));
    EXPECT_TRUE(lines[1].startsWith((folder + "/notes.txt,\t\t,").toUtf8())) << lines[1].toStdString();
}

TEST_F(Vantorel, PlacementKeysPutThePdfIntoTheDestinationFolder)
{
    const QString eml = message("2.eml", "Placement");
    struct Case
    {
        QByteArray keys;
        QString folderBelowDestination;
    };
    // When both keys are set the year and month folders are still expected, so
    // useDestinationAsIsYearMonth wins.
    const Case cases[] = {
        {"<key>useDestinationAsIs</key><true/>", ""},
        {"<key>useDestinationAsIsYearMonth</key><true/>", "/2013/7"},
        {"<key>useDestinationAsIs</key><true/><key>useDestinationAsIsYearMonth</key><true/>", "/2013/7"},
    };
    for (const Case &c : cases) {
        // Each case starts from no destination at all, so the single PDF found comes from that
        // run.
        QDir(destination()).removeRecursively();
        const VantorelRun r = run(job({eml}, c.keys));
        ASSERT_EQ(r.status, 0) << c.keys.toStdString();
        const QStringList pdfs = pdfsUnder(destination());
        ASSERT_EQ(pdfs.size(), 1) << c.keys.toStdString();
        // An empty suffix means the PDF lies directly in the destination.
        EXPECT_EQ(QFileInfo(pdfs.first()).absolutePath(), destination() + c.folderBelowDestination)
            << c.keys.toStdString();
        EXPECT_TRUE(pdfs.first().endsWith("Placement.pdf"));
    }
}

TEST_F(Vantorel, TerminationSignalEndsWith29)
{
    // Sent as soon as the launch sequence has run, while the message is being rendered.
    const QString msg = slowMessage("1.eml");
    QProcess p;
    ASSERT_TRUE(startAndWaitForLaunch(p, job({msg})));
    ::kill(pid_t(p.processId()), SIGTERM);
    // Exit 29 must come from a normal exit, so vantorel is expected to catch SIGTERM and end by
    // itself rather than die from the signal.
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 29);
}

// The same message as the archive test's worked example. The emlx framing is added where the file
// is written.
const QByteArray kWorkedExample = "From: Ada Lindqvist <ada@example.org>\n"
                                  "To: Ben Okafor <ben@example.net>, team@example.net\n"
                                  "Subject: Re: Plan/Budget: Q3\n"
                                  "Date: Thu, 04 Jul 2013 09:05:03 +0000\n"
                                  "MIME-Version: 1.0\n"
                                  "Content-Type: text/plain; charset=utf-8\n"
                                  "\n"
                                  "The budget for the third quarter is approved.\n";

TEST_F(Vantorel, WorkedExampleLandsAtItsArchivedPathWithItsMetadata)
{
    const QString msg = root.filePath("home/Library/Mail/V2/IMAP-user/INBOX.mbox/0A1B2C3D/Data/1/Messages/123.emlx");
    // Frames the message as .emlx: its byte count on the first line, the message, then a
    // property-list trailer.
    writeFile(msg, QByteArray::number(kWorkedExample.size()) + "\n" + kWorkedExample
                      + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                        "\t<key>flags</key>\n\t<integer>8590195713</integer>\n</dict>\n</plist>\n");
    const VantorelRun r = run(job({msg}));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    // The date and subject give the name exactly as in the archive test: ':' and '/' become
    // spaces, so "Re: Plan/Budget: Q3" becomes "Re  Plan Budget  Q3", below 2013/7.
    const QString pdf = destination() + "/Mail/V2/IMAP-user/INBOX.mbox/2013/7/2013-07-04 09.05.03Z  Re  Plan Budget  Q3.pdf";
    ASSERT_TRUE(QFileInfo::exists(pdf)) << pdfsUnder(destination()).join('\n').toStdString();
    EXPECT_EQ(pdfsUnder(destination()).size(), 1);

    EXPECT_EQ(pdfInfoField(pdf, "Title"), "Re: Plan/Budget: Q3");
    EXPECT_EQ(pdfInfoField(pdf, "Subject"), "Re: Plan/Budget: Q3");
    EXPECT_EQ(pdfInfoField(pdf, "Author"), "Ada Lindqvist <ada@example.org>");
    EXPECT_TRUE(pdfInfoField(pdf, "CreationDate").contains("2013")) << pdfInfoField(pdf, "CreationDate").toStdString();

    // The header block shows the sender and recipients with their addresses.
    const QString text = pdfText(pdf);
    for (const char *expected : {"The budget for the third quarter is approved.", "Ada Lindqvist", "<ada@example.org>",
                                 "<ben@example.net>", "Re: Plan/Budget: Q3"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();

    EXPECT_TRUE(readFile(fileList()).startsWith((pdf + ",\t\t,").toUtf8()));
    // A single line, because the message has no attachments.
    EXPECT_EQ(readFile(fileList()).count('\n'), 1);

    // Sender and recipients as binary property lists in extended attributes; the file's
    // modification time carries the message date.
    const QString attrs = QString::fromUtf8(testsupport::runTool("getfattr", {"-d", "-e", "hex", pdf}).out);
    // "-e hex" makes getfattr print each value as 0x-prefixed hex, and each of the four attributes
    // must start with the same bytes.
    for (const char *name : {"kMDItemAuthors", "kMDItemAuthorEmailAddresses", "kMDItemRecipients",
                             "kMDItemRecipientEmailAddresses"})
        EXPECT_TRUE(attrs.contains(QString("user.com.apple.metadata:%1=0x62706c6973743030").arg(name)))
            << name << "\n" << attrs.toStdString();
    // The +0000 Date header gives this UTC time.
    EXPECT_EQ(QFileInfo(pdf).lastModified().toUTC(), QDateTime(QDate(2013, 7, 4), QTime(9, 5, 3), Qt::UTC));

    // The work folder is gone from the cache.
    QDirIterator work(root.filePath("cache"), {"thisEmail.html"}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(work.hasNext());
}

TEST_F(Vantorel, SampleFolderRendersEveryMessageWithItsAttachments)
{
    QStringList files;
    // Canonical paths make the job name each sample by its resolved absolute path.
    QDirIterator it(QStringLiteral(QUILLMOOR_FIXTURES "/../../samples"), {"*.eml", "*.emlx"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QFileInfo(it.next()).canonicalFilePath();
    files.sort();
    ASSERT_EQ(files.size(), 6);

    // useDestinationAsIs puts all six PDFs directly in the destination.
    const VantorelRun r = run(job(files, "<key>useDestinationAsIs</key><true/>"));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    // Every PDF lies directly in the destination; the attachment folder holds one more.
    QStringList pdfs;
    for (const QString &name : QDir(destination()).entryList({"*.pdf"}, QDir::Files))
        pdfs << destination() + "/" + name;
    ASSERT_EQ(pdfs.size(), 6) << pdfsUnder(destination()).join('\n').toStdString();
    // The seventh PDF is report.pdf in the attachment folder.
    EXPECT_EQ(pdfsUnder(destination()).size(), 7);

    auto pdfNamed = [&](const QString &part) {
        for (const QString &pdf : pdfs)
            if (QFileInfo(pdf).fileName().contains(part))
                return pdf;
        return QString();
    };
    struct Expect
    {
        const char *namePart;
        const char *text;
    };
    const Expect expectations[] = {
        {"Harbour Notes", "Ferries leave every 40 minutes."},
        {"Grüße aus Köln", "Nächster Termin: 22. Januar."},
        {"Quarterly figures", "the figures are attached."},
        {"Café menu for Friday", "Crème brûlée"},
        {"会議の議事録", "本日の会議の議事録を送ります。"},
        {"<no subject>", "A message without a subject or a date header."},
    };
    for (const Expect &e : expectations) {
        const QString pdf = pdfNamed(QString::fromUtf8(e.namePart));
        ASSERT_FALSE(pdf.isEmpty()) << e.namePart;
        const QString text = pdfText(pdf);
        EXPECT_TRUE(text.contains(QString::fromUtf8(e.text))) << e.namePart << "\n" << text.toStdString();
    }
    // The message without a Date header is dated from its Received header.
    EXPECT_TRUE(QFileInfo(pdfNamed("<no subject>")).fileName().startsWith("2019-04-09 08.15.00Z "));

    // The attachments sit beside their PDF, each recorded in the file list after the PDF.
    const QString withAttachments = pdfNamed("Quarterly figures");
    const QString folder = withAttachments.chopped(4) + " (attachments)";
    QStringList saved;
    // Full paths are kept here, unlike in the archive test, so they can be searched in the file
    // list as written.
    QDirIterator files2(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files2.hasNext())
        saved << files2.next();
    EXPECT_EQ(saved.size(), 5) << saved.join(", ").toStdString();
    for (const char *name : {"chart.png", "report.pdf", "totals.csv", "notes.txt"})
        EXPECT_TRUE(saved.contains(folder + "/" + name)) << name << ": " << saved.join(", ").toStdString();

    const QString list = QString::fromUtf8(readFile(fileList()));
    // Every attachment's line must come after the line of the PDF that holds it.
    const qsizetype pdfLine = list.indexOf(withAttachments + ",\t\t,");
    ASSERT_GE(pdfLine, 0) << list.toStdString();
    for (const QString &file : saved)
        EXPECT_GT(list.indexOf(file + ",\t\t,"), pdfLine) << file.toStdString();
    // The page is expected to name the attachment after "Attached: ".
    EXPECT_TRUE(pdfText(withAttachments).contains("Attached: totals.csv"));
}

TEST_F(Vantorel, MissingMessageFileIsNamedAndGetsNoPdf)
{
    const QString missing = root.filePath("mail/missing.eml");
    const VantorelRun r = run(job({missing}));
    // A message file that does not exist fails the run with 19 and gets no PDF.
    EXPECT_EQ(r.status, 19) << r.err.toStdString();
    // Standard output must be exactly this one line, naming the missing path.
    EXPECT_EQ(r.out, "Could not render " + missing.toUtf8() + " into a PDF: it does not exist\n");
    EXPECT_TRUE(pdfsUnder(destination()).isEmpty());
}

TEST_F(Vantorel, HostileSubjectsGiveNamesThatFitAndListOnlyWhatExists)
{
    // 90 CJK characters take 270 bytes; a subject with line breaks and tabs would forge a line
    // of the file list.
    const QString cjk = message("cjk.eml", "=?UTF-8?B?" + QString(90, QChar(0x65E5)).toUtf8().toBase64() + "?=");
    // Once decoded, the subject holds a newline, a line shaped like a file-list entry, and a
    // carriage return.
    const QString forged = message("forged.eml", "=?UTF-8?B?" + QByteArray("x\nINJECTED,\t\t,2000-01-01 00:00:00 +0000\rend").toBase64() + "?=");
    const VantorelRun r = run(job({cjk, forged}));
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 2) << r.out.toStdString();
    for (const QString &pdf : pdfs) {
        // The stem's bytes plus " (attachments)", 14 bytes, must stay within 255, so the
        // attachment folder's name would fit as well. That leaves the stem at most 241 bytes.
        EXPECT_LE(QFileInfo(pdf).fileName().toUtf8().size() - 4 + int(strlen(" (attachments)")), 255);
        EXPECT_FALSE(QFileInfo(pdf).fileName().contains('\n'));
    }
    const QStringList listed = listedPaths(destination());
    // Exactly two entries, each naming a real file: nothing from the subject became a line of its
    // own.
    EXPECT_EQ(listed.size(), 2) << readFile(fileList()).toStdString();
    for (const QString &path : listed)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

TEST_F(Vantorel, AMessageThatCannotBeRenderedIsNamedAndFailsTheRun)
{
    // A body of tens of thousands of paragraphs would print for minutes: it is refused in
    // seconds, with a line naming it; the other message of the job gets its PDF.
    const QString good = message("good.eml", "Good one");
    const QString huge = root.filePath("mail/huge.eml");
    // 60 000 copies of "<p>x</p>", which makes 480 000 bytes of body markup.
    writeFile(huge, "From: a@example.org\nSubject: huge\nDate: Thu, 04 Jul 2013 09:05:03 +0000\nMIME-Version: 1.0\n"
                   "Content-Type: text/html; charset=utf-8\n\n<html><body>" + QByteArray("<p>x</p>").repeated(60000)
                       + "</body></html>\n");
    // The huge message comes first, so the good one must still be rendered after the refusal.
    const VantorelRun r = run(job({huge, good}));
    EXPECT_EQ(r.status, 19) << r.err.toStdString();
    // Standard output names the refused message.
    EXPECT_TRUE(r.out.contains("Could not render " + huge.toUtf8())) << r.out.toStdString();
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_TRUE(pdfs.first().endsWith("Good one.pdf"));
    QDirIterator it(destination(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        EXPECT_FALSE(it.next().contains(".temp")) << it.filePath().toStdString();
    // Only the good PDF is listed.
    EXPECT_EQ(listedPaths(destination()), pdfs);
}

TEST_F(Vantorel, AMessageNeitherCallsThisMachineNorBecomesARemotePage)
{
    QTcpServer local;
    ASSERT_TRUE(local.listen(QHostAddress::LocalHost));
    // Every reference in the page points at the local server.
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(local.serverPort()) + "/";
    const QString msg = root.filePath("mail/remote.eml");
    writeFile(msg, "From: a@example.org\nSubject: remote\nDate: Thu, 04 Jul 2013 09:05:03 +0000\nMIME-Version: 1.0\n"
                  "Content-Type: text/html; charset=utf-8\n\n<html><head><link rel=\"stylesheet\" href=\"" + base
                      + "s.css\"><link rel=\"prefetch\" href=\"" + base + "p\"></head><body><p>Words of the message</p>"
                      "<img src=\"" + base + "a.png\"><iframe name=\"main\" src=\"" + base + "page.html\"></iframe>"
                      "</body></html>\n");
    const VantorelRun r = run(job({msg}));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Neither a pending connection nor a new one is allowed, so nothing in the message may reach
    // the server.
    EXPECT_FALSE(local.hasPendingConnections());
    EXPECT_FALSE(local.waitForNewConnection(0));
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_TRUE(pdfText(pdfs.first()).contains("Words of the message"));
}

TEST_F(Vantorel, DeepNestingRelativeCacheHomeAndRerunsStillGiveWholePdfs)
{
    // A body 100 multiparts deep, run with a relative XDG_CACHE_HOME (ignored: the rules ask
    // for an absolute path), after a cut-off run that left its work folder and its attachment.
    QByteArray open, close;
    // Each pass adds one level. The header of a multipart with a fresh boundary and its first
    // delimiter go into open, and its closing delimiter is put in front of close, so inner parts
    // close first. After two passes, close is "\n--b1--\n\n--b0--\n".
    for (int i = 0; i < 100; ++i) {
        const QByteArray b = "b" + QByteArray::number(i);
        open += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n--" + b + "\n";
        close = "\n--" + b + "--\n" + close;
    }
    const QString deep = root.filePath("mail/deep.eml");
    writeFile(deep, "From: a@example.org\nSubject: deep\nDate: Thu, 04 Jul 2013 09:05:03 +0000\nMIME-Version: 1.0\n" + open
                       + "Content-Type: text/plain\n\nThe deep body\n" + close);
    const QString attached = root.filePath("mail/attached.eml");
    writeFile(attached, "From: a@example.org\nSubject: attached\nDate: Thu, 04 Jul 2013 09:05:03 +0000\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nSee the file.\n"
                       "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=big.bin\n\n"
                       "same bytes\n--b--\n");
    // The attachment folder a cut-off run left behind, already holding big.bin with the same bytes
    // as the attachment.
    const QString folder = destination() + root.filePath("mail") + "/2013/7/2013-07-04 09.05.03Z  attached (attachments)";
    writeFile(folder + "/big.bin", "same bytes");
    // The cut-off run: its process number is free (a child that has ended and been reaped).
    const qint64 child = testsupport::endedProcessId();
    // The work folder's name ends in that number, which is what should mark it as abandoned.
    const QString abandoned = root.filePath("home/.cache/com.brindlewick.quillmoor/stuff.noindex/renderToPDF/1.0_0_")
        + QString::number(child) + "_5";
    writeFile(abandoned + "/thisEmail.html", "<html></html>");

    QProcessEnvironment env = environment;
    // A relative value. The run below uses root as its working folder, so any use of this value
    // would create root/relative.
    env.insert("XDG_CACHE_HOME", "relative/cache");
    const VantorelRun r = testsupport::runVantorel(env, job({deep, attached}), 120000, root.path());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root.filePath("relative")));
    // The abandoned work folder must be gone after the run.
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 2);
    // The order is assumed to be by name: "attached" sorts before "deep".
    EXPECT_TRUE(pdfText(pdfs.at(0)).contains("See the file.")) << pdfs.at(0).toStdString();
    EXPECT_TRUE(pdfText(pdfs.at(1)).contains("The deep body")) << pdfs.at(1).toStdString();
    // The folder must still hold only big.bin; the same attachment must not be saved a second time
    // under another name.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"big.bin"});
}

TEST_F(Vantorel, TimeBudgetSpentEndsWith17)
{
    // One message has a budget of 95 s, 9.5 s with the limits shortened to a tenth. The process
    // is held still from its launch until the budget has passed (as a machine that sleeps would
    // hold it); the tick that follows finds the message still being rendered, gives it up with
    // its line and ends the run.
    environment.insert("QUILLMOOR_RENDERER_TEST_TIME_SCALE", "0.1");
    const QString msg = slowMessage("slow.eml");
    QProcess p;
    // A process group of its own: a group that the kernel finds orphaned while one of its
    // processes is stopped gets SIGHUP, which would end the renderer with 29.
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(startAndWaitForLaunch(p, job({msg})));
    ::kill(pid_t(p.processId()), SIGSTOP);
    // The process stays stopped until 11.5 s after the start, about 2 s past the shortened budget.
    while (t.elapsed() < 11500)
        QThread::msleep(100);
    ::kill(pid_t(p.processId()), SIGCONT);
    // Collects the status and the output, waiting up to 60 s for the end.
    const VantorelRun r = testsupport::finishRun(p, 60000);
    EXPECT_EQ(r.status, 17) << r.err.toStdString();
    // The error line names the message whose render was given up.
    EXPECT_TRUE(r.err.contains("Unable to render 1 files, terminating. last one is: " + msg.toUtf8()))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("Could not render " + msg.toUtf8() + " into ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(": its job ran out of time\n")) << r.out.toStdString();
    // Exactly one refusal line is expected, naming the message and ending with the time-out
    // reason.
    EXPECT_EQ(r.out.count("Could not render"), 1) << r.out.toStdString();
}

} // namespace
