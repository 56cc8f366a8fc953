// The real vantorel on damaged, hostile and interrupted work: message paths that are no
// messages, messages that share a PDF name, parts nested too deep, what killed renderers left
// behind, a full disk, and the order in which a PDF is completed.

#include "NetworkNamespaces.h"
#include "PdfInspect.h"
#include "TestHttpServer.h"
#include "VantorelTest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstddef>
#include <functional>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::listedPaths;
using testsupport::pdfInfoField;
using testsupport::pdfsUnder;
using testsupport::pdfText;
using testsupport::readFile;
using testsupport::VantorelRun;

// A list of texts as one text, a line each, as test failures show it.
std::string lines(const QStringList &list)
{
    return list.join(QLatin1Char('\n')).toStdString();
}

QByteArray plainMessage(const QByteArray &headers, const QByteArray &body)
{
    return "From: Ann Lee <ann@example.com>\nTo: bob@example.com\n" + headers
        + "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n";
}

class VantorelFaults : public testsupport::VantorelTest
{
protected:
    QString destination() const { return root.filePath("archive/WQ2"); }
    QString job(const QStringList &messages, const QByteArray &moreKeys = {}) const
    {
        return testsupport::vantorelJob(destination(), messages, moreKeys);
    }
    // A message with a date and subject in the mail folder "Inbox".
    QString datedMessage(const QString &name, const QByteArray &subject) const
    {
        return writeMessage("Inbox/" + name, plainMessage("Subject: " + subject + "\nDate: Thu, 04 Jul 2013 09:05:03 +0000\n",
                                                          "The text of " + subject));
    }
    // The folder of the PDFs of messages in "Inbox" dated 4 July 2013.
    QString julyFolder() const { return destination() + root.filePath("mail/Inbox") + "/2013/7"; }
};

TEST_F(VantorelFaults, WhatIsNoReadableMessageIsRefusedWithALineAndTheJobGoesOn)
{
    const QString good = datedMessage("good.eml", "Good one");
    const QString inbox = root.filePath("mail/Inbox/");
    ASSERT_EQ(::mkfifo(QFile::encodeName(inbox + "pipe.eml").constData(), 0600), 0);
    QDir().mkpath(inbox + "folder.eml");
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(inbox + "passwd.eml").constData()), 0);
    ASSERT_EQ(::symlink("../Elsewhere/far.eml", QFile::encodeName(inbox + "far.eml").constData()), 0);
    writeMessage("Elsewhere/far.eml", plainMessage("Subject: Far away\n", "Not in the Inbox"));
    // A link to a message of its own folder is that message.
    ASSERT_EQ(::symlink("good.eml", QFile::encodeName(inbox + "same.eml").constData()), 0);
    struct Case
    {
        const char *name;
        const char *reason;
    };
    const Case refused[] = {
        {"pipe.eml", "it is not a regular file"},
        {"folder.eml", "it is not a regular file"},
        {"passwd.eml", "it is a symbolic link out of its folder"},
        {"far.eml", "it is a symbolic link out of its folder"},
        // Deleted after the walk.
        {"gone.eml", "it does not exist"},
    };
    QStringList messages;
    for (const Case &c : refused)
        messages << inbox + c.name;
    messages << inbox + "same.eml" << good;

    const VantorelRun r = run(job(messages));
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.status, 19) << r.err.toStdString();
    const QString out = QString::fromUtf8(r.out);
    for (const Case &c : refused)
        EXPECT_TRUE(out.contains(QStringLiteral("Could not render %1 into a PDF: %2\n").arg(inbox + c.name, c.reason)))
            << c.name << "\n" << out.toStdString();
    EXPECT_EQ(out.count("Could not render"), int(std::size(refused))) << out.toStdString();
    // The one message gets its one PDF, and no blank PDF stands for what was refused.
    EXPECT_EQ(lines(pdfsUnder(destination())), lines({julyFolder() + "/2013-07-04 09.05.03Z  Good one.pdf"}));
}

TEST_F(VantorelFaults, AMessageThatCannotBeReadIsRefusedWithALine)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file without read permission: run as another user to see the refusal";
    const QString secret = datedMessage("secret.eml", "Secret");
    ASSERT_TRUE(QFile::setPermissions(secret, QFileDevice::WriteOwner));
    const VantorelRun r = run(job({secret}));
    EXPECT_EQ(r.status, 19);
    EXPECT_TRUE(r.out.contains("Could not render " + secret.toUtf8() + " into a PDF: it cannot be read (Permission denied)"))
        << r.out.toStdString();
    EXPECT_TRUE(pdfsUnder(destination()).isEmpty());
}

