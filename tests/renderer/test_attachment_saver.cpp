/*
 * Tests AttachmentSaver, which writes a message's attachments into a folder named after its
 * destination PDF. The fixture holds a temporary folder and a RenderToPDF operation. prepare
 * points the operation at a message file and loads it into a fresh MailMessage, and run calls
 * writeAttachments while StdoutCapture collects what it prints. Smaller tests call single steps
 * directly: naming folders, listing .emlxpart files, decoding one part, choosing a part by size
 * and copying files from the store's attachments folder. emlx builds message files so that each
 * case controls names, announced sizes and whether a body is present.
 */
#include "AttachmentSaver.h"
#include "RenderToPDF.h"

#include "MailMessage.h"

#include "RendererTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using rendertest::readFile;
using rendertest::writeFile;

namespace {

// Collects what is written to standard output while it lives.
class StdoutCapture
{
public:
    // Flushes stdio first so that earlier output does not land in the file. It then keeps a
    // duplicate of the real descriptor and points descriptor 1 at an anonymous temporary file, so
    // writes through stdio or straight to fd 1 go there until finish.
    StdoutCapture()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        m_file = std::tmpfile();
        ::dup2(::fileno(m_file), STDOUT_FILENO);
    }
    ~StdoutCapture() { finish(); }
    // Restores the saved descriptor, reads the whole temporary file into m_text and closes it.
    // Setting m_saved to -1 makes later calls, including the destructor's, return the collected
    // text without touching descriptors again.
    QByteArray finish()
    {
        if (m_saved >= 0) {
            // This flush moves stdio's pending bytes into the file before fd 1 is switched back.
            // Without it they would appear on the real output instead.
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
            // After the writes the position is at the end of the file, so it must be rewound
            // before reading back.
            std::rewind(m_file);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
                m_text.append(buffer, qsizetype(n));
            std::fclose(m_file);
        }
        return m_text;
    }

private:
    // Set to -1 once finish has run, which marks the capture as over.
    int m_saved = -1;
    FILE *m_file = nullptr;
    QByteArray m_text;
};

// One attachment part of a generated message. An unset announced leaves the size header out, and
// an empty body gives a part with headers only.
struct Attachment
{
    QByteArray name;
    std::optional<qint64> announced; // X-Apple-Content-Length
    QByteArray body;                  // empty for a part left on the server
};

// A message of the mail store's form (.emlx: byte count, message, property list) with a text
// part and the attachments.
QByteArray emlx(const QList<Attachment> &attachments)
{
    // The text part comes first, and the attachments follow it in list order, separated by the
    // boundary "b".
    QByteArray m = "From: Ann Example <ann@example.com>\r\nTo: bob@example.com\r\n"
                   "Subject: Files\r\nDate: Tue, 02 Mar 2021 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                   "--b\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n";
    for (const Attachment &a : attachments) {
        m += "--b\r\nContent-Type: application/octet-stream; name=\"" + a.name
            + "\"\r\nContent-Disposition: attachment; filename=\"" + a.name
            + "\"\r\nContent-Transfer-Encoding: base64\r\n";
        if (a.announced)
            m += "X-Apple-Content-Length: " + QByteArray::number(*a.announced) + "\r\n";
        // toBase64 writes one unwrapped line. An empty body adds nothing after the blank line, so
        // the next boundary follows directly.
        m += "\r\n" + a.body.toBase64() + (a.body.isEmpty() ? "" : "\r\n");
    }
    m += "--b--\r\n";
    return QByteArray::number(m.size()) + "\n" + m
        + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
}

// Every path below a folder, relative to it, sorted.
QStringList tree(const QString &folder)
{
    // Hidden entries and subfolders are included, so a stray dot-file or nested copy shows up in
    // comparisons. Sorting removes any dependence on the order in which the file system lists
    // entries.
    QStringList items;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        items.append(QDir(folder).relativeFilePath(it.next()));
    items.sort();
    return items;
}

