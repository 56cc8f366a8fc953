// Adapting the HTML that the reader unpacked: where the style sheet, the header block and the
// tiny headers go, and in which encoding the page is written back.
#include "MailMessage.h"
#include "HeaderValues.h"
#include "HtmlRepairs.h"
#include "PageBuilder.h"
#include "RendererResources.h"
#include "RenderToPDF.h"
#include "RendererTestSupport.h"
#include "TextEncoding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using rendertest::readFile;
using rendertest::writeFile;

namespace {

struct AdaptCase
{
    const char *name;
    QString in;
    QString out; // LINK, PRE and TINY stand for the link, the header block and the tiny headers
    // The message is saved under this name, and its extension decides whether tiny headers are
    // added.
    const char *messageFile = "message.eml";
    // False switches to a resource folder whose copy lacks wqmailstyle.css.
    bool withStyleSheet = true;
};

class UnpackedHtml : public ::testing::TestWithParam<AdaptCase>
{
protected:
    QTemporaryDir dir;
    RenderToPDF op;

    // The resource folder is global state. Resetting it after each test undoes a switch to the
    // copy without the style sheet, whose folder is removed with dir.
    void SetUp() override { RendererResources::setResourceFolder(rendertest::sourceResourceFolder()); }
    void TearDown() override { RendererResources::setResourceFolder(rendertest::sourceResourceFolder()); }

    // Saves the same short message under the given name, so only the extension differs between
    // cases, and loads it into op.
    void load(const char *fileName)
    {
        op.itemPath = dir.filePath(QString::fromLatin1(fileName));
        writeFile(op.itemPath, "From: a@example.com\nTo: b@example.com\nSubject: Test\n"
                               "Date: Tue, 05 Mar 2024 14:03:00 +0100\n\nBody.\n");
        op.email = std::make_shared<MailMessage>();
        op.email->loadFromFile(op.itemPath);
    }

    // A resource folder with the templates but without the style sheet.
    void useResourcesWithoutStyleSheet()
    {
        const QString folder = dir.filePath(QStringLiteral("resources"));
        QDir().mkpath(folder);
        for (const char *name : {"emailpreamble.txt", "emailpreambleBcc.txt", "emailtemplatestart.txt", "emailtemplateend.txt"})
            ASSERT_TRUE(QFile::copy(rendertest::sourceResourceFolder() + "/" + name, folder + "/" + name));
        RendererResources::setResourceFolder(folder);
    }