TEST_F(VantorelFaults, MessagesWithoutDateAndSubjectInOneFolderGetOnePdfEach)
{
    const QString one = writeMessage("Inbox/1.eml", plainMessage("", "The first message without date or subject"));
    const QString two = writeMessage("Inbox/2.eml", plainMessage("", "The second message without date or subject"));
    const QString folder = destination() + root.filePath("mail/Inbox") + "/2001/1/";
    const QString first = folder + "2001-01-01 00.00.00Z   <no subject>.pdf";
    const QString second = folder + "2001-01-01 00.00.00Z   <no subject> 1.pdf";

    VantorelRun r = run(job({one, two}));
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    // (sorted: a blank comes before the dot)
    ASSERT_EQ(lines(pdfsUnder(destination())), lines({second, first}));
    EXPECT_TRUE(pdfText(first).contains("The first message")) << pdfText(first).toStdString();
    EXPECT_TRUE(pdfText(second).contains("The second message")) << pdfText(second).toStdString();
    EXPECT_EQ(lines(listedPaths(destination())), lines({first, second}));

    // A rerun finds each message's own PDF and makes none; a third message takes the next name.
    const QString three = writeMessage("Inbox/3.eml", plainMessage("", "The third message"));
    r = run(job({two, one, three}));
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    EXPECT_EQ(lines(pdfsUnder(destination())), lines({second, folder + "2001-01-01 00.00.00Z   <no subject> 2.pdf", first}));
}

TEST_F(VantorelFaults, APdfThatNamesNoMessageStaysTheMessagesOwn)
{
    // PDFs of earlier runs name no message: a rerun keeps them as they are, as it always did.
    const QString message = datedMessage("1.eml", "Earlier");
    const QString pdf = julyFolder() + "/2013-07-04 09.05.03Z  Earlier.pdf";
    QDir().mkpath(julyFolder());
    ASSERT_TRUE(testsupport::writeTestPdf(pdf));
    const VantorelRun r = run(job({message}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(pdfsUnder(destination())), lines({pdf}));
    EXPECT_EQ(pdfInfoField(pdf, "Title"), "Original");
}

TEST_F(VantorelFaults, PartsNestedTooDeepAreNamedOnThePageAndInTheLog)
{
    QByteArray open, close;
    for (int i = 0; i < 1002; ++i) {
        const QByteArray b = "b" + QByteArray::number(i);
        open += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n--" + b + "\n";
        close = "\n--" + b + "--\n" + close;
    }
    const QString deep = writeMessage("Inbox/deep.eml", "From: a@example.org\nSubject: Deep\nDate: Thu, 04 Jul 2013 09:05:03 +0000\n"
                                                        "MIME-Version: 1.0\n" + open + "Content-Type: text/plain\n\nLost body\n" + close);
    const VantorelRun r = run(job({deep}));
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    const QString pdf = julyFolder() + "/2013-07-04 09.05.03Z  Deep.pdf";
    ASSERT_EQ(lines(pdfsUnder(destination())), lines({pdf}));
    EXPECT_TRUE(pdfText(pdf).simplified().contains("The body of this message could not be shown in full"))
        << pdfText(pdf).toStdString();
    EXPECT_TRUE(r.out.contains("Could not show the body of " + deep.toUtf8() + " in " + pdf.toUtf8()
                               + ": its parts are nested deeper than 1000 multiparts\n"))
        << r.out.toStdString();
}

TEST_F(VantorelFaults, FilesKilledRenderersLeftInItsFoldersAreRemovedAndNothingElse)
{
    const QString message = datedMessage("1.eml", "After a kill");
    const QString dead = QString::number(testsupport::endedProcessId());
    const QString alive = QString::number(::getpid());
    const QString attachments = julyFolder() + "/2013-07-04 09.05.03Z  Other (attachments)";
    const QString elsewhere = destination() + "/Elsewhere";
    const QStringList gone = {julyFolder() + "/.print-" + dead + "-3.part",
                              julyFolder() + "/.print-" + dead + "-4.part.temp1804289383",
                              julyFolder() + "/.qm-save-" + dead + "-ABCD1234"};
    const QStringList kept = {julyFolder() + "/.print-" + alive + "-1.part", julyFolder() + "/.qm-save-" + alive + "-WXYZ0000",
                              julyFolder() + "/.print-notanumber.part", julyFolder() + "/notes.part",
                              attachments + "/.print-" + dead + "-5.part", elsewhere + "/.print-" + dead + "-6.part"};
    for (const QString &path : gone + kept)
        ASSERT_TRUE(testsupport::writeFile(path, "half a PDF")) << path.toStdString();

    const VantorelRun r = run(job({message}));
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    for (const QString &path : gone)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString &path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(julyFolder() + "/2013-07-04 09.05.03Z  After a kill.pdf"));
}

