// End-to-end: the real vantorel archives real message files, and the PDFs, attachment folders,
// file list, document attributes and extended attributes are checked with the command-line tools
// a user would use (pdfinfo, pdftotext, getfattr).

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// Escapes the three characters that cannot stand raw in property-list element text. '&' is
// replaced first so that the entities added by the later replacements are not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c", not "a&amp;lt;b&amp;c".
QString vantorelPath() { return QStringLiteral(QUILLMOOR_BUILD_DIR "/renderer/vantorel"); }
QString samplesPath() { return QStringLiteral(QUILLMOOR_FIXTURES "/../../samples"); }

QString xmlEscape(QString s)
{
    return s.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

// The keys of the job dictionary that vantorel takes as its one argument. Tests fill it by
// aggregate initialisation in field order, so {{msg}, dest, {}, true, false} leaves skipDuplicates
// empty and sets useDestinationAsIs.
struct Job {
    QStringList emlFiles;
    QString destinationFolder;
    // When this is left empty, the skipDuplicates key is not written at all. The duplicate test
    // treats a missing key as skipping.
    std::optional<bool> skipDuplicates;
    bool useDestinationAsIs = false;
    bool useDestinationAsIsYearMonth = false;

    // Builds the XML property list and returns it base64-encoded. The optional keys are emitted
    // only when they are set, so a default Job carries just emlFiles and destinationFolder.
    QByteArray argument() const
    {
        QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>emlFiles</key><array>";
        for (const QString &f : emlFiles)
            xml += "<string>" + xmlEscape(f) + "</string>";
        xml += "</array><key>destinationFolder</key><string>" + xmlEscape(destinationFolder) + "</string>";
        if (skipDuplicates)
            xml += QString("<key>skipDuplicates</key><%1/>").arg(*skipDuplicates ? "true" : "false");
        if (useDestinationAsIs)
            xml += "<key>useDestinationAsIs</key><true/>";
        if (useDestinationAsIsYearMonth)
            xml += "<key>useDestinationAsIsYearMonth</key><true/>";
        xml += "</dict></plist>\n";
        // Base64 output is pure ASCII, which is why render() can pass it through fromLatin1
        // unchanged.
        return xml.toUtf8().toBase64();
    }
};

struct RunResult {
    // Stays -1 when the run timed out or did not end with a normal exit, so a crash never compares
    // equal to a real status.
    int exitCode = -1;
    QByteArray out, err;
};

class Archive : public ::testing::Test
{
protected:
    QTemporaryDir tmp;
    // Both paths lie inside tmp. Only home is created here; dest is left for vantorel to make.
    QString home, dest;

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QFileInfo(vantorelPath()).isExecutable()) << qPrintable(vantorelPath());
        home = tmp.filePath("home");
        dest = tmp.filePath("Backup/WQ2");
        QDir().mkpath(home);
    }

    // Points HOME and the three XDG folders into the temporary directory, so each test's cache,
    // settings and data start empty and are removed with it. QT_QPA_PLATFORM is removed so that a
    // value set by the caller does not reach vantorel.
    RunResult render(const Job &job, int timeoutMs = 120000)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CACHE_HOME", tmp.filePath("cache"));
        env.insert("XDG_CONFIG_HOME", tmp.filePath("config"));
        env.insert("XDG_DATA_HOME", tmp.filePath("data"));
        env.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(env);
        p.start(vantorelPath(), {QString::fromLatin1(job.argument())});
        RunResult r;
        // On timeout the process is killed and reaped before the failure is recorded. The returned
        // result then keeps exitCode -1 and empty output.
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "vantorel did not finish in time";
            return r;
        }
        // A crash gives -1 rather than whatever exitCode() happens to report.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    // Writes a message file and creates its folders. With emlx set, the message is framed as the
    // .emlx tests need: a first line holding the message's byte count, then the message, then a
    // property-list trailer. For kWorkedExample the first line is its size followed by a newline.
    QString writeMessage(const QString &path, const QByteArray &rfc822, bool emlx)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        if (emlx)
            f.write(QByteArray::number(rfc822.size()) + "\n");
        f.write(rfc822);
        if (emlx)
            f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "\t<key>flags</key>\n\t<integer>8590195713</integer>\n</dict>\n</plist>\n");
        return path;
    }

    // Returns an empty string when the file list does not exist, so checks on its start or on its
    // line count fail instead of crashing.
    QString fileList() const
    {
        QFile f(dest + "/Quillmoor File List.txt");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll());
    }

    // Collects every PDF in the folder and its subfolders. Sorting keeps the order stable for
    // comparisons and failure messages.
    QStringList pdfsUnder(const QString &folder) const
    {
        QStringList found;
        QDirIterator it(folder, {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        found.sort();
        return found;
    }
};

// Returns only standard output, after waiting at most 60 s. A missing tool or a timeout yields
// whatever was read, often nothing, and the callers' checks then fail.
QString tool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Finds the pdfinfo line that starts with "Field:" and returns the rest, trimmed. "Title:   Re:
// Plan/Budget: Q3" yields "Re: Plan/Budget: Q3". A field that is absent gives an empty string.
QString pdfInfoField(const QString &pdf, const QString &field)
{
    for (const QString &line : tool("pdfinfo", {"-enc", "UTF-8", pdf}).split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed();
    return {};
}

// The "-" argument makes pdftotext write the text to standard output, where tool() captures it.
QString pdfText(const QString &pdf) { return tool("pdftotext", {"-enc", "UTF-8", pdf, "-"}); }

const QByteArray kWorkedExample =
    "From: Ada Lindqvist <ada@example.org>\n"
    "To: Ben Okafor <ben@example.net>, team@example.net\n"
    "Subject: Re: Plan/Budget: Q3\n"
    "Date: Thu, 04 Jul 2013 09:05:03 +0000\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "The budget for the third quarter is approved.\n";

TEST_F(Archive, WorkedExampleLandsAtItsArchivedPathWithMetadata)
{
    // The path imitates a mailbox tree below home/Library. The expected PDF path keeps the part
    // from Mail down to INBOX.mbox and drops the folders beneath it.
    const QString msg = writeMessage(
        home + "/Library/Mail/V2/IMAP-user/INBOX.mbox/0A1B2C3D/Data/1/Messages/123.emlx", kWorkedExample, true);
    // skipDuplicates is left empty and no placement key is set, so the archived path is derived
    // from the message's own path.
    Job job{{msg}, dest, {}};
    RunResult r = render(job);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();

    // The expected name is the UTC message date with a Z, then two spaces, then the subject with
    // ':' and '/' each turned into a space: "Re: Plan/Budget: Q3" becomes "Re  Plan Budget  Q3".
    // The 2013/7 folders come from the same date, with the month written without a leading zero.
    const QString pdf = dest + "/Mail/V2/IMAP-user/INBOX.mbox/2013/7/2013-07-04 09.05.03Z  Re  Plan Budget  Q3.pdf";
    ASSERT_TRUE(QFileInfo::exists(pdf)) << qPrintable(pdfsUnder(dest).join('\n'));
    EXPECT_EQ(pdfsUnder(dest).size(), 1);

    EXPECT_EQ(pdfInfoField(pdf, "Title"), "Re: Plan/Budget: Q3");
    EXPECT_EQ(pdfInfoField(pdf, "Subject"), "Re: Plan/Budget: Q3");
    EXPECT_EQ(pdfInfoField(pdf, "Author"), "Ada Lindqvist <ada@example.org>");
    // Only the year is checked, since pdfinfo prints the date in its own format.
    EXPECT_TRUE(pdfInfoField(pdf, "CreationDate").contains("2013")) << qPrintable(pdfInfoField(pdf, "CreationDate"));

    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains("The budget for the third quarter is approved.")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Ada Lindqvist")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Re: Plan/Budget: Q3")) << qPrintable(text);
    EXPECT_TRUE(text.contains("<ada@example.org>")) << qPrintable(text);
    EXPECT_TRUE(text.contains("<ben@example.net>")) << qPrintable(text);

    // The file list names the PDF in the line format both programs share.
    const QString list = fileList();
    // A file-list line starts with the PDF's full path followed by ",\t\t,".
    EXPECT_TRUE(list.startsWith(pdf + ",\t\t,")) << qPrintable(list);
    // One message without attachments gives exactly one line.
    EXPECT_EQ(list.count('\n'), 1) << qPrintable(list);

    // Sender and recipients as binary property lists in extended attributes; the file's
    // modification time carries the message date.
    const QString attrs = tool("getfattr", {"-d", "-e", "hex", pdf});
    // With "-e hex", getfattr prints each value as 0x-prefixed hex, so every one of the four
    // attributes is expected to begin with the same bytes.
    for (const char *name : {"kMDItemAuthors", "kMDItemAuthorEmailAddresses", "kMDItemRecipients",
                             "kMDItemRecipientEmailAddresses"})
        EXPECT_TRUE(attrs.contains(QString("user.com.apple.metadata:%1=0x62706c6973743030").arg(name)))
            << name << "\n" << qPrintable(attrs);
    // "Thu, 04 Jul 2013 09:05:03 +0000" must become exactly this UTC time.
    EXPECT_EQ(QFileInfo(pdf).lastModified().toUTC(), QDateTime(QDate(2013, 7, 4), QTime(9, 5, 3), Qt::UTC));

    // The work folder is gone from the cache.
    QDirIterator work(tmp.filePath("cache"), {"thisEmail.html"}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(work.hasNext()) << qPrintable(work.next());
}

TEST_F(Archive, SampleFolderRendersEveryMessageWithItsAttachments)
{
    QStringList files;
    // Canonical paths make the job name each sample by its resolved absolute path.
    QDirIterator it(samplesPath(), {"*.eml", "*.emlx"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QFileInfo(it.next()).canonicalFilePath();
    files.sort();
    // The expectation table below has one entry per sample, so exactly six are required.
    ASSERT_EQ(files.size(), 6);

    // useDestinationAsIs is set, so the PDFs go straight into dest rather than below a copy of the
    // mailbox path.
    RunResult r = render(Job{files, dest, {}, true, false});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Every PDF lies directly in the destination (the attachment folder holds one more).
    QStringList pdfs;
    for (const QString &name : QDir(dest).entryList({"*.pdf"}, QDir::Files))
        pdfs << dest + "/" + name;
    ASSERT_EQ(pdfs.size(), 6) << qPrintable(pdfsUnder(dest).join('\n'));
    // Seven, the extra one being report.pdf inside the attachment folder.
    EXPECT_EQ(pdfsUnder(dest).size(), 7);

    // Returns the first PDF whose file name contains the part, or an empty string, which the
    // ASSERT in the loop catches.
    auto pdfNamed = [&](const QString &part) {
        for (const QString &pdf : pdfs)
            if (QFileInfo(pdf).fileName().contains(part))
                return pdf;
        return QString();
    };
    struct Expect { const char *namePart; const char *text; };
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
        EXPECT_TRUE(text.contains(QString::fromUtf8(e.text))) << e.namePart << "\n" << qPrintable(text);
    }
    // The message without a Date header is dated from its Received header.
    EXPECT_TRUE(QFileInfo(pdfNamed("<no subject>")).fileName().startsWith("2019-04-09 08.15.00Z "));

    // The attachments sit beside their PDF, each recorded in the file list after the PDF.
    const QString withAttachments = pdfNamed("Quarterly figures");
    // chopped(4) drops ".pdf", so the folder is named after the PDF's stem plus " (attachments)".
    const QString folder = withAttachments.chopped(4) + " (attachments)";
    QStringList saved;
    QDirIterator files2(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files2.hasNext())
        saved << QFileInfo(files2.next()).fileName();
    // Five files are expected, of which four are checked by name below.
    EXPECT_EQ(saved.size(), 5) << qPrintable(saved.join(", "));
    for (const char *name : {"chart.png", "report.pdf", "totals.csv", "notes.txt"})
        EXPECT_TRUE(saved.contains(name)) << name << ": " << qPrintable(saved.join(", "));

    const QString list = fileList();
    // This is the position of the PDF's line; every attachment's line must come after it.
    const qsizetype pdfLine = list.indexOf(withAttachments + ",\t\t,");
    ASSERT_GE(pdfLine, 0) << qPrintable(list);
    for (const QString &name : saved) {
        // The file list holds full paths, so each saved name is looked up again to get its path.
        QDirIterator find(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
        ASSERT_TRUE(find.hasNext());
        EXPECT_GT(list.indexOf(find.next() + ",\t\t,"), pdfLine) << qPrintable(name);
    }

    // The picture attachment is shown on the page; the text attachment is listed by name.
    EXPECT_TRUE(pdfText(withAttachments).contains("totals.csv"));
}

TEST_F(Archive, SkipDuplicatesKeepsTheFirstPdfAndOffKeepsBoth)
{
    // A plain .eml file, without the emlx framing.
    const QString msg = writeMessage(tmp.filePath("in/one.eml"), kWorkedExample, false);
    Job job{{msg}, dest, {}, true, false};
    ASSERT_EQ(render(job).exitCode, 0);
    const QString pdf = dest + "/2013-07-04 09.05.03Z  Re  Plan Budget  Q3.pdf";
    ASSERT_TRUE(QFileInfo::exists(pdf)) << qPrintable(pdfsUnder(dest).join('\n'));
    // The metadata change time moves on any rewrite, so an unchanged value shows that the second
    // run left the PDF alone.
    const QDateTime firstWrite = QFileInfo(pdf).metadataChangeTime();
    const QString listAfterFirst = fileList();

    // Skipping (also the default when the key is missing): nothing is written, not even a line.
    ASSERT_EQ(render(job).exitCode, 0);
    EXPECT_EQ(pdfsUnder(dest).size(), 1);
    EXPECT_EQ(QFileInfo(pdf).metadataChangeTime(), firstWrite);
    EXPECT_EQ(fileList(), listAfterFirst);

    // Not skipping: a numbered name beside it, then the next number.
    job.skipDuplicates = false;
    // Two more runs without skipping: the first adds " 1" before ".pdf" and the next adds " 2",
    // giving three PDFs in all.
    ASSERT_EQ(render(job).exitCode, 0);
    ASSERT_EQ(render(job).exitCode, 0);
    const QStringList pdfs = pdfsUnder(dest);
    ASSERT_EQ(pdfs.size(), 3) << qPrintable(pdfs.join('\n'));
    EXPECT_TRUE(QFileInfo::exists(dest + "/2013-07-04 09.05.03Z  Re  Plan Budget  Q3 1.pdf"));
    EXPECT_TRUE(QFileInfo::exists(dest + "/2013-07-04 09.05.03Z  Re  Plan Budget  Q3 2.pdf"));
}

TEST_F(Archive, YearMonthPlacementAndMissingMessageFile)
{
    // A message file that does not exist still gets a PDF, as an empty message: no subject,
    // and a date of its own; the year and month folders come straight under the destination.
    const QString msg = writeMessage(tmp.filePath("in/one.eml"), kWorkedExample, false);
    // Aggregate initialisation leaves skipDuplicates empty, sets useDestinationAsIs false and
    // useDestinationAsIsYearMonth true.
    Job job{{msg, tmp.filePath("in/missing.eml")}, dest, {}, false, true};
    ASSERT_EQ(render(job).exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(dest + "/2013/7/2013-07-04 09.05.03Z  Re  Plan Budget  Q3.pdf"))
        << qPrintable(pdfsUnder(dest).join('\n'));
    const QStringList pdfs = pdfsUnder(dest);
    ASSERT_EQ(pdfs.size(), 2) << qPrintable(pdfs.join('\n'));
    bool sawEmpty = false;
    for (const QString &pdf : pdfs)
        sawEmpty |= QFileInfo(pdf).fileName().endsWith("   <no subject>.pdf");
    EXPECT_TRUE(sawEmpty) << qPrintable(pdfs.join('\n'));
}

TEST_F(Archive, TimeBudgetSpentEndsWithSeventeen)
{
    // A picture on a server that accepts the connection and never answers keeps the page
    // loading; one message has a budget of 50 s, so the tick after that ends the run.
    QTcpServer silent;
    // The server listens on a free local port. Nothing ever reads from or answers the connection,
    // so the image request never completes.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QByteArray html = "From: a@example.org\nSubject: slow\nDate: Thu, 04 Jul 2013 09:05:03 +0000\n"
                            "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
                            "<html><body><p>waiting</p><img src=\"http://127.0.0.1:"
                            + QByteArray::number(silent.serverPort()) + "/never.png\"></body></html>\n";
    const QString msg = writeMessage(tmp.filePath("in/slow.eml"), html, false);
    QElapsedTimer t;
    t.start();
    // A 150 s timeout leaves room beyond the 50 s budget.
    RunResult r = render(Job{{msg}, dest, {}}, 150000);
    EXPECT_EQ(r.exitCode, 17) << r.err.constData();
    // At least 50 000 ms elapsed shows that the run lasted for the whole budget.
    EXPECT_GE(t.elapsed(), 50000);
    EXPECT_TRUE(r.err.contains("Unable to render 1 files, terminating. last one is: " + msg.toUtf8()))
        << r.err.constData();
}

} // namespace