// Each test gets a fresh temporary folder, which is removed with its contents when the test ends,
// and an unset RenderToPDF whose fields the test or prepare fills in.
class Attachments : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    RenderToPDF op;

    // The ASSERT stops the test before its body when the temporary folder could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString &relative) const { return dir.filePath(relative); }

    // An operation for the message at itemPath whose PDF goes to Archive/<name>.pdf.
    void prepare(const QString &itemPath)
    {
        op.itemPath = itemPath;
        // The stem of the PDF's name decides the attachment folder's name. folder() must therefore
        // use the same stem followed by " (attachments)".
        op.destinationPDF = path(QStringLiteral("Archive/2021-03-02 10-00-00 Files.pdf"));
        // Only Archive is created. Making the attachments folder is left to the saver, and
        // NoAttachmentsNoFolder relies on that.
        QDir().mkpath(path(QStringLiteral("Archive")));
        // A new MailMessage on each call, so calling prepare again starts from a freshly loaded
        // message.
        op.email = std::make_shared<MailMessage>();
        op.email->loadFromFile(itemPath);
    }

    QString folder() const { return path(QStringLiteral("Archive/2021-03-02 10-00-00 Files (attachments)")); }

    QByteArray run()
    {
        // The capture spans only writeAttachments, so the returned bytes are exactly what that
        // step printed.
        StdoutCapture out;
        AttachmentSaver(op).writeAttachments();
        return out.finish();
    }
};

} // namespace

// ---- Names and lists ----

TEST_F(Attachments, FolderNames)
{
    struct Case
    {
        QString item, pdf, attachments, store;
    };
    // The expected values show the mapping. Only the final suffix of the PDF name is dropped, so
    // the dot in "Re." and in folder b.c stays. The store folder replaces the first Messages
    // folder in the path with Attachments and keeps the message number before its first dot
    // (123.partial.emlx gives 123). A plain .eml maps to the path without its suffix.
    const Case cases[] = {
        {QStringLiteral("/x/Mail/INBOX.mbox/Data/Messages/123.partial.emlx"), QStringLiteral("/a/Lunch.pdf"),
         QStringLiteral("/a/Lunch (attachments)"), QStringLiteral("/x/Mail/INBOX.mbox/Data/Attachments/123")},
        {QStringLiteral("/x/Messages/Messages/7.emlx"), QStringLiteral("/a/b.c/Re. plan.pdf"),
         QStringLiteral("/a/b.c/Re. plan (attachments)"), QStringLiteral("/x/Attachments/Messages/7")},
        {QStringLiteral("/home/u/mail.eml"), QStringLiteral("/a/b.c/noext"),
         QStringLiteral("/a/b.c/noext (attachments)"), QStringLiteral("/home/u/mail")},
    };
    for (const Case &c : cases) {
        op.itemPath = c.item;
        op.destinationPDF = c.pdf;
        EXPECT_EQ(AttachmentSaver(op).attachmentFolder(), c.attachments);
        EXPECT_EQ(AttachmentSaver(op).storeAttachmentsFolder(), c.store);
    }
}

TEST_F(Attachments, PartFilesInTheirOrder)
{
    // Names are written out of order. The expected list gives 1, 1.1, 2, 5.2, 9.9 in part order,
    // with 1.1 before 2, and leaves out 10, 1.10 and 3.0, as well as 124.1, which belongs to
    // another message.
    for (const char *name : {"9.9", "2", "1.1", "1", "10", "1.10", "3.0", "5.2"})
        writeFile(path(QStringLiteral("Messages/123.%1.emlxpart").arg(QLatin1StringView(name))), "x");
    writeFile(path(QStringLiteral("Messages/124.1.emlxpart")), "x");
    op.itemPath = path(QStringLiteral("Messages/123.partial.emlx"));
    const QString base = path(QStringLiteral("Messages/123."));
    EXPECT_EQ(AttachmentSaver(op).emlxparts(), (QStringList{base + "1.emlxpart", base + "1.1.emlxpart", base + "2.emlxpart",
                                           base + "5.2.emlxpart", base + "9.9.emlxpart"}));
}