TEST_F(VantorelFaults, LinesOfHundredsOfKilobytesAreBrokenAndCutBeforeLayout)
{
    // A line of a megabyte without a blank, in an HTML body and in a plain-text one: the engine
    // would take minutes to lay it out (and fail to print it); it is broken into lines and cut
    // after its first 64 KiB, which the PDF shows, with the count of what is left out.
    QByteArray line(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < line.size(); ++i)
        line[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[(i * 7 + i / 5) % 36];
    const QString html = writeMessage("Inbox/html.eml", "From: a@example.org\nSubject: Long HTML\nDate: Thu, 04 Jul 2013 "
                                                        "09:05:03 +0000\nMIME-Version: 1.0\nContent-Type: text/html\n\n"
                                                        "<html><body><p>Before</p><p>" + line + "</p><p>After</p></body></html>\n");
    const QString plain = datedMessage("plain.eml", "Long text");
    testsupport::writeFile(plain, readFile(plain) + line + "\nThe last line\n");
    const VantorelRun r = run(job({html, plain}));
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    for (const char *name : {"Long HTML", "Long text"}) {
        const QString pdf = julyFolder() + "/2013-07-04 09.05.03Z  " + name + ".pdf";
        const QString text = pdfText(pdf).simplified().remove(' ');
        EXPECT_TRUE(text.contains(QString::fromLatin1(line.left(2000)))) << name;
        EXPECT_TRUE(text.contains(QStringLiteral("[…%1morecharactersofthislinearenotshown]").arg(line.size() - 65536)))
            << name << ": " << text.right(300).toStdString();
    }
}

TEST_F(VantorelFaults, AnAttachmentWhosePictureTakesMinutesGetsItsIcon)
{
    // A PDF of a few kilobytes whose page takes the decoder more than a minute to draw (a
    // hundred million squares): its picture on the page is given up for its type's icon, and
    // the message is done long before its time is spent.
    const QString slow = root.filePath("slow.pdf");
    ASSERT_TRUE(testsupport::writeSlowPdf(slow, 1000, 1000, 100));
    const QString message = writeMessage(
        "Inbox/attached.eml",
        "From: a@example.org\nSubject: Heavy attachment\nDate: Thu, 04 Jul 2013 09:05:03 +0000\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nSee the drawing.\n--b\n"
        "Content-Type: application/pdf\nContent-Disposition: attachment; filename=drawing.pdf\n"
        "Content-Transfer-Encoding: base64\n\n" + readFile(slow).toBase64() + "\n--b--\n");
    const VantorelRun r = run(job({message}));
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("The preview of ")) << r.err.toStdString();
    const QString pdf = julyFolder() + "/2013-07-04 09.05.03Z  Heavy attachment.pdf";
    EXPECT_TRUE(pdfText(pdf).contains("Attached: drawing.pdf")) << pdfText(pdf).toStdString();
}

// Watches one folder for what happens to its entries.
class FolderEvents
{
public:
    explicit FolderEvents(const QString &folder)
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                            IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE);
    }
    ~FolderEvents() { ::close(fd_); }
    // Every event so far, as "<kind> <name>".
    QStringList events()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                const QString name = e->len > 0 ? QString::fromUtf8(e->name) : QString();
                for (const auto &[mask, kind] : kKinds)
                    if (e->mask & mask)
                        seen_ << QStringLiteral("%1 %2").arg(QLatin1String(kind), name);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return seen_;
    }
    // Waits until the event "<kind> <name>" has happened, at most timeoutMs.
    bool waitFor(const QString &event, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!events().contains(event)) {
            const qint64 left = timeoutMs - waited.elapsed();
            if (left <= 0)
                return false;
            pollfd readable{fd_, POLLIN, 0};
            ::poll(&readable, 1, int(left));
        }
        return true;
    }

private:
    static constexpr std::pair<uint32_t, const char *> kKinds[] = {
        {IN_CREATE, "create"}, {IN_MOVED_TO, "moved-to"}, {IN_MODIFY, "modify"},
        {IN_CLOSE_WRITE, "close-write"}, {IN_ATTRIB, "attrib"}, {IN_DELETE, "delete"}};
    int fd_ = -1;
    QStringList seen_;
};

TEST_F(VantorelFaults, APdfTakesItsNameOnlyOnceItIsStampedAndIsNeverTouchedAfter)
{
    // Whenever the renderer is ended, a PDF under its final name already carries its title
    // and date: it is printed and stamped under a hidden name and renamed once, as the last step.
    const QString message = datedMessage("1.eml", "Stamped first");
    QDir().mkpath(destination());
    FolderEvents folder(destination());
    const VantorelRun r = run(job({message}, "<key>useDestinationAsIs</key><true/>"));
    ASSERT_EQ(r.status, 0) << r.out.toStdString();
    const QString name = "2013-07-04 09.05.03Z  Stamped first.pdf";
    QStringList ofThePdf;
    for (const QString &event : folder.events())
        if (event.endsWith(" " + name))
            ofThePdf << event;
    EXPECT_EQ(lines(ofThePdf), lines({"moved-to " + name})) << lines(folder.events());
    EXPECT_EQ(pdfInfoField(destination() + "/" + name, "Title"), "Stamped first");
    // Nothing hidden is left beside it.
    EXPECT_EQ(lines(QDir(destination()).entryList(QDir::Files | QDir::Hidden)), lines({name, "Quillmoor File List.txt"}));
}

