// Mending the ToUnicode maps of PDFs that Qt writes: look-alike characters drawn with one glyph,
// and files that are no PDF.

#include "PdfInspect.h"
#include "PdfTextMapping.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::inspectPdf;
using testsupport::writeTextFile;

namespace {

// Draws the text with Qt's PDF writer in a font that holds CJK ideographs.
bool drawPdf(const QString &path, const QString &text)
{
    QPdfWriter writer(path);
    // At 72 dots per inch a device unit is one point, so the pixel size and the drawing position
    // are in points.
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(14);
    painter.setFont(font);
    painter.drawText(40, 60, text);
    // end() finishes the PDF on disk; its result reports whether that worked.
    return painter.end();
}

} // namespace

TEST(PdfTextMapping, IdeographsThatShareTheirGlyphWithRadicalsExtractAsIdeographs)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("t.pdf");
    const QString text = QString::fromUtf8("日本語の一人 大きい");
    ASSERT_TRUE(drawPdf(pdf, text));
    // Qt's own map gives the radicals ("⽇" U+2F47 for "日").
    ASSERT_TRUE(inspectPdf(pdf).text.contains(QChar(0x2F47))) << "the font draws no radicals with these glyphs";

    // repairTextMapping gets the intended text so it can choose the ideograph where one glyph maps
    // to a radical. Afterwards extraction must yield the whole string, space included.
    EXPECT_TRUE(platform::repairTextMapping(pdf, text));
    const auto facts = inspectPdf(pdf);
    ASSERT_TRUE(facts.ok);
    EXPECT_TRUE(facts.text.contains(text)) << facts.text.toStdString();
}

// The repair rewrites the file, yet it must keep the exact permission bits and leave no other file
// beside it; Hidden in the listing makes a dot-named leftover fail as well.
TEST(PdfTextMapping, TheMendedFileKeepsItsPermissionsAndNothingIsLeftBeside)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("t.pdf");
    const QString text = QString::fromUtf8("日本語");
    ASSERT_TRUE(drawPdf(pdf, text));
    const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(pdf, permissions));
    // The bytes before the repair; an unreadable file gives an empty array, which the later
    // comparison would then show.
    const QByteArray before = [&] {
        QFile f(pdf);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    EXPECT_TRUE(platform::repairTextMapping(pdf, text));
    QFile after(pdf);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_NE(after.readAll(), before) << "the map was not mended";
    EXPECT_EQ(QFileInfo(pdf).permissions(), permissions);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("t.pdf")});
}

// When the intended text itself holds radicals, the repair must keep them as radicals.
TEST(PdfTextMapping, RadicalsOfTheTextStay)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("t.pdf");
    const QString text = QString::fromUtf8("⽇ ⼈");
    ASSERT_TRUE(drawPdf(pdf, text));
    EXPECT_TRUE(platform::repairTextMapping(pdf, text));
    const QString extracted = inspectPdf(pdf).text;
    EXPECT_TRUE(extracted.contains(QChar(0x2F47))) << extracted.toStdString();
    EXPECT_TRUE(extracted.contains(QChar(0x2F08))) << extracted.toStdString();
}

// Text without shared glyphs needs no change: the call still reports success, but size and
// modification time must stay the same.
TEST(PdfTextMapping, UnchangedMapsLeaveTheFileAlone)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("t.pdf");
    ASSERT_TRUE(drawPdf(pdf, QStringLiteral("plain words")));
    const QDateTime before = QFileInfo(pdf).lastModified();
    const qint64 size = QFileInfo(pdf).size();
    EXPECT_TRUE(platform::repairTextMapping(pdf, QStringLiteral("plain words")));
    EXPECT_EQ(QFileInfo(pdf).size(), size);
    EXPECT_EQ(QFileInfo(pdf).lastModified(), before);
}

// A text file named .pdf and a missing path both give false. The text file keeps its bytes, and
// exactly one file remains in the directory.
TEST(PdfTextMapping, FileThatIsNoPdfIsReportedAndKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.pdf");
    writeTextFile(path, "not a pdf at all");
    EXPECT_FALSE(platform::repairTextMapping(path, QStringLiteral("text")));
    EXPECT_FALSE(platform::repairTextMapping(dir.filePath("missing.pdf"), QStringLiteral("text")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not a pdf at all"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}
