// The real vantorel program on the text of ordinary mail: split encoded subjects, text in angle
// brackets, right-to-left lines and the tiny headers, read back from the PDFs it writes.

#include "PdfInspect.h"
#include "VantorelTest.h"


#include <gtest/gtest.h>

#include <memory>
#include <poppler-qt6.h>

namespace {

// What a PDF shows of one word: the height of its text box (its font size, near enough) and
// whether a link of the page covers it.
struct WordFacts
{
    bool found = false;
    double height = 0;
    bool insideLink = false;
};

WordFacts wordFacts(const QString &pdf, const QString &word)
{
    WordFacts facts;
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(pdf);
    if (!doc)
        return facts;
    for (int i = 0; i < doc->numPages() && !facts.found; ++i) {
        std::unique_ptr<Poppler::Page> page = doc->page(i);
        for (const std::unique_ptr<Poppler::TextBox> &box : page->textList()) {
            if (box->text() != word)
                continue;
            facts.found = true;
            facts.height = box->boundingBox().height();
            // Link areas are normalised to the page (0 to 1); text boxes are in points.
            const QSizeF size = page->pageSizeF();
            const QPointF centre(box->boundingBox().center().x() / size.width(),
                                 box->boundingBox().center().y() / size.height());
            for (const std::unique_ptr<Poppler::Link> &link : page->links())
                if (link->linkArea().normalized().contains(centre))
                    facts.insideLink = true;
            break;
        }
    }
    return facts;
}

class VantorelText : public testsupport::VantorelTest
{
protected:
    // Renders the message files in one job, each PDF straight into the destination; the PDFs
    // made, sorted.
    QStringList render(const QStringList &messages)
    {
        const testsupport::VantorelRun result =
            run(testsupport::vantorelJob(destination(), messages, "<key>useDestinationAsIs</key><true/>"), 180000);
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.status, 0) << result.err.toStdString();
        return testsupport::pdfsUnder(destination());
    }

    QString destination() const { return root.filePath("archive"); }
};

// A raw header line of 991 characters, one word: it must wrap, not widen the page.
const QByteArray kLongHeader = "X-Long-Trace: " + QByteArray(977, 'q') + "\r\n";

} // namespace

TEST_F(VantorelText, PlainTextMessageKeepsItsSubjectAndEveryCharacterOfItsLines)
{
    const QString eml = writeMessage(
        "plain.eml",
        "From: =?UTF-8?B?SsO2cmc=?= =?UTF-8?B?IE3DvGxsZXI=?= <joerg@example.de>\r\n"
        "To: marcus@example.net\r\n"
        "Subject: Hello =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?V29ybGQ=?=\r\n"
        "Date: Thu, 04 Jul 2013 09:05:03 +0000\r\n" + kLongHeader
            + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
              "Marcus Lee <marcus@example.net> wrote:\r\n"
              "a <b> c\r\n"
              "Fish &amp; chips\r\n"
              "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D\r\n"); // Hebrew line
    const QStringList pdfs = render({eml});
    ASSERT_EQ(pdfs.size(), 1);
    const QString pdf = pdfs.first();
    EXPECT_TRUE(pdf.endsWith("Hello HelloWorld.pdf")) << pdf.toStdString();
    EXPECT_EQ(testsupport::pdfInfoField(pdf, "Title"), "Hello HelloWorld");

    const testsupport::PdfFacts facts = testsupport::inspectPdf(pdf);
    ASSERT_TRUE(facts.ok);
    for (const char *expected : {"Jörg Müller", "<marcus@example.net> wrote:", "a <b> c", "Fish &amp; chips",
                                 "Hello HelloWorld"})
        EXPECT_TRUE(facts.text.contains(QString::fromUtf8(expected))) << expected << "\n" << facts.text.toStdString();
    // The long header line wraps: every page is an ordinary page.
    for (const QSizeF &size : facts.pageSizes)
        EXPECT_LT(size.width(), 700) << size.width() << " x " << size.height();
}

TEST_F(VantorelText, TinyHeadersAreOneSizeOnBothRoutesAndStayOutOfWhatTheMessageLeftOpen)
{
    const QByteArray head = "From: Ann Lee <ann@example.com>\r\nTo: bob@example.com\r\n"
                            "Date: Thu, 04 Jul 2013 09:05:03 +0000\r\nX-Marker: tinymarkerword\r\n"
        + kLongHeader + "MIME-Version: 1.0\r\n";
    const QString plain = writeMessage("plain.eml", head + "Subject: plain route\r\n"
                                                      "Content-Type: text/plain; charset=utf-8\r\n\r\nJust text.\r\n");
    // Right to left, with a link and a large font left open.
    const QString html = writeMessage(
        "html.eml", head + "Subject: html route\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                           "<html dir=\"rtl\"><body><div style=\"font-size:40px\"><p>\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
                           "<a href=\"https://example.com/\">open link\r\n</body></html>\r\n");
    const QStringList pdfs = render({plain, html});
    ASSERT_EQ(pdfs.size(), 2);
    const QString htmlPdf = pdfs.filter("html route").value(0);
    const QString plainPdf = pdfs.filter("plain route").value(0);
    ASSERT_FALSE(htmlPdf.isEmpty());
    ASSERT_FALSE(plainPdf.isEmpty());

    const WordFacts onPlain = wordFacts(plainPdf, "tinymarkerword");
    const WordFacts onHtml = wordFacts(htmlPdf, "tinymarkerword");
    ASSERT_TRUE(onPlain.found);
    ASSERT_TRUE(onHtml.found);
    EXPECT_NEAR(onPlain.height, onHtml.height, 0.5);
    EXPECT_LT(onHtml.height, 4.0);
    EXPECT_FALSE(onHtml.insideLink);
    // Left to right inside the right-to-left page: the field name comes before its value.
    const QString text = testsupport::inspectPdf(htmlPdf).text;
    EXPECT_TRUE(text.contains("X-Marker: tinymarkerword")) << text.toStdString();

    for (const QString &pdf : pdfs)
        for (const QSizeF &size : testsupport::inspectPdf(pdf).pageSizes)
            EXPECT_LT(size.width(), 700) << pdf.toStdString() << ": " << size.width() << " x " << size.height();
}

// A partly downloaded message of the mail store whose attachment body lies in a part file
// beside it: the page lists the repaired file with its size.
TEST_F(VantorelText, ThePageShowsTheRepairedAttachmentOfAPartialMessage)
{
    const QByteArray body = QByteArray(25000, 'z') + "\n";
    const QByteArray mime = "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Partial\r\n"
                            "Date: Tue, 02 Mar 2021 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                            "--b\r\nContent-Type: text/plain\r\n\r\nThe log.\r\n"
                            "--b\r\nContent-Type: application/octet-stream; name=\"big.log\"\r\n"
                            "Content-Disposition: attachment; filename=\"big.log\"\r\n"
                            "Content-Transfer-Encoding: base64\r\nX-Apple-Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n--b--\r\n";
    const QString eml = writeMessage("Messages/9.partial.emlx", QByteArray::number(mime.size()) + "\n" + mime);
    testsupport::writeFile(root.filePath("mail/Messages/9.2.emlxpart"), body.toBase64());

    const QStringList pdfs = render({eml});
    ASSERT_EQ(pdfs.size(), 1);
    QFile saved(pdfs.first().chopped(4) + " (attachments)/big.log");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);
    const QString text = testsupport::inspectPdf(pdfs.first()).text;
    EXPECT_TRUE(text.contains("Attached: big.log, 0.025 MB")) << text.toStdString();
}