TEST_F(VantorelFaults, ADestinationDeletedDuringTheJobIsNotMadeAgain)
{
    // The first message's PDF goes into a folder that is there before the job; each later one is
    // dated in a month of its own, so that each needs folders made.
    QStringList messages{datedMessage("0.eml", "First")};
    QStringList later;
    for (int month = 1; month <= 8; ++month) {
        const QByteArray date = "Date: Mon, 03 " + QByteArray("JanFebMarAprMayJunJulAug").mid(3 * (month - 1), 3)
            + " 2014 10:00:00 +0000\n";
        later << writeMessage(QStringLiteral("Inbox/%1.eml").arg(month),
                              plainMessage("Subject: Later " + QByteArray::number(month) + "\n" + date, "Text"));
    }
    messages << later;
    ASSERT_TRUE(QDir().mkpath(julyFolder()));
    FolderEvents july(julyFolder());

    QProcess vantorel;
    vantorel.setProcessEnvironment(environment);
    vantorel.start(testsupport::vantorelPath(), {job(messages)});
    ASSERT_TRUE(vantorel.waitForStarted());
    const pid_t pid = pid_t(vantorel.processId());
    // Once the first PDF is in place, the destination is deleted while the renderer stands still,
    // so that it cannot make anything there meanwhile.
    const bool first = july.waitFor("moved-to 2013-07-04 09.05.03Z  First.pdf", 120000);
    ::kill(pid, SIGSTOP);
    const bool deleted = QDir(destination()).removeRecursively();
    ::kill(pid, SIGCONT);
    const VantorelRun r = testsupport::finishRun(vantorel, 180000);
    ASSERT_TRUE(first) << lines(july.events());
    ASSERT_TRUE(deleted);

    EXPECT_EQ(r.status, 19) << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(destination())) << lines(testsupport::filesUnder(destination(), {"*"}));
    EXPECT_TRUE(QFileInfo(root.filePath("archive")).isDir());
    // Every message after the deletion is named as not rendered, and why.
    for (const QString &message : later)
        EXPECT_TRUE(r.out.contains("Could not render " + message.toUtf8() + " into " + destination().toUtf8()))
            << message.toStdString() << "\n" << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(": its destination folder " + destination().toUtf8() + " is gone")) << r.out.toStdString();
}

// Runs vantorel with its destination on a file system of its own of `bytes` bytes (a tmpfs in a
// mount namespace of its own), then copies what the destination holds to `copy`. None when
// this machine cannot make such a file system for a test.
std::optional<VantorelRun> runOnASmallDisk(const QProcessEnvironment &env, const QString &job, const QString &destination,
                                           qint64 bytes, const QString &copy)
{
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty())
        return std::nullopt;
    QDir().mkpath(destination);
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=%1 tmpfs \"$1\" || exit 99; \"$2\" \"$3\"; status=$?; cp -a \"$1\" \"$4\"; exit $status");
    const VantorelRun r = testsupport::runProgram(
        env, unshare,
        {"--mount", "--map-root-user", "sh", "-c", script.arg(bytes), "sh", destination, testsupport::vantorelPath(), job, copy},
        180000);
    if (r.crashed || r.status == 99 || !QFileInfo(copy).isDir())
        return std::nullopt;
    return r;
}

TEST_F(VantorelFaults, AStampThatDoesNotFitOnTheDiskFailsTheMessage)
{
    // A long subject makes the stamped PDF much larger than the printed one: a disk with room
    // for the print but not for its stamped copy beside it.
    const QByteArray subject = "Full disk " + QByteArray("abcdefghij").repeated(2000);
    const QString message = datedMessage("1.eml", subject);
    const QString keys = "<key>useDestinationAsIs</key><true/>";
    const VantorelRun roomy = run(job({message}, keys.toUtf8()));
    ASSERT_EQ(roomy.status, 0) << roomy.out.toStdString();
    const QStringList made = pdfsUnder(destination());
    ASSERT_EQ(made.size(), 1);
    const qint64 stamped = QFileInfo(made.first()).size();
    ASSERT_GT(stamped, 2 * subject.size());

    const QString small = root.filePath("small");
    const QString copy = root.filePath("small-copy");
    const std::optional<VantorelRun> r = runOnASmallDisk(
        environment, testsupport::vantorelJob(small, {message}, keys.toUtf8()), small, stamped + 8192, copy);
    if (!r)
        GTEST_SKIP() << "no file system of a chosen size can be made here (unshare --mount --map-root-user with tmpfs)";
    EXPECT_EQ(r->status, 19) << r->out.toStdString() << r->err.toStdString();
    EXPECT_TRUE(r->out.contains("Could not render " + message.toUtf8() + " into " + small.toUtf8() + "/2013-07-04"))
        << r->out.toStdString();
    EXPECT_TRUE(r->out.contains(": its PDF could not be stamped (No space left on device)")) << r->out.toStdString();
    // No PDF under its name, nothing hidden left, nothing listed.
    EXPECT_EQ(lines(QDir(copy).entryList(QDir::Files | QDir::Hidden)), lines({"Quillmoor File List.txt"}));
    EXPECT_TRUE(readFile(copy + "/Quillmoor File List.txt").isEmpty());
}

