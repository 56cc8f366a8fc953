// The real vantorel program: its argument, its exit statuses and what it leaves on disk.
// Each run gets its own home, cache and settings folders.

#include "PdfInspect.h"
#include "PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

QString vantorel()
{
    const QByteArray build = qgetenv("QUILLMOOR_BUILD_DIR");
    return QString::fromLocal8Bit(build.isEmpty() ? QByteArray(QUILLMOOR_BUILD_DIR) : build) + "/renderer/vantorel";
}

QByteArray base64Plist(const QByteArray &plist)
{
    return plist.toBase64();
}

QByteArray xmlPlist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">"
        + body + "</plist>\n";
}

QByteArray xmlString(const QString &s)
{
    return "<string>" + s.toHtmlEscaped().toUtf8() + "</string>";
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct Outcome
{
    int status = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

class Vantorel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(vantorel()).isExecutable()) << vantorel().toStdString();
        for (const char *sub : {"home", "cache", "config", "data", "runtime"})
            QDir(root.path()).mkpath(sub);
        ::chmod(QFile::encodeName(root.filePath("runtime")).constData(), 0700);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root.filePath("home"));
        env.insert("XDG_CACHE_HOME", root.filePath("cache"));
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        return env;
    }

    // Runs vantorel through the shell, so that an argument may hold any bytes (printf escapes).
    Outcome runShell(const QString &argumentScript, int timeoutMs = 120000) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start("/bin/sh", {"-c", "exec \"$0\" " + argumentScript, vantorel()});
        return finish(p, timeoutMs);
    }

    Outcome run(const QStringList &arguments, int timeoutMs = 120000) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(vantorel(), arguments);
        return finish(p, timeoutMs);
    }

    static Outcome finish(QProcess &p, int timeoutMs)
    {
        Outcome r;
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            r.crashed = true;
            return r;
        }
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        r.status = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    QStringList pdfsUnder(const QString &folder) const
    {
        QStringList found;
        QDirIterator it(folder, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        found.sort();
        return found;
    }

    QString message(const QString &name, const QByteArray &subject) const
    {
        const QString path = root.filePath("mail/Inbox.mbox/Messages/" + name);
        writeAll(path, "From: Ann Lee <ann@example.com>\r\nTo: Bob <bob@example.com>\r\nSubject: " + subject
                           + "\r\nDate: Thu, 04 Jul 2013 09:05:03 +0000\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Bob,\r\n"
                             "the figures are attached.\r\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE8\xA1\x8C\r\n");
        return path;
    }

    QByteArray job(const QStringList &emlFiles, const QByteArray &extra = {}) const
    {
        QByteArray files;
        for (const QString &f : emlFiles)
            files += xmlString(f);
        return xmlPlist("<dict><key>destinationFolder</key>" + xmlString(destination()) + "<key>emlFiles</key><array>"
                        + files + "</array>" + extra + "</dict>");
    }

    // The job in the binary form Quillmoor sends: no messages, duplicates not skipped.
    QByteArray binaryJob() const
    {
        return platform::plistToBinary(QVariantMap{{"destinationFolder", destination()},
                                                   {"emlFiles", QVariantList()},
                                                   {"skipDuplicates", false}});
    }

    QString destination() const { return root.filePath("archive/WQ2"); }
    QString fileList() const { return destination() + "/Quillmoor File List.txt"; }

    QTemporaryDir root;
};

