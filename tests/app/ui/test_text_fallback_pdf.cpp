// The text-based fallback PDF: where it lands, when it is not written, what its page holds.

#include "FileDates.h"
#include "MoreUtils.h"
#include "PdfInspect.h"
#include "TestFiles.h"
#include "TextFallbackPdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

using testsupport::inspectPdf;
using testsupport::writeTextFile;

namespace {

// The date messageFileDate answers when a file's dates cannot be read; being UTC, it gives the
// folders "2001/1" and the time "2001-01-01 00.00.00Z" seen in
// UnreadableDateGivesTheReferenceDate.
const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

// A message file with the given bytes at dir/relative, its folders created.
QString writeMessage(const QTemporaryDir &dir, const QString &relative, const QByteArray &bytes)
{
    // Relative to the temporary folder, so each test's files vanish with it.
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    writeTextFile(path, bytes);
    return path;
}

// Where writeEMLX should put the PDF for this message, subject and date, per
// MoreUtils::archivedPath with an empty fourth argument; an empty string when archivedPath answers
// no path.
QString expectedPdf(const QString &message, const QString &subject, const QString &destination,
                    const QDateTime &date)
{
    return MoreUtils::archivedPath(message, subject, date, {}, destination).value_or(QString());
}

// Every entry below folder that is no directory, hidden ones included, found by descending into
// each subfolder; a missing folder gives an empty list.
QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // Folders are descended into but never listed, so folders left empty count as nothing.
        if (info.isDir())
            found += filesBelow(info.filePath());
        else
            found += info.filePath();
    }
    return found;
}

// The tests build the expected path from the file's date (messageFileDate), not from this Date
// header; the Subject header names the PDF.
const QByteArray kMessage =
    "From: Ann <ann@example.com>\nSubject: Quarterly figures\nDate: Thu, 4 Jul 2013 09:05:03 +0000\n"
    "\nThe figures are attached.\nRegards, Ann\n";

} // namespace

TEST(TextFallbackPdf, WritesOnePageOfTheMessageTextAtItsArchivedPath)
{
    QTemporaryDir dir;
    const QString message = writeMessage(dir, "src/Work.mbox/Messages/1.emlx", kMessage);
    const QString destination = dir.filePath("WQ2");
    // The empty list: no folder is excluded.
    const QString pdf = TextFallbackPdf().writeEMLX(message, destination, {});
    // The same file date writeEMLX goes by, so the expected path does not hang on when the test
    // ran.
    const QDateTime date = TextFallbackPdf::messageFileDate(message);
    EXPECT_EQ(pdf, expectedPdf(message, "Quarterly figures", destination, date));
    // The mailbox folder is mirrored, then the date folders of the file's date.
    EXPECT_TRUE(pdf.startsWith(destination + dir.filePath("src/Work.mbox/") + MoreUtils::dateFoldersPathFragmentForDate(date)))
        << pdf.toStdString();
    // ok is false when the file cannot be read as a PDF; every later check would then be
    // meaningless, hence the ASSERTs.
    const auto facts = inspectPdf(pdf);
    ASSERT_TRUE(facts.ok) << pdf.toStdString();
    ASSERT_EQ(facts.pageSizes.size(), 1);
    // The page is 500 by 750, within half a unit, however long the text is.
    EXPECT_NEAR(facts.pageSizes[0].width(), 500, 0.5);
    EXPECT_NEAR(facts.pageSizes[0].height(), 750, 0.5);
    EXPECT_TRUE(facts.text.contains("The figures are attached.")) << facts.text.toStdString();
    // The headers are drawn on the page as well as the body.
    EXPECT_TRUE(facts.text.contains("Subject: Quarterly figures"));
    // Nothing but the PDF is left in its folder.
    EXPECT_EQ(filesBelow(destination), QStringList{pdf});
}

TEST(TextFallbackPdf, CarriageReturnOfTheSubjectLineStaysOutOfTheName)
{
    QTemporaryDir dir;
    QByteArray crlf = kMessage;
    // Every LF becomes CRLF, so the Subject line now ends in "\r" before its newline.
    crlf.replace("\n", "\r\n");
    const QString message = writeMessage(dir, "in/2.eml", crlf);
    const QString pdf = TextFallbackPdf().writeEMLX(message, dir.filePath("out"), {});
    // The subject must come right before ".pdf"; a "\r" carried over would make endsWith fail.
    EXPECT_TRUE(pdf.endsWith("Z  Quarterly figures.pdf")) << pdf.toStdString();
    EXPECT_TRUE(QFileInfo::exists(pdf));
}