TEST_F(VantorelFaults, FramesThatNeverLoadEndWithinTheMessagesLimitsAndTheJobGoesOn)
{
    // Forty frames whose documents never come (refused: a service of this machine, a file
    // outside the message): the page is printed once it has loaded, and the next message gets
    // its PDF too. With the limits shortened to a tenth the job has 12.5 s, in which forty
    // waits of a second each would not fit.
    testsupport::writeFile(root.filePath("elsewhere.html"), "<html><body>Not part of the message</body></html>");
    const QByteArray outside = QUrl::fromLocalFile(root.filePath("elsewhere.html")).toEncoded();
    QByteArray frames;
    for (int i = 0; i < 40; ++i)
        frames += "<iframe src=\"" + (i % 2 ? QByteArray("http://127.0.0.1:9/f") + QByteArray::number(i) : outside) + "\"></iframe>";
    const QString framed = writeMessage("Inbox/frames.eml",
                                        "From: a@example.org\nSubject: Frames\nDate: Thu, 04 Jul 2013 09:05:03 +0000\n"
                                        "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n<html><body>"
                                        "<p>Words around the frames</p>" + frames + "</body></html>\n");
    const QString next = datedMessage("next.eml", "After the frames");
    environment.insert("QUILLMOOR_RENDERER_TEST_TIME_SCALE", "0.1");
    const VantorelRun r = run(job({framed, next}));
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    const QString framedPdf = julyFolder() + "/2013-07-04 09.05.03Z  Frames.pdf";
    EXPECT_EQ(lines(pdfsUnder(destination())), lines({julyFolder() + "/2013-07-04 09.05.03Z  After the frames.pdf", framedPdf}));
    EXPECT_TRUE(pdfText(framedPdf).contains("Words around the frames")) << pdfText(framedPdf).toStdString();
}

// ---- The network ----

// A message whose style sheet, picture, font, frame (named main: it would be printed as the
// message) and prefetch all come from one address.
QByteArray remoteMessage(const QByteArray &subject, const QByteArray &base)
{
    return "From: a@example.org\nSubject: " + subject + "\nDate: Thu, 04 Jul 2013 09:05:03 +0000\nMIME-Version: 1.0\n"
           "Content-Type: text/html; charset=utf-8\n\n<html><head><link rel=\"stylesheet\" href=\"" + base
        + "s.css\"><link rel=\"prefetch\" href=\"" + base + "p\"><style>@font-face{font-family:x;src:url(" + base
        + "f.woff)} p{font-family:x}</style></head><body><p>Words of the message</p><img src=\"" + base
        + "a.png\"><iframe name=\"main\" src=\"" + base + "main.html\"></iframe></body></html>\n";
}

// An IPv4 address that an interface of this machine holds, other than loopback; empty when
// there is none.
QByteArray interfaceAddress()
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString().toLatin1();
    return {};
}

TEST_F(VantorelFaults, NoAddressOfThisMachineIsReached)
{
    // Loopback, and this machine's own address on its network (outside the private ranges as
    // often as not): a message reaches neither.
    const QByteArray own = interfaceAddress();
    if (own.isEmpty())
        GTEST_SKIP() << "this machine has no address but loopback; the network namespace test covers an interface's";
    testsupport::TestHttpServer loopback(testsupport::TestHttpServer::Options::on("127.0.0.1"));
    testsupport::TestHttpServer onInterface(testsupport::TestHttpServer::Options::on(own));
    ASSERT_TRUE(loopback.listening());
    ASSERT_TRUE(onInterface.listening()) << own.toStdString();
    const QString one = writeMessage("Inbox/loopback.eml", remoteMessage("Loopback", loopback.url("")));
    const QString two = writeMessage("Inbox/interface.eml", remoteMessage("Interface", onInterface.url("")));
    const VantorelRun r = run(job({one, two}));
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    EXPECT_EQ(lines(loopback.paths()), "");
    EXPECT_EQ(lines(onInterface.paths()), "") << own.toStdString();
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 2);
    for (const QString &pdf : pdfs)
        EXPECT_TRUE(pdfText(pdf).contains("Words of the message")) << pdf.toStdString();
}

using testsupport::NetworkNamespaces;
using testsupport::TestHttpServer;

// The URL of a path on a server of the test, reached at an address of the test's network.
QByteArray at(const char *address, const TestHttpServer &server, const char *path)
{
    return "http://" + QByteArray(address) + ":" + QByteArray::number(server.port()) + path;
}