TEST_F(Attachments, ZeroLengthTestLooksAtDirectEntries)
{
    const QString f = path(QStringLiteral("F"));
    writeFile(f + "/full", "x");
    QDir().mkpath(f + "/sub");
    writeFile(f + "/sub/empty", "");
    // The only empty file lies in a subfolder, so the check, which looks only at the folder's own
    // entries, reports false.
    EXPECT_FALSE(AttachmentSaver(op).checkForZeroLengthFiles(f));
    // A hidden empty entry counts, so hidden files are included in the check.
    writeFile(f + "/.hidden", "");
    EXPECT_TRUE(AttachmentSaver(op).checkForZeroLengthFiles(f));
    // A missing folder reports no empty files rather than failing.
    EXPECT_FALSE(AttachmentSaver(op).checkForZeroLengthFiles(path(QStringLiteral("missing"))));
}

// ---- Decoding a part file ----

TEST_F(Attachments, PartBodiesDecode)
{
    struct Case
    {
        const char *name;
        QByteArray part;
        std::optional<QByteArray> written;
    };
    // The expectations show the decoding. The first body is read as base64, across its CRLF. The
    // others go through quoted-printable, where =XX escapes, a soft break (= before CRLF) and
    // underscores as blanks apply, even for bytes that are not UTF-8. A cut escape at the end
    // leaves no target file at all, and an empty part gives an empty file.
    const Case cases[] = {
        {"base64", "aGVsbG8g\r\nd29ybGQ=\r\n", QByteArray("hello world")},
        {"quoted_printable", "caf=C3=A9 a_b=\r\nc!", QByteArray("caf\xc3\xa9 a bc!")},
        {"not_utf8_is_quoted_printable", "\xff\xfe=41", QByteArray("\xff\xfe" "A")},
        {"cut_escape_writes_nothing", "ab-c=", std::nullopt},
        {"empty_is_empty_base64", "", QByteArray()},
    };
    for (const Case &c : cases) {
        const QString part = path(QStringLiteral("%1.emlxpart").arg(QLatin1StringView(c.name)));
        const QString target = path(QStringLiteral("%1.out").arg(QLatin1StringView(c.name)));
        writeFile(part, c.part);
        AttachmentSaver(op).extractData(part, target);
        // nullopt marks a case in which no target may be created.
        if (c.written) {
            EXPECT_EQ(readFile(target), *c.written) << c.name;
        } else {
            EXPECT_FALSE(QFileInfo::exists(target)) << c.name;
        }
    }
    // A part file that cannot be read must not create the target either.
    AttachmentSaver(op).extractData(path(QStringLiteral("missing.emlxpart")), path(QStringLiteral("missing.out")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing.out"))));
}

TEST_F(Attachments, DecodingReplacesTheTargetWhole)
{
    const QString part = path(QStringLiteral("p.emlxpart"));
    writeFile(part, "aGk=");
    writeFile(path(QStringLiteral("real")), "untouched");
    const QString target = path(QStringLiteral("target"));
    // The target starts as a symbolic link to another file. The decoded bytes must replace the
    // link with a regular file and leave the linked file as it was.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("real")), target));
    AttachmentSaver(op).extractData(part, target);
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(readFile(target), QByteArray("hi"));
    EXPECT_EQ(readFile(path(QStringLiteral("real"))), QByteArray("untouched"));
}

// ---- Choosing the part by size ----

TEST_F(Attachments, BestFittingPart)
{
    struct Case
    {
        const char *name;
        qint64 announced;
        QList<int> sizes;
        int chosen; // index into sizes, -1 for none
    };
    // Each case gives the announced size (0 for none), the part sizes and the expected winner, and
    // these pin the saver's choice. For example, with 1000 announced the 5000-byte part beats the
    // exact 1000-byte one, with 100 announced 1000 beats 50, and a lone 4-byte part is refused for
    // 50000000.
    const Case cases[] = {
        {"no_size_takes_the_first", 0, {10, 20}, 0},
        {"larger_part_scores_lower", 1000, {1000, 5000}, 1},
        {"ties_keep_the_earlier", 500, {800, 800}, 0},
        {"nothing_below_the_limit", 50000000, {4}, -1},
        {"empty_part_never_chosen", 1000, {0, 10}, 1},
        {"smaller_than_announced", 100, {1000, 50}, 0},
        {"no_parts", 1000, {}, -1},
    };
    for (const Case &c : cases) {
        QStringList parts;
        for (int i = 0; i < c.sizes.size(); ++i) {
            const QString part = path(QStringLiteral("%1.%2.emlxpart").arg(QLatin1StringView(c.name)).arg(i));
            // "!" is outside the base64 alphabet: the body is taken as it stands.
            writeFile(part, QByteArray(c.sizes.at(i), '!'));
            parts.append(part);
        }
        const QStringList before = parts;
        const QString target = path(QStringLiteral("%1.out").arg(QLatin1StringView(c.name)));
        // parts is passed by reference. The chosen part must be removed from it with the others
        // kept in order, and without a choice the list stays as it was.
        AttachmentSaver(op).writeAttachmentFromPart(target, c.announced, parts);
        if (c.chosen < 0) {
            EXPECT_FALSE(QFileInfo::exists(target)) << c.name;
            EXPECT_EQ(parts, before) << c.name;
        } else {
            // Because "!" bodies are copied as they stand, the target's size identifies the chosen
            // part.
            EXPECT_EQ(QFileInfo(target).size(), c.sizes.at(c.chosen)) << c.name;
            QStringList rest = before;
            rest.removeAt(c.chosen);
            EXPECT_EQ(parts, rest) << c.name;
        }
    }
}

// ---- Repair from the mail store's attachments folder ----

TEST_F(Attachments, StoreFilesFillEmptyFilesAndAreRecovered)
{
    // 77.partial.emlx under Mail/Messages maps to the store folder Mail/Attachments/77, whose
    // numbered subfolders hold the files below.
    op.itemPath = path(QStringLiteral("Mail/Messages/77.partial.emlx"));
    const QString store = path(QStringLiteral("Mail/Attachments/77"));
    writeFile(store + "/2/a.txt", "first a");
    writeFile(store + "/3/b.txt", "b");
    writeFile(store + "/4/a.txt", "second a");
    const QString f = path(QStringLiteral("F"));
    // a.txt is empty and has two candidates in the store, c.txt is empty and has none, and
    // full.txt is not empty and must not be touched.
    writeFile(f + "/a.txt", "");
    writeFile(f + "/c.txt", "");
    writeFile(f + "/full.txt", "full");

    AttachmentSaver(op).attemptLastDitchRepairForZeroLengthFiles(f);

    const QByteArray a = readFile(f + "/a.txt");
    // Either copy of a.txt is accepted, so the test does not depend on which numbered folder is
    // read first.
    EXPECT_TRUE(a == "first a" || a == "second a");
    EXPECT_EQ(QFileInfo(f + "/c.txt").size(), 0);
    // Every store file appears under recovered twice: once inside its numbered subfolder and once
    // flattened by name, where the two a.txt files share one name. c.txt stays empty.
    EXPECT_EQ(tree(f), (QStringList{"a.txt", "c.txt", "full.txt", "recovered", "recovered/2", "recovered/2/a.txt",
                                    "recovered/3", "recovered/3/b.txt", "recovered/4", "recovered/4/a.txt",
                                    "recovered/a.txt", "recovered/b.txt"}));
    // The nested copies keep each version, so the second a.txt can still be reached.
    EXPECT_EQ(readFile(f + "/recovered/4/a.txt"), QByteArray("second a"));
    EXPECT_EQ(readFile(f + "/recovered/b.txt"), QByteArray("b"));
}

// A store copied from a Mac keeps decomposed (NFD) names; the reader saves composed ones.
TEST_F(Attachments, StoreFilesMatchInEitherNormalisationForm)
{
    op.itemPath = path(QStringLiteral("Mail/Messages/78.partial.emlx"));
    const QString composed = QStringLiteral("T\u00fcbingen.pdf");
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    // Qt compares strings unit by unit. This assertion makes sure the name really differs between
    // the two forms, so that the test covers the case.
    ASSERT_NE(composed, decomposed);
    // The store file has the decomposed name and the empty file the composed one. The repair must
    // still pair them.
    writeFile(path(QStringLiteral("Mail/Attachments/78/2/")) + decomposed, "the report");
    const QString f = path(QStringLiteral("F"));
    writeFile(f + "/" + composed, "");

    AttachmentSaver(op).attemptLastDitchRepairForZeroLengthFiles(f);

    EXPECT_EQ(readFile(f + "/" + composed), QByteArray("the report"));
}

TEST_F(Attachments, StoreIsLeftAloneWithoutEmptyFiles)
{
    op.itemPath = path(QStringLiteral("Mail/Messages/77.emlx"));
    writeFile(path(QStringLiteral("Mail/Attachments/77/2/a.txt")), "a");
    const QString f = path(QStringLiteral("F"));
    writeFile(f + "/a.txt", "full");
    // Without an empty file in F nothing is copied, and no recovered folder appears even though
    // the store has files.
    AttachmentSaver(op).attemptLastDitchRepairForZeroLengthFiles(f);
    EXPECT_EQ(tree(f), QStringList{"a.txt"});
    EXPECT_EQ(readFile(f + "/a.txt"), QByteArray("full"));
}

// A store folder beside a dropped message is not the mail store's: a link named "recovered"
// there may replace an empty file of that name, but nothing is copied through it.
TEST_F(Attachments, RecoveredCopiesNeverLeaveTheAttachmentFolder)
{
    // A .eml outside any Messages folder maps to the folder beside it named after its stem,
    // Downloads/evil, which the test fills itself.
    op.itemPath = path(QStringLiteral("Downloads/evil.eml"));
    const QString store = path(QStringLiteral("Downloads/evil"));
    const QString outside = path(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    writeFile(store + "/payload.txt", "payload");
    // The store's recovered entry is a link to a folder outside F. Copying through it would put
    // payload.txt into outside.
    ASSERT_TRUE(QFile::link(outside, store + "/recovered"));
    const QString f = path(QStringLiteral("F"));
    // An empty file named recovered makes the repair run and makes the link a candidate for that
    // name.
    writeFile(f + "/recovered", "");

    AttachmentSaver(op).attemptLastDitchRepairForZeroLengthFiles(f);

    // Only the outside folder is checked. It must stay empty whatever became of F/recovered.
    EXPECT_EQ(tree(outside), QStringList());
}

// ---- The whole step on messages ----

TEST_F(Attachments, AMailStoreMessageWithItsPartFileBesideIt)
{
    const QString mailbox = rendertest::fixture(QStringLiteral("mailstore/INBOX.mbox/Data/1"));
    prepare(mailbox + "/Messages/123.partial.emlx");
    // An empty capture means that no line about missing attachments was printed.
    EXPECT_EQ(run(), QByteArray());
    // Filled from the part file; with no empty file left the store's copy is not needed.
    EXPECT_EQ(tree(folder()), QStringList{"report.pdf"});
    // The decoded part must equal the store's copy, which checks the decoding against a known
    // result.
    EXPECT_EQ(readFile(folder() + "/report.pdf"), readFile(mailbox + "/Attachments/123/2/report.pdf"));
}

TEST_F(Attachments, AMailStoreMessageWhoseAttachmentsMailHasDownloaded)
{
    const QString mailbox = rendertest::fixture(QStringLiteral("mailstore/INBOX.mbox/Data/1"));
    prepare(mailbox + "/Messages/124.partial.emlx");
    // For message 124 the attachments come from the store. Both names get its content, and the
    // recovered copies appear both flattened and by numbered folder.
    EXPECT_EQ(run(), QByteArray());
    EXPECT_EQ(tree(folder()), (QStringList{"notes.txt", "photo.jpg", "recovered", "recovered/2",
                                           "recovered/2/photo.jpg", "recovered/3", "recovered/3/notes.txt",
                                           "recovered/notes.txt", "recovered/photo.jpg"}));
    const QByteArray photo = readFile(mailbox + "/Attachments/124/2/photo.jpg");
    const QByteArray notes = readFile(mailbox + "/Attachments/124/3/notes.txt");
    // A non-empty store file keeps the comparisons below from passing on two empty byte arrays.
    ASSERT_FALSE(photo.isEmpty());
    EXPECT_EQ(readFile(folder() + "/photo.jpg"), photo);
    EXPECT_EQ(readFile(folder() + "/recovered/photo.jpg"), photo);
    EXPECT_EQ(readFile(folder() + "/recovered/2/photo.jpg"), photo);
    EXPECT_EQ(readFile(folder() + "/notes.txt"), notes);
}

// With one empty file the choice does not depend on the order in which the folder lists its
// files; the complete attachment beside it is left as it is.
TEST_F(Attachments, TheEmptyFileTakesThePartOfBestFittingSize)
{
    const QString item = path(QStringLiteral("Mail/Messages/123.partial.emlx"));
    // big.bin announces 1000 bytes and has no body, and done.txt is complete. Part 2 has exactly
    // 1000 bytes and part 3 has 5000. As in BestFittingPart, big.bin takes the 5000-byte part, and
    // the remaining part becomes Unknown 1.
    writeFile(item, emlx({{"big.bin", 1000, {}}, {"done.txt", std::nullopt, "complete"}}));
    writeFile(path(QStringLiteral("Mail/Messages/123.2.emlxpart")), QByteArray(1000, '!'));
    writeFile(path(QStringLiteral("Mail/Messages/123.3.emlxpart")), QByteArray(5000, '#'));
    prepare(item);
    EXPECT_EQ(run(), QByteArray());
    EXPECT_EQ(tree(folder()), (QStringList{"Unknown 1", "big.bin", "done.txt"}));
    EXPECT_EQ(readFile(folder() + "/big.bin"), QByteArray(5000, '#'));
    EXPECT_EQ(readFile(folder() + "/Unknown 1"), QByteArray(1000, '!'));
    EXPECT_EQ(readFile(folder() + "/done.txt"), QByteArray("complete"));
}

TEST_F(Attachments, LeftoverPartsBecomeUnknownFiles)
{
    const QString item = path(QStringLiteral("Mail/Messages/5.partial.emlx"));
    // a.bin has neither body nor announced size, so the first listed part, 5.1, fills it. 5.1.1
    // and 5.2 follow in listing order as Unknown 1 and Unknown 2.
    writeFile(item, emlx({{"a.bin", std::nullopt, {}}}));
    writeFile(path(QStringLiteral("Mail/Messages/5.1.emlxpart")), "b25l");     // "one"
    writeFile(path(QStringLiteral("Mail/Messages/5.1.1.emlxpart")), "dHdv");   // "two"
    writeFile(path(QStringLiteral("Mail/Messages/5.2.emlxpart")), "dGhyZWU="); // "three"
    prepare(item);
    EXPECT_EQ(run(), QByteArray());
    EXPECT_EQ(tree(folder()), (QStringList{"Unknown 1", "Unknown 2", "a.bin"}));
    EXPECT_EQ(readFile(folder() + "/a.bin"), QByteArray("one"));
    EXPECT_EQ(readFile(folder() + "/Unknown 1"), QByteArray("two"));
    EXPECT_EQ(readFile(folder() + "/Unknown 2"), QByteArray("three"));
}

TEST_F(Attachments, ASingleAttachmentTakesTheSingleLeftoverPart)
{
    const QString item = path(QStringLiteral("Mail/Messages/6.partial.emlx"));
    // With 50000000 announced, the 2-byte part would be refused by size, as in
    // nothing_below_the_limit. It fills huge.bin anyway because there is a single attachment and a
    // single leftover part.
    writeFile(item, emlx({{"huge.bin", 50000000, {}}}));
    writeFile(path(QStringLiteral("Mail/Messages/6.2.emlxpart")), "aGk=");
    prepare(item);
    EXPECT_EQ(run(), QByteArray());
    EXPECT_EQ(tree(folder()), QStringList{"huge.bin"});
    EXPECT_EQ(readFile(folder() + "/huge.bin"), QByteArray("hi"));
}

TEST_F(Attachments, AFilledSingleAttachmentIsNotOverwrittenByALeftoverPart)
{
    const QString item = path(QStringLiteral("Mail/Messages/8.partial.emlx"));
    // a.bin takes the 5000-byte part by size. The 1000-byte leftover must become Unknown 1 rather
    // than replace a.bin.
    writeFile(item, emlx({{"a.bin", 1000, {}}}));
    writeFile(path(QStringLiteral("Mail/Messages/8.2.emlxpart")), QByteArray(1000, '!'));
    writeFile(path(QStringLiteral("Mail/Messages/8.3.emlxpart")), QByteArray(5000, '#'));
    prepare(item);
    EXPECT_EQ(run(), QByteArray());
    EXPECT_EQ(tree(folder()), (QStringList{"Unknown 1", "a.bin"}));
    EXPECT_EQ(readFile(folder() + "/a.bin"), QByteArray(5000, '#'));
    EXPECT_EQ(readFile(folder() + "/Unknown 1"), QByteArray(1000, '!'));
}

TEST_F(Attachments, FilesThatStayEmptyAreLogged)
{
    // A message outside the mail store whose attachment really is empty.
    const QString item = path(QStringLiteral("Downloads/message.eml"));
    QByteArray message = emlx({{"empty.txt", std::nullopt, {}}, {"full.txt", std::nullopt, "content"}});
    // Dropping the first line removes the byte count, which leaves a plain .eml message followed
    // by the property list text.
    message = message.mid(message.indexOf('\n') + 1);
    writeFile(item, message);
    prepare(item);
    // The log line names the destination PDF exactly as it is set on the operation, followed by
    // one newline.
    EXPECT_EQ(run(), "Could be missing/corrupt attachments for : " + op.destinationPDF.toUtf8() + "\n");
    EXPECT_EQ(tree(folder()), (QStringList{"empty.txt", "full.txt"}));
    EXPECT_EQ(readFile(folder() + "/full.txt"), QByteArray("content"));
}

TEST_F(Attachments, ACompleteMessageKeepsItsAttachmentsAndReusesTheFolder)
{
    const QString item = path(QStringLiteral("Mail/Messages/9.emlx"));
    writeFile(item, emlx({{"a.txt", std::nullopt, "one"}, {"b.txt", std::nullopt, "two"}}));
    prepare(item);
    EXPECT_EQ(run(), QByteArray());
    EXPECT_EQ(tree(folder()), (QStringList{"a.txt", "b.txt"}));

    // Rendering it again (a rerun after a kill) uses the files that are there: no copies.
    prepare(item);
    EXPECT_EQ(run(), QByteArray());
    EXPECT_EQ(tree(folder()), (QStringList{"a.txt", "b.txt"}));

    // A file the user changed meanwhile stays, and the attachment gets a new name beside it.
    writeFile(folder() + "/a.txt", "changed");
    prepare(item);
    EXPECT_EQ(run(), QByteArray());
    const QStringList names = tree(folder());
    // Three entries: the changed a.txt, the new copy and b.txt.
    ASSERT_EQ(names.size(), 3);
    // The new name is the stem, an underscore, four capital letters or digits and the suffix. The
    // characters vary, so only the pattern is checked.
    EXPECT_EQ(names.filter(QRegularExpression(QStringLiteral("^a_[A-Z0-9]{4}\\.txt$"))).size(), 1);
}

TEST_F(Attachments, NoAttachmentsNoFolder)
{
    const QString item = path(QStringLiteral("Mail/Messages/10.emlx"));
    writeFile(item, emlx({}));
    prepare(item);
    EXPECT_EQ(run(), QByteArray());
    // When there is nothing to write, the attachments folder must not be created at all.
    EXPECT_FALSE(QFileInfo::exists(folder()));
}