// Cases in which no PDF is written.
struct NoPdfCase
{
    // Shown for a failing case by PrintTo and used as the suffix of the generated test's name.
    const char *name;
    const char *relative;    // the message below the temporary folder
    QByteArray bytes;        // its content; null: the file is not created
    bool excludeItsFolder;   // its folder is among the excluded ones
    bool pathIsKept;         // the computed path is still answered
};

// gtest prints a parameter through this overload, so a failure shows the case name rather than its
// raw bytes.
void PrintTo(const NoPdfCase &c, std::ostream *os)
{
    *os << c.name;
}

class TextFallbackNoPdf : public testing::TestWithParam<NoPdfCase>
{
};

TEST_P(TextFallbackNoPdf, WritesNothing)
{
    const NoPdfCase &c = GetParam();
    QTemporaryDir dir;
    const QString message = dir.filePath(c.relative);
    // A null QByteArray differs from an empty one: QByteArray("") writes a zero-length file for
    // EmptyFile, while MissingFile's QByteArray() writes none.
    if (!c.bytes.isNull())
        writeMessage(dir, c.relative, c.bytes);
    QStringList excluded;
    // For ExcludedFolder this is <tmp>/mail/Old.mbox, the folder holding the message.
    if (c.excludeItsFolder)
        excluded << QFileInfo(message).path();
    const QString destination = dir.filePath("WQ2");
    const QString pdf = TextFallbackPdf().writeEMLX(message, destination, excluded);
    // For the empty, unreadable and missing files writeEMLX still answers the path it would have
    // used; for the excluded, Trash and Attachments cases it answers an empty string.
    if (c.pathIsKept) {
        EXPECT_FALSE(pdf.isEmpty());
        EXPECT_TRUE(pdf.startsWith(destination + "/"));
    } else {
        EXPECT_TRUE(pdf.isEmpty()) << pdf.toStdString();
    }
    // Either way no file may exist below the destination.
    EXPECT_TRUE(filesBelow(destination).isEmpty());
}

// The last argument names each generated test after its case, e.g.
// Cases/TextFallbackNoPdf.WritesNothing/TrashMailbox.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFallbackNoPdf,
    testing::Values(
        NoPdfCase{"ExcludedFolder", "mail/Old.mbox/1.emlx", kMessage, true, false},
        NoPdfCase{"TrashMailbox", "mail/Trash.mbox/1.emlx", kMessage, false, false},
        NoPdfCase{"AttachmentsFolder", "mail/INBOX.mbox/Attachments/1.emlx", kMessage, false, false},
        NoPdfCase{"EmptyFile", "mail/INBOX.mbox/empty.eml", QByteArray(""), false, true},
        // Invalid UTF-8, and 0x81 0x83 are no characters of Windows-1250, nor ASCII.
        NoPdfCase{"NoEncodingReadsIt", "mail/INBOX.mbox/bad.eml", QByteArray("Subject: x\n\n\x81\x83\xff"), false, true},
        NoPdfCase{"MissingFile", "mail/INBOX.mbox/gone.eml", QByteArray(), false, true}),
    [](const testing::TestParamInfo<NoPdfCase> &info) { return std::string(info.param.name); });

TEST(TextFallbackPdf, ExistingFileAtThePathIsLeftAloneAndTheNextCallNamesNoPdf)
{
    QTemporaryDir dir;
    const QString destination = dir.filePath("WQ2");
    const QString first = writeMessage(dir, "mail/A.mbox/1.eml", kMessage);
    const QString written = TextFallbackPdf().writeEMLX(first, destination, {});
    ASSERT_TRUE(QFileInfo::exists(written));
    // The same message again: its PDF is there, so the call stops early.
    QFile existing(written);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    // The bytes are kept before the second call, so any rewrite of the file shows.
    const QByteArray before = existing.readAll();
    existing.close();
    // Unlike the missing or empty files, an occupied path is not answered: the result is empty.
    EXPECT_TRUE(TextFallbackPdf().writeEMLX(first, destination, {}).isEmpty());
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), before);
    // Still exactly one file, so nothing was written beside it.
    EXPECT_EQ(filesBelow(destination).size(), 1);
}