TEST_F(VantorelFaults, EveryHopOfARedirectIsCheckedLikeTheFirstRequest)
{
    NetworkNamespaces net;
    if (!net.ready())
        GTEST_SKIP() << NetworkNamespaces::kWhatItNeeds;
    // A server on this machine, and one on the internet that answers every "/r/…" with a
    // redirect to it through loopback.
    TestHttpServer server(TestHttpServer::Options::on("0.0.0.0", net.machine()));
    ASSERT_TRUE(server.listening());
    TestHttpServer::Options redirect = TestHttpServer::Options::on("0.0.0.0", net.router());
    redirect.redirectTo = at("127.0.0.1", server, "");
    TestHttpServer redirecting(redirect);
    ASSERT_TRUE(redirecting.listening());
    const QString redirected = writeMessage("Inbox/redirect.eml", remoteMessage("Redirect", at("203.0.113.7", redirecting, "/r/")));
    // An address an interface holds, and loopback itself, on this machine.
    const QString onInterface = writeMessage("Inbox/interface.eml", remoteMessage("Interface", at("192.0.2.9", server, "/")));
    const QString onLoopback = writeMessage("Inbox/loopback.eml", remoteMessage("Loopback", at("127.0.0.1", server, "/")));

    const VantorelRun r = net.run(environment, testsupport::vantorelPath(), {job({redirected, onInterface, onLoopback})});
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    // The first hops went out (the public address is reached), no later hop did.
    const QStringList first = redirecting.paths();
    EXPECT_TRUE(first.contains("/r/a.png") && first.contains("/r/s.css") && first.contains("/r/main.html"))
        << lines(first);
    EXPECT_EQ(lines(server.paths()), "");
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 3);
    for (const QString &pdf : pdfs)
        EXPECT_TRUE(pdfText(pdf).contains("Words of the message")) << pdf.toStdString();
}

TEST_F(VantorelFaults, NothingOnThisMachinesOwnNetworksIsReached)
{
    NetworkNamespaces net;
    if (!net.ready())
        GTEST_SKIP() << NetworkNamespaces::kWhatItNeeds;
    // The router on this machine's link (IPv4 and IPv6), also reached at its public-looking
    // address, and a server on this machine reached through its local route.
    TestHttpServer router(TestHttpServer::Options::on("0.0.0.0", net.router()));
    TestHttpServer router6(TestHttpServer::Options::on("::", net.router()));
    TestHttpServer here(TestHttpServer::Options::on("0.0.0.0", net.machine()));
    ASSERT_TRUE(router.listening() && router6.listening() && here.listening());
    // Hosts on the link by a route alone: 192.0.2.0/25 by an administrator's route, 2001:db8:5::/64
    // as a router announces a prefix on the link, both held by the router. NAT64 addresses of the
    // prefix for local use that carry the router's IPv4 address (held by the router as well, as a
    // translator would reach it). And a tunnel: a link without neighbours whose far end (the
    // router) is the way to 203.0.113.64/26, without a gateway, as a VPN's is.
    ASSERT_TRUE(net.inMachine({"route", "add", "192.0.2.0/25", "dev", "m0"})
                && net.inMachine({"-6", "route", "add", "2001:db8:5::/64", "dev", "m0", "proto", "ra"})
                && net.inRouter({"addr", "add", "192.0.2.50/32", "dev", "r0"})
                && net.inRouter({"-6", "addr", "add", "2001:db8:5::50/128", "dev", "r0", "nodad"})
                && net.inRouter({"-6", "addr", "add", "64:ff9b:1::c633:6401/128", "dev", "lo"})
                && net.inRouter({"addr", "add", "203.0.113.70/32", "dev", "lo"}));
    ASSERT_TRUE(net.addTunnel("203.0.113.64/26"));
    const QByteArray addresses[] = {
        at("198.51.100.1", router, "/link/"),
        at("[2001:db8:1::1]", router6, "/link6/"),
        at("192.0.2.200", here, "/delivered-here/"),
        at("192.0.2.50", router, "/on-link-by-route/"),
        at("[2001:db8:5::50]", router6, "/on-link-by-advertisement/"),
        at("[64:ff9b:1::c633:6401]", router6, "/nat64-local-use/"),
        at("203.0.113.7", router, "/internet/"),
        at("203.0.113.70", router, "/tunnel/"),
    };
    QStringList messages;
    for (const QByteArray &address : addresses)
        messages << writeMessage("Inbox/" + QString::number(messages.size()) + ".eml", remoteMessage("Remote", address));

    const VantorelRun r = net.run(environment, testsupport::vantorelPath(), {job(messages)});
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    // Only the addresses beyond the router are reached.
    EXPECT_TRUE(router.paths().contains("/internet/a.png")) << lines(router.paths());
    EXPECT_TRUE(router.paths().contains("/tunnel/a.png")) << lines(router.paths());
    for (const QString &path : router.paths())
        EXPECT_TRUE(path.startsWith("/internet/") || path.startsWith("/tunnel/")) << path.toStdString();
    EXPECT_EQ(lines(router6.paths()), "");
    EXPECT_EQ(lines(here.paths()), "");
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), int(std::size(addresses)));
    for (const QString &pdf : pdfs)
        EXPECT_TRUE(pdfText(pdf).contains("Words of the message")) << pdf.toStdString();
}