    // Writes the HTML as the unpacked page, lets the builder rewrite that file in place, and reads
    // the result back as UTF-8.
    QString adapt(const QByteArray &html)
    {
        const QString path = dir.filePath(QStringLiteral("work/thisEmail.html"));
        writeFile(path, html);
        PageBuilder(op).modifyUnpackedHTMLForRendering(path);
        return QString::fromUtf8(readFile(path));
    }
};

TEST_P(UnpackedHtml, PlacesLinkHeaderBlockAndTinyHeaders)
{
    const AdaptCase &c = GetParam();
    load(c.messageFile);
    if (!c.withStyleSheet)
        useResourcesWithoutStyleSheet();
    const QString page = adapt(c.in.toUtf8());

    QString expected = c.out;
    expected.replace(QStringLiteral("LINK"), QStringLiteral("<link href=\"") + rendertest::sourceResourceFolder()
                                                 + QStringLiteral("/wqmailstyle.css\" rel=\"stylesheet\" type=\"text/css\" media=\"all\"/>"));
    // The preamble template with the message's fields filled in, which the builder puts after the
    // body's opening tag.
    expected.replace(QStringLiteral("PRE"), *HeaderValues(op).fillInPreambleFields(RendererResources::resourceText("emailpreamble", "txt")));
    // The tiny headers follow the end tags that close what the message left open.
    expected.replace(QStringLiteral("TINY"), HtmlRepairs::closingTagsForOpenElements()
                                                 + HeaderValues::htmlFragmentForEmailHeader(op.itemPath));
    EXPECT_EQ(page, expected);
}

// After the tiny headers, a new </html> ends the visible page. Everything after the original first
// </html> goes into a hidden div that is closed at the very end.
const QString kHidden = QStringLiteral("</html><div style=\"display: none\">");

// The link goes right after <head>, and a head is added after <html> when there is none. The
// preamble follows the whole <body ...> tag, keeping its case and attributes. A second document
// lands in the hidden div. Only eml and emlx get tiny headers and the hidden tail; other
// extensions keep the original </html>.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackedHtml,
    ::testing::Values(
        AdaptCase{"AllTags", "<html><head><title>t</title></head><body>x</body></html>",
                  "<html><head>LINK<title>t</title></head><body>PREx</body>TINY" + kHidden + "</div>"},
        AdaptCase{"NoHeadTag", "<html><body>x</body></html>",
                  "<html><head>LINK</head><body>PREx</body>TINY" + kHidden + "</div>"},
        AdaptCase{"UpperCaseTags", "<HTML><HEAD></HEAD><BODY bgcolor=\"white\">x</BODY></HTML>",
                  "<HTML><HEAD>LINK</HEAD><BODY bgcolor=\"white\">PREx</BODY>TINY" + kHidden + "</div>"},
        AdaptCase{"FragmentWithStyleSheet", "<p>x</p>", "<head><body>PRELINK</head><p>x</p>TINY" + kHidden + "</div>"},
        AdaptCase{"FragmentWithoutStyleSheet", "<p>x</p>", "<p>x</p>TINY" + kHidden + "</div>", "message.eml", false},
        AdaptCase{"TwoDocuments", "<html><body>a</body></html>\n<html><body>b</body></html>\n",
                  "<html><head>LINK</head><body>PREa</body>TINY" + kHidden + "\n<html><body>b</body></html>\n</div>"},
        AdaptCase{"StoreFile", "<html><body>x</body></html>",
                  "<html><head>LINK</head><body>PREx</body>TINY" + kHidden + "</div>", "message.emlx"},
        // The extension is compared case-sensitively.
        AdaptCase{"UpperCaseExtension", "<html><body>x</body></html>", "<html><head>LINK</head><body>PREx</body></html>",
                  "message.EML"},
        AdaptCase{"OtherExtension", "<html><body>x</body></html>", "<html><head>LINK</head><body>PREx</body></html>",
                  "message.txt"}),
    [](const auto &info) { return std::string(info.param.name); });

// Reuses the fixture's folder, operation and helpers; these tests take no parameter.
class UnpackedHtmlEncoding : public UnpackedHtml
{
};

TEST_F(UnpackedHtmlEncoding, ValidUtf8IsWrittenAsUtf8WhateverItDeclares)
{
    load("message.eml");
    // The bytes are already valid UTF-8, so they are written back as they are, and the declared
    // iso-8859-1 stays in the text unchanged.
    const QString page = adapt("<html><head><meta charset=\"iso-8859-1\"></head><body>Grüße</body></html>");
    EXPECT_TRUE(platform::isValidUTF8(readFile(dir.filePath(QStringLiteral("work/thisEmail.html")))));
    EXPECT_TRUE(page.contains(QStringLiteral("<meta charset=\"iso-8859-1\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("Grüße")));
}

TEST_F(UnpackedHtmlEncoding, UndeclaredLegacyTextIsWrittenAsUtf8)
{
    load("message.eml");
    // Single-byte legacy text that is not valid UTF-8 and declares no character set. The \x65
    // escape spells e so that it is not read as part of the hex escape before it.
    adapt("<html><head><title>Menu</title></head><body><p>Le caf\xe9 est d\xe9j\xe0 pr\xeat, et la cr\xe8me "
          "br\xfbl\xe9\x65 aussi. Voil\xe0 le men\xfa du jour: p\xe2t\xe9, fen\xeatre, \xe9t\xe9.</p></body></html>");
    const QByteArray bytes = readFile(dir.filePath(QStringLiteral("work/thisEmail.html")));
    EXPECT_TRUE(platform::isValidUTF8(bytes));
    EXPECT_TRUE(QString::fromUtf8(bytes).contains(QStringLiteral("Le café est déjà prêt")));
}

TEST_F(UnpackedHtmlEncoding, UnreadableFileStaysAsItWas)
{
    load("message.eml");
    // The folder named absent is never created, so the file cannot be read, and the call must not
    // create it either.
    const QString path = dir.filePath(QStringLiteral("absent/thisEmail.html"));
    PageBuilder(op).modifyUnpackedHTMLForRendering(path);
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