TEST(TextFallbackPdf, DanglingLinkAtThePathCountsAsAFile)
{
    QTemporaryDir dir;
    const QString destination = dir.filePath("WQ2");
    const QString message = writeMessage(dir, "mail/A.mbox/1.eml", kMessage);
    // The path the first call would write to, found ahead so a link can be put there.
    const QString pdf = expectedPdf(message, "Quarterly figures", destination,
                                    TextFallbackPdf::messageFileDate(message));
    QDir().mkpath(QFileInfo(pdf).path());
    // A symbolic link to a target that does not exist; QFileInfo::exists follows links and would
    // call it absent, yet writeEMLX must take the path as taken.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), pdf));
    EXPECT_TRUE(TextFallbackPdf().writeEMLX(message, destination, {}).isEmpty());
    // Had writeEMLX written through the link, "nowhere" would now exist.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere")));
}

TEST(TextFallbackPdf, MessageWithoutSubjectIsNamedAfterItsFile)
{
    QTemporaryDir dir;
    const QString message = writeMessage(dir, "mail/B.mbox/77.emlx", "From: x@example.com\n\nNo subject here\n");
    const QString pdf = TextFallbackPdf().writeEMLX(message, dir.filePath("WQ2"), {});
    // Without a Subject header the file name, its extension included, stands in for the subject.
    EXPECT_TRUE(pdf.endsWith("Z  77.emlx.pdf")) << pdf.toStdString();
    EXPECT_TRUE(QFileInfo::exists(pdf));
}

TEST(TextFallbackPdf, UnreadableDateGivesTheReferenceDate)
{
    QTemporaryDir dir;
    // The file is never created, so none of its dates can be read.
    const QString message = dir.filePath("mail/C.mbox/gone.eml");
    EXPECT_EQ(TextFallbackPdf::messageFileDate(message), kReferenceDate);
    const QString pdf = TextFallbackPdf().writeEMLX(message, dir.filePath("WQ2"), {});
    // Even so a path is answered, built from the reference date: year folder 2001, month folder 1
    // without a leading zero, then the date-time and the file name.
    EXPECT_TRUE(pdf.endsWith("/2001/1/2001-01-01 00.00.00Z  gone.eml.pdf")) << pdf.toStdString();
}

TEST(TextFallbackPdf, DateIsTheBirthTimeWhereKeptElseTheModificationTime)
{
    QTemporaryDir dir;
    // Taken before the file is written, two seconds early as a margin for a birth time stored more
    // coarsely than the clock.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    const QString message = writeMessage(dir, "m.eml", kMessage);
    const QDateTime modified(QDate(2013, 7, 4), QTime(9, 5, 3), Qt::UTC);
    // Access and modification times are set to a fixed moment; utime cannot set a birth time,
    // which stays at the moment of writing.
    struct utimbuf times = {modified.toSecsSinceEpoch(), modified.toSecsSinceEpoch()};
    ASSERT_EQ(::utime(QFile::encodeName(message).constData(), &times), 0);

    struct statx info = {};
    // stx_mask tells afterwards whether the file system supplied the birth time at all.
    ASSERT_EQ(::statx(AT_FDCWD, QFile::encodeName(message).constData(), 0, STATX_BTIME, &info), 0);
    const QDateTime date = TextFallbackPdf::messageFileDate(message);
    // With a birth time the date lies between before and now and ignores the utime change; without
    // one it is the modification time set above.
    if (info.stx_mask & STATX_BTIME) {
        EXPECT_GE(date, before);
        EXPECT_LE(date, QDateTime::currentDateTimeUtc());
    } else {
        EXPECT_EQ(date, modified);
    }
    // platform::fileCreationDate must agree with messageFileDate in both cases.
    EXPECT_EQ(platform::fileCreationDate(message), date);
}

TEST(TextFallbackPdf, TextLongerThanTheViewStaysOnOnePage)
{
    QTemporaryDir dir;
    QByteArray longText = "Subject: Long\n\n";
    // 400 lines, far more than one 750-high page can hold.
    for (int i = 0; i < 400; ++i)
        longText += "Line " + QByteArray::number(i) + " of a long message\n";
    const QString message = writeMessage(dir, "mail/D.mbox/long.eml", longText);
    const QString pdf = TextFallbackPdf().writeEMLX(message, dir.filePath("WQ2"), {});
    const auto facts = inspectPdf(pdf);
    ASSERT_TRUE(facts.ok);
    ASSERT_EQ(facts.pageSizes.size(), 1);
    EXPECT_NEAR(facts.pageSizes[0].height(), 750, 0.5);
    EXPECT_TRUE(facts.text.contains("Line 0 of a long message"));
    // The last line is cut off rather than carried to a second page.
    EXPECT_FALSE(facts.text.contains("Line 399 of a long message"));
}