// Waits while a program runs until `holds` does; whether it does (not when the program ended
// first).
bool waitWhileRunning(QProcess &program, const std::function<bool()> &holds)
{
    const QDeadlineTimer deadline(120000);
    while (!holds()) {
        if (program.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        program.waitForFinished(10);
    }
    return true;
}

// The server of a test on the internet at 203.0.113.8 as well, reached through a gateway on
// this machine's link that answers only once the router takes its address (198.51.100.77):
// until then the relay's connections to it wait.
bool behindALateGateway(const NetworkNamespaces &net)
{
    return net.inRouter({"addr", "add", "203.0.113.8/32", "dev", "lo"})
        && net.inMachine({"route", "add", "203.0.113.8/32", "via", "198.51.100.77"});
}

TEST_F(VantorelFaults, RemoteContentThatAChangeOfTheNetworkCostIsLoadedAgain)
{
    NetworkNamespaces net;
    if (!net.ready())
        GTEST_SKIP() << NetworkNamespaces::kWhatItNeeds;
    TestHttpServer internet(TestHttpServer::Options::on("0.0.0.0", net.router()));
    ASSERT_TRUE(internet.listening() && behindALateGateway(net));
    const QString message = writeMessage("Inbox/changed.eml", remoteMessage("Changed", at("203.0.113.8", internet, "/")));
    const auto connecting = [&] { return net.hasConnection("203.0.113.8", internet.port(), NetworkNamespaces::Tcp::Connecting); };

    // While the page's remote content is being connected, this machine gets a second address on
    // its link: the engine lets go of what it was connecting. Then the gateway answers.
    QProcess vantorel;
    net.start(vantorel, environment, testsupport::vantorelPath(), {job({message})});
    ASSERT_TRUE(waitWhileRunning(vantorel, connecting));
    ASSERT_TRUE(net.inMachine({"addr", "add", "198.51.100.60/24", "dev", "m0"}));
    ASSERT_TRUE(waitWhileRunning(vantorel, [&] { return !connecting(); }));
    ASSERT_TRUE(net.inRouter({"addr", "add", "198.51.100.77/24", "dev", "r0"}));
    const VantorelRun r = testsupport::finishRun(vantorel, 180000);

    // The page was loaded again and got everything; the message needs no line.
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), "");
    for (const char *path : {"/s.css", "/a.png", "/main.html"})
        EXPECT_TRUE(internet.paths().contains(path)) << path << "\n" << lines(internet.paths());
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_TRUE(pdfText(pdfs.first()).contains("Words of the message"));
}

TEST_F(VantorelFaults, RemoteContentThatEveryLoadLosesToChangesOfTheNetworkGetsALine)
{
    NetworkNamespaces net;
    if (!net.ready())
        GTEST_SKIP() << NetworkNamespaces::kWhatItNeeds;
    // A picture behind the gateway that never answers, and a style sheet on a server that takes
    // encrypted connections and never answers them.
    TestHttpServer internet(TestHttpServer::Options::on("0.0.0.0", net.router()));
    TestHttpServer::Options never = TestHttpServer::Options::on("0.0.0.0", net.router());
    never.delayMs = -1;
    TestHttpServer silent(never);
    ASSERT_TRUE(internet.listening() && silent.listening() && behindALateGateway(net));
    const QByteArray picture = at("203.0.113.8", internet, "/a.png");
    const QByteArray styleSheet = "https" + at("203.0.113.7", silent, "/s.css").mid(4);
    const QString message = writeMessage(
        "Inbox/changing.eml", "From: a@example.org\nSubject: Changing\nDate: Thu, 04 Jul 2013 09:05:03 +0000\n"
                              "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n<html><head><link rel=\"stylesheet\" href=\""
            + styleSheet + "\"></head><body><p>Words of the message</p><img src=\"" + picture + "\"></body></html>\n");
    // Some of the page's remote content is being connected, or its encrypted connection waits
    // for the server.
    const auto pending = [&] {
        return net.hasConnection("203.0.113.8", internet.port(), NetworkNamespaces::Tcp::Connecting)
            || net.hasConnection("203.0.113.7", silent.port(), NetworkNamespaces::Tcp::Connected);
    };

    // Whenever it is, a second address on this machine's link comes or goes.
    QProcess vantorel;
    net.start(vantorel, environment, testsupport::vantorelPath(), {job({message})});
    int changes = 0;
    while (waitWhileRunning(vantorel, pending)) {
        ASSERT_TRUE(net.inMachine({"addr", changes % 2 ? "del" : "add", "198.51.100.60/24", "dev", "m0"}));
        ++changes;
        waitWhileRunning(vantorel, [&] { return !pending(); });
    }
    const VantorelRun r = testsupport::finishRun(vantorel, 180000);

    // Each of its loads lost both: the message has its PDF and a line that says what it lacks.
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_GE(changes, 3);
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_TRUE(pdfText(pdfs.first()).contains("Words of the message"));
    const QString out = QString::fromUtf8(r.out);
    const QString line = "Could not show all the remote content of " + message + " in " + pdfs.first()
        + ": this machine's network changed while it loaded (what came from ";
    EXPECT_TRUE(out.startsWith(line) && out.endsWith(")\n") && out.count('\n') == 1) << out.toStdString();
    for (const QString &place : {"203.0.113.8:" + QString::number(internet.port()), "203.0.113.7:" + QString::number(silent.port())})
        EXPECT_TRUE(out.mid(line.size()).contains(place)) << place.toStdString() << "\n" << out.toStdString();
    EXPECT_EQ(lines(internet.paths()), "");
}