TEST_F(Vantorel, ArgumentsThatAreNoJobEndWith47Or49)
{
    const QByteArray tooFew = "too few args passed to Quillmoor renderer. You need to pass an XML plist of a nsdictionary";
    const QByteArray wrong = "wrong argument format to Quillmoor renderer. You need to pass an XML plist of a nsdictionary";
    const QByteArray oneEntry = xmlPlist("<dict><key>destinationFolder</key>" + xmlString(destination()) + "</dict>");
    struct Case
    {
        const char *what;
        QString script; // the shell words after the program
        int status;
        QByteArray line;
    };
    const Case cases[] = {
        {"no argument", "", 47, tooFew},
        {"not base64", "'%%% not base64 %%%'", 49, wrong},
        {"base64 of no property list", "'" + QString::fromLatin1(QByteArray("just some words").toBase64()) + "'", 49, wrong},
        {"an array", "'" + QString::fromLatin1(base64Plist(xmlPlist("<array><string>a</string><string>b</string></array>"))) + "'", 49, wrong},
        {"a string", "'" + QString::fromLatin1(base64Plist(xmlPlist("<string>job</string>"))) + "'", 49, wrong},
        {"a dictionary of one entry", "'" + QString::fromLatin1(base64Plist(oneEntry)) + "'", 49, wrong},
        {"bytes that are no UTF-8", "\"$(printf 'Zm9v\\377\\376')\"", 49, wrong},
    };
    for (const Case &c : cases) {
        const Outcome r = runShell(c.script);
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
    const Outcome xml = run({QString::fromLatin1(base64Plist(job({})))});
    EXPECT_EQ(xml.status, 0) << xml.err.toStdString();
    EXPECT_TRUE(QFileInfo(destination()).isDir());
    ASSERT_TRUE(QFileInfo(fileList()).isFile());
    EXPECT_TRUE(readAll(fileList()).isEmpty());

    writeAll(fileList(), "an earlier line\n");
    const Outcome again = run({QString::fromLatin1(base64Plist(binaryJob()))});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(readAll(fileList()), "an earlier line\n");
}

TEST_F(Vantorel, MessageBecomesAPdfAtItsArchivedPathWithItsFileListLine)
{
    const QString eml = message("1.eml", "Quarterly figures");
    const QByteArray arg = base64Plist(job({eml}, "<key>skipDuplicates</key><false/>"));
    const Outcome first = run({QString::fromLatin1(arg)});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 1);
    const QString pdf = pdfs.first();
    EXPECT_TRUE(pdf.contains("/2013/7/2013-07-04 09.05.03Z")) << pdf.toStdString();
    EXPECT_TRUE(pdf.endsWith("Quarterly figures.pdf")) << pdf.toStdString();
    const auto facts = testsupport::inspectPdf(pdf);
    ASSERT_TRUE(facts.ok);
    EXPECT_TRUE(facts.text.contains("the figures are attached")) << facts.text.toStdString();
    EXPECT_TRUE(facts.text.contains(QString::fromUtf8("日本語の行")));
    EXPECT_TRUE(readAll(fileList()).startsWith((pdf + ",\t\t,").toUtf8()));

    // Not skipping duplicates: a numbered name beside the first.
    const Outcome second = run({QString::fromLatin1(arg)});
    ASSERT_EQ(second.status, 0);
    pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 2);
    EXPECT_TRUE(pdfs.contains(pdf.left(pdf.size() - 4) + " 1.pdf")) << pdfs.join(", ").toStdString();

    // Skipping duplicates (the default): nothing is touched, not even the file list.
    const QByteArray listBefore = readAll(fileList());
    const Outcome third = run({QString::fromLatin1(base64Plist(job({eml})))});
    EXPECT_EQ(third.status, 0);
    EXPECT_EQ(pdfsUnder(destination()).size(), 2);
    EXPECT_EQ(readAll(fileList()), listBefore);
}

TEST_F(Vantorel, AttachmentsAreSavedBesideThePdfAndListedAfterIt)
{
    const QString path = root.filePath("mail/Inbox.mbox/Messages/3.eml");
    writeAll(path, "From: Ann Lee <ann@example.com>\r\nTo: bob@example.com\r\nSubject: With notes\r\n"
                   "Date: Thu, 04 Jul 2013 09:05:03 +0000\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                   "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee the notes.\r\n"
                   "--b1\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
                   "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nRemember the milk.\r\n"
                   "--b1--\r\n");
    const Outcome r = run({QString::fromLatin1(base64Plist(job({path})))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList pdfs = pdfsUnder(destination());
    ASSERT_EQ(pdfs.size(), 1);
    const QString folder = pdfs.first().left(pdfs.first().size() - 4) + " (attachments)";
    EXPECT_EQ(readAll(folder + "/notes.txt").trimmed(), "Remember the milk.");
    const QList<QByteArray> lines = readAll(fileList()).split('\n');
    ASSERT_GE(lines.size(), 2);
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
    const Case cases[] = {
        {"<key>useDestinationAsIs</key><true/>", ""},
        {"<key>useDestinationAsIsYearMonth</key><true/>", "/2013/7"},
        {"<key>useDestinationAsIs</key><true/><key>useDestinationAsIsYearMonth</key><true/>", "/2013/7"},
    };
    for (const Case &c : cases) {
        QDir(destination()).removeRecursively();
        const Outcome r = run({QString::fromLatin1(base64Plist(job({eml}, c.keys)))});
        ASSERT_EQ(r.status, 0) << c.keys.toStdString();
        const QStringList pdfs = pdfsUnder(destination());
        ASSERT_EQ(pdfs.size(), 1) << c.keys.toStdString();
        EXPECT_EQ(QFileInfo(pdfs.first()).absolutePath(), destination() + c.folderBelowDestination)
            << c.keys.toStdString();
        EXPECT_TRUE(pdfs.first().endsWith("Placement.pdf"));
    }
}

TEST_F(Vantorel, TerminationSignalEndsWith29)
{
    // A message file that is a pipe nobody writes to keeps the operation waiting.
    const QString fifo = root.filePath("mail/stuck.eml");
    QDir().mkpath(root.filePath("mail"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(vantorel(), {QString::fromLatin1(base64Plist(job({fifo})))});
    ASSERT_TRUE(p.waitForStarted());
    // The file list appears once the launch sequence has run.
    for (int i = 0; i < 500 && !QFileInfo::exists(fileList()); ++i)
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(fileList()));
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 29);
}

} // namespace