TEST(TextFallbackPdf, MessageOfAnMboxSplitLandsAtTheMirroredSplitFolder)
{
    QTemporaryDir dir;
    const QString destination = dir.filePath("chosen");
    // The message lies inside the destination itself, in a folder whose name ends in a space.
    const QString message = writeMessage(
        dir, "chosen/000_eml_files/2026-12-14 21.00.00Z /820000000.5_0.eml", kMessage);
    const QString pdf = TextFallbackPdf().writeEMLX(message, destination, {});
    const QDateTime date = TextFallbackPdf::messageFileDate(message);
    // The message's whole absolute folder is appended to the destination, so "<tmp>/chosen" is
    // followed by "<tmp>/chosen/000_eml_files/…", the trailing space kept, then the date folders
    // and the name.
    EXPECT_EQ(pdf, destination + QFileInfo(message).path() + "/"
                       + MoreUtils::dateFoldersPathFragmentForDate(date) + "/"
                       + MoreUtils::dateTimeForEmail(date) + " Quarterly figures.pdf");
    EXPECT_TRUE(QFileInfo::exists(pdf));
}

// What the text of a fallback PDF gives back to text extraction (pdftotext): the characters of
// the message, also where a font draws several characters with one glyph.
struct ExtractedTextCase
{
    const char *name;
    const char *body;     // UTF-8
    const char *expected; // UTF-8, what pdftotext must find
    const char *absent;   // UTF-8, what it must not find (or empty)
};

void PrintTo(const ExtractedTextCase &c, std::ostream *os)
{
    *os << c.name;
}

class FallbackPdfText : public testing::TestWithParam<ExtractedTextCase>
{
};

TEST_P(FallbackPdfText, ExtractsTheMessageCharacters)
{
    const ExtractedTextCase &c = GetParam();
    QTemporaryDir dir;
    // The body follows a one-line header block, so its text starts the message text.
    const QString message =
        writeMessage(dir, "mail/J.mbox/1.eml", QByteArray("Subject: t\n\n") + c.body + "\n");
    const QString pdf = TextFallbackPdf().writeEMLX(message, dir.filePath("WQ2"), {});
    // "-" makes pdftotext write the UTF-8 text to standard output, read back as result.out.
    const auto result = testsupport::runTool("pdftotext", {"-enc", "UTF-8", pdf, "-"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QString text = QString::fromUtf8(result.out);
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.expected))) << text.toStdString();
    // An empty absent string skips this check.
    if (*c.absent) {
        EXPECT_FALSE(text.contains(QString::fromUtf8(c.absent))) << text.toStdString();
    }
    // Poppler's own extraction agrees.
    EXPECT_TRUE(inspectPdf(pdf).text.contains(QString::fromUtf8(c.expected)));
}

// Where absent is set it holds the look-alike character (a Kangxi radical, the "ﬁ" ligature, the
// micro sign) that extraction must not give in place of the intended one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackPdfText,
    testing::Values(
        // Ideographs whose glyphs the CJK fonts share with Kangxi radicals.
        ExtractedTextCase{"JapaneseIdeographs", "日本語の一人 大きな見出し 言葉 生活", "日本語の一人 大きな見出し 言葉 生活", "⽇"},
        ExtractedTextCase{"ChineseAndKorean", "中文 一 二 三 山 川 한국어 메시지", "中文 一 二 三 山 川 한국어 메시지", "⼀"},
        // A radical written as such stays a radical.
        ExtractedTextCase{"RadicalItself", "部首 ⽇ と ⼈", "⽇ と ⼈", ""},
        // Beyond the Basic Multilingual Plane (CJK Extension B).
        ExtractedTextCase{"IdeographBeyondTheBasicPlane", "𠮷野家で食事 𩸽", "𠮷野家で食事 𩸽", ""},
        ExtractedTextCase{"Emoji", "Smile 😀 done", "Smile 😀 done", ""},
        // Both drawn with one glyph: the ideograph wins.
        ExtractedTextCase{"RadicalBesideItsIdeograph", "⽇ 日本語", "日本語", "⽇本"},
        ExtractedTextCase{"LatinLigature", "The figures and the flow", "The figures and the flow", "ﬁ"},
        ExtractedTextCase{"GreekMu", "Greek μ and micro µ", "Greek μ and micro µ", ""},
        ExtractedTextCase{"GreekText", "μέτρο", "μέτρο", "µ"}),
    [](const testing::TestParamInfo<ExtractedTextCase> &info) { return std::string(info.param.name); });