// Makes every netlink socket the calling process (and what it starts) asks for fail with EPERM:
// such a process cannot read its machine's addresses. Ends the process with 99 when it cannot.
// Runs between fork and exec: system calls only.
void forbidNetlinkSockets()
{
#if defined(__x86_64__)
    constexpr quint32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr quint32 kArch = AUDIT_ARCH_AARCH64;
#else
    ::_exit(99);
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(99);
}

TEST_F(VantorelFaults, WithoutThisMachinesAddressesRemoteContentIsRefusedWithALine)
{
    NetworkNamespaces net;
    if (!net.ready())
        GTEST_SKIP() << NetworkNamespaces::kWhatItNeeds;
    TestHttpServer internet(TestHttpServer::Options::on("0.0.0.0", net.router()));
    ASSERT_TRUE(internet.listening());
    const QString message = writeMessage("Inbox/remote.eml", remoteMessage("Remote", at("203.0.113.7", internet, "/")));

    const VantorelRun r = net.run(environment, testsupport::vantorelPath(), {job({message})}, forbidNetlinkSockets);
    if (r.status == 99)
        GTEST_SKIP() << "a seccomp filter cannot be set here";
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.out.count("Remote content of the messages is not loaded from here on: this machine's network "
                          "addresses cannot be read (Operation not permitted)\n"),
              1)
        << r.out.toStdString();
    EXPECT_EQ(lines(internet.paths()), "");
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 1);
    EXPECT_TRUE(pdfText(pdfs.first()).contains("Words of the message"));
}

TEST_F(VantorelFaults, ProxySwitchesOfTheEnvironmentDoNotTakeTheGuardOutOfThePath)
{
    NetworkNamespaces net;
    if (!net.ready())
        GTEST_SKIP() << NetworkNamespaces::kWhatItNeeds;
    // A server on the internet that redirects "/r/…" to this machine's loopback, where a server
    // listens: the guard refuses that hop, a direct connection would follow it.
    TestHttpServer here(TestHttpServer::Options::on("0.0.0.0", net.machine()));
    TestHttpServer::Options redirect = TestHttpServer::Options::on("0.0.0.0", net.router());
    redirect.redirectTo = at("127.0.0.1", here, "");
    TestHttpServer redirecting(redirect);
    ASSERT_TRUE(here.listening() && redirecting.listening());
    const QString message = writeMessage("Inbox/redirect.eml", remoteMessage("Redirect", at("203.0.113.7", redirecting, "/r/")));
    const QByteArray flags[] = {
        "--no-proxy-server",
        "-no-proxy-server",
        "\"--no-proxy-server\"",
        "--proxy-auto-detect",
        "--proxy-pac-url=" + at("203.0.113.7", redirecting, "/proxy.pac"),
        "--proxy-server=direct:// --proxy-bypass-list=*",
        "--disable-gpu --",
        // The engine reads an argument without the blanks at its ends (any one of them is enough).
        "--no-proxy-server\t --no-proxy-server\n --no-proxy-server\r --no-proxy-server\v --no-proxy-server\f",
        "--proxy-auto-detect\t",
        "--disable-gpu --\t",
        // Names of no switch of the engine's proxy, as it reads them: kept, and of no effect.
        "--No-Proxy-Server ---no-proxy-server",
    };
    for (const QByteArray &flag : flags) {
        QDir(destination()).removeRecursively();
        const QStringList before = here.paths();
        QProcessEnvironment env = environment;
        env.insert("QTWEBENGINE_CHROMIUM_FLAGS", QString::fromLatin1(flag));
        const VantorelRun r = net.run(env, testsupport::vantorelPath(), {job({message})});
        EXPECT_EQ(r.status, 0) << flag.toStdString() << "\n" << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(lines(here.paths().mid(before.size())), "") << flag.toStdString();
        EXPECT_EQ(pdfsUnder(destination()).size(), 1) << flag.toStdString();
    }
    // The message's first hops went out each time.
    EXPECT_EQ(redirecting.paths().count("/r/a.png"), int(std::size(flags))) << lines(redirecting.paths());
}

} // namespace
