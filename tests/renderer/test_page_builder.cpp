// The page of a whole message, as createHTML writes it into its work folder, checked on the
// written files.
#include "MailMessage.h"
#include "FileListWriter.h"
#include "PdfInspect.h"
#include "AttachmentSaver.h"
#include "FileList.h"
#include "HeaderValues.h"
#include "HtmlRepairs.h"
#include "PageBuilder.h"
#include "RendererResources.h"
#include "RenderToPDF.h"
#include "RendererTestSupport.h"
#include "TextEncoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QBuffer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <unistd.h>

using rendertest::fixture;
using rendertest::readFile;

namespace {

// Points XDG_CACHE_HOME at a temporary folder, so the work folders that createHTML makes land
// there and are removed with it; TearDown restores the variable afterwards.
class MessagePage : public ::testing::Test
{
protected:
    QTemporaryDir cache;
    // This stays null when XDG_CACHE_HOME was unset, and TearDown uses that to unset it again
    // instead of setting it to an empty value.
    QByteArray savedCache;
    // The render state shared by PageBuilder, HeaderValues and AttachmentSaver; load fills in its
    // itemPath and email.
    RenderToPDF op;

    void SetUp() override
    {
        savedCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        // Templates and the style sheet are read from the source tree, so the expected pages use
        // the same text that createHTML uses.
        RendererResources::setResourceFolder(rendertest::sourceResourceFolder());
    }
    void TearDown() override
    {
        if (savedCache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", savedCache);
    }

    // Must run before PageBuilder(op) is used, because createHTML reads both itemPath and the
    // loaded message.
    void load(const QString &fixtureName)
    {
        op.itemPath = fixture(fixtureName);
        op.email = std::make_shared<MailMessage>();
        op.email->loadFromFile(op.itemPath);
    }

    QString workRoot() const
    {
        // The expected parent of every work folder, under the cache folder set in SetUp.
        return cache.path() + QStringLiteral("/com.brindlewick.quillmoor/stuff.noindex/renderToPDF");
    }

    static QString utf8(const QByteArray &bytes)
    {
        // Invalid UTF-8 fails the test, but the bytes are still decoded so the later checks can
        // print the page.
        EXPECT_TRUE(platform::isValidUTF8(bytes));
        return QString::fromUtf8(bytes);
    }

    static QStringList listing(const QString &folder)
    {
        // Hidden and system entries are included, and the order is whatever the directory returns.
        // For that reason most callers compare sets, and the attachment test pairs entries by this
        // order.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
    }

    QString preamble(const char *templateName) const
    {
        // The preamble template with its header fields filled in for op; the dereferences assume
        // the resource and the fill both succeed.
        return *HeaderValues(op).fillInPreambleFields(RendererResources::resourceText(QString::fromLatin1(templateName), "txt"));
    }

    QString link() const
    {
        // The style-sheet link tag that createHTML puts into the head, using the absolute resource
        // path.
        return QStringLiteral("<link href=\"") + RendererResources::pathForResource("wqmailstyle", "css")
               + QStringLiteral("\" rel=\"stylesheet\" type=\"text/css\" media=\"all\"/>");
    }

    QString tinyHeaders() const { return HeaderValues::htmlFragmentForEmailHeader(op.itemPath); }

    // The end of every adapted page: the tiny headers before the first closing html tag, after
    // the end tags that close what the message left open, and whatever followed that tag hidden.
    void expectTinyHeadersAtTheEnd(const QString &page, const QString &beforeTinyHeaders)
    {
        // The exact join that every adapted page has: closing tags for elements left open, the
        // tiny headers, the first </html>, and then a hidden div.
        const QString hiddenStart = HtmlRepairs::closingTagsForOpenElements() + tinyHeaders()
                                    + QStringLiteral("</html><div style=\"display: none\">");
        const qsizetype at = page.indexOf(hiddenStart);
        ASSERT_GE(at, 0);
        EXPECT_TRUE(page.left(at).endsWith(beforeTinyHeaders)) << page.toStdString();
        const QString hidden = page.mid(at + hiddenStart.size());
        EXPECT_TRUE(hidden.endsWith(QStringLiteral("</div>")));
        // chopped(6) removes the "</div>" already checked, so only whitespace may stay inside the
        // hidden div.
        EXPECT_TRUE(hidden.chopped(6).trimmed().isEmpty()) << hidden.toStdString();
    }
};

// The work-folder name is the time with six decimals, a counter, the process id and a fourth
// number; two builds in a row must differ by exactly one in the counter.
TEST_F(MessagePage, WorkFolderIsNamedAndPlacedUnderTheCacheFolder)
{
    load(QStringLiteral("plain-crlf.eml"));
    const QString first = PageBuilder(op).createHTML();
    const QString second = PageBuilder(op).createHTML();
    const QRegularExpression name(QStringLiteral("^(\\d+\\.\\d{6})_(\\d+)_(\\d+)_(\\d+)$"));
    const QRegularExpressionMatch a = name.match(QFileInfo(first).dir().dirName());
    const QRegularExpressionMatch b = name.match(QFileInfo(second).dir().dirName());
    ASSERT_TRUE(a.hasMatch()) << first.toStdString();
    ASSERT_TRUE(b.hasMatch()) << second.toStdString();
    EXPECT_EQ(b.captured(2).toInt(), a.captured(2).toInt() + 1);
    EXPECT_EQ(a.captured(3).toLongLong(), qint64(::getpid()));
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("thisEmail.html"));
    // thisEmail.html sits in its work folder, and that folder sits directly under workRoot.
    EXPECT_EQ(QFileInfo(QFileInfo(first).absolutePath()).absolutePath(), workRoot());
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_TRUE(QFile::exists(second));
    // Seconds since 1 January 2001, now.
    const double seconds = a.captured(1).toDouble();
    const double expected = QDateTime::currentMSecsSinceEpoch() / 1000.0 - 978307200.0;
    // A 60-second tolerance allows for slow runs without accepting a wrong epoch.
    EXPECT_NEAR(seconds, expected, 60.0);
}

TEST_F(MessagePage, InlinePicturesStandInTheImagesFolder)
{
    // The inline cid picture is saved under images/, and its src is rewritten to the relative
    // path. Since nothing else is attached, no <ul> list appears.
    load(QStringLiteral("html-inline-cid.eml"));
    const QString html = PageBuilder(op).createHTML();
    const QString folder = QFileInfo(html).absolutePath();
    const QStringList contents = listing(folder);
    // Compared as a set because listing is unsorted.
    EXPECT_EQ(QSet<QString>(contents.begin(), contents.end()), QSet<QString>({"thisEmail.html", "images"}));
    EXPECT_EQ(listing(folder + "/images"), QStringList{"logo.png"});
    EXPECT_EQ(QImage(folder + "/images/logo.png").size(), QSize(16, 16));

    const QString page = utf8(readFile(html));
    const QString expectedStart = "<html><head>" + link() + "<title>Inline</title></head><body>"
                                  + preamble("emailpreamble")
                                  + QStringLiteral("<p>Our logo: <img src=\"images/logo.png\" alt=\"logo\"></p><p>Grüße</p></body>");
    EXPECT_TRUE(page.startsWith(expectedStart)) << page.toStdString();
    expectTinyHeadersAtTheEnd(page, expectedStart);
    EXPECT_FALSE(page.contains(QStringLiteral("<ul>")));

    // Sender and recipients stand in the page as text, addresses included.
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"wq-value\">&quot;Ann Lee&quot; &lt;ann@example.com&gt;</span>")));
    // Display names are quoted, addresses are kept, everything is HTML-escaped, and several
    // recipients are joined with ", ".
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"wq-value\">&quot;Bob&quot; &lt;bob@example.com&gt;, carol@example.com</span>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"wq-value\">&quot;Dan&quot; &lt;dan@example.com&gt;</span>")));
    // No XXXX_ placeholder from the templates may be left unfilled.
    EXPECT_FALSE(page.contains(QStringLiteral("XXXX_")));
}

TEST_F(MessagePage, AppleAttachmentObjectsAndBaseTags)
{
    // Two objects name the same picture, so it is saved under both names with identical bytes. The
    // src keeps the name "my trip .png", and plan.txt is also placed under images.
    load(QStringLiteral("html-apple-objects.eml"));
    const QString html = PageBuilder(op).createHTML();
    const QString folder = QFileInfo(html).absolutePath();
    const QStringList images = listing(folder + "/images");
    EXPECT_EQ(QSet<QString>(images.begin(), images.end()),
              QSet<QString>({"my\"trip\".png", "my trip .png", "plan.txt"}));
    EXPECT_EQ(readFile(folder + "/images/my trip .png"), readFile(folder + "/images/my\"trip\".png"));

    const QString type = QStringLiteral("type=\"application/x-apple-msg-attachment\"");
    const QString body = "<html><head>" + link() + "\n</head><body style=\"word-wrap: break-word;\">"
                         + preamble("emailpreambleBcc") + "\nHere it is:<br><br><img " + type
                         + " src=\"images/my trip .png\"></img><br>And the plan:<br><img " + type
                         + " src=\"images/plan.txt\"></img></body>";
    // Names in the list are HTML-escaped, and sizes are given in MB with three decimals, so tiny
    // files show as 0.000.
    const QString list = QStringLiteral("<ul>\n<li>Attached: my&quot;trip&quot;.png, 0.000 MB</li>\n"
                                        "<li>Attached: plan.txt, 0.000 MB</li>\n</ul>\n");
    const QString page = utf8(readFile(html));
    EXPECT_TRUE(page.startsWith(body + list)) << page.toStdString();
    expectTinyHeadersAtTheEnd(page, body + list);
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"wq-value\">&quot;Gina&quot; &lt;gina@example.com&gt;</span>")));
}

// Every character of the message fits Latin-1, so the page is written in Latin-1 and keeps its
// iso-8859-1 meta tag. For that reason its bytes are not valid UTF-8.
TEST_F(MessagePage, LegacyCharsetIsKeptWhenThePageFitsIntoIt)
{
    load(QStringLiteral("html-latin1.eml"));
    const QString html = PageBuilder(op).createHTML();
    const QByteArray bytes = readFile(html);
    EXPECT_FALSE(platform::isValidUTF8(bytes));
    const QString page = QString::fromLatin1(bytes);
    const QString body = "<html><head>" + link()
                         + QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
                                          "<title>Menu</title></head><body>")
                         + preamble("emailpreamble") + QStringLiteral("<p>Café crème à la carte</p></body>");
    EXPECT_TRUE(page.startsWith(body)) << page.toStdString();
    expectTinyHeadersAtTheEnd(page, body);
    EXPECT_TRUE(page.contains(QStringLiteral("&quot;Zoë&quot; &lt;zoe@example.com&gt;")));
}

// The euro sign and the Polish letters cannot be written in Latin-1, so the whole page is written
// as UTF-8 and the meta tag changes to match.
TEST_F(MessagePage, LegacyCharsetTurnsToUtf8WhenThePageDoesNotFit)
{
    load(QStringLiteral("html-latin1-euro.eml"));
    const QString html = PageBuilder(op).createHTML();
    const QString page = utf8(readFile(html));
    const QString body = "<html><head>" + link()
                         + QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                                          "<title>Menu</title></head><body>")
                         + preamble("emailpreamble") + QStringLiteral("<p>Café crème à la carte</p></body>");
    EXPECT_TRUE(page.startsWith(body)) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("Price: 5 € in Łódź")));
    // Only the head is searched; the old charset name must not be found there.
    EXPECT_FALSE(page.left(page.indexOf(QStringLiteral("</head>"))).contains(QStringLiteral("iso-8859-1")));
}

// Plain text becomes one div dir="auto" per line, with each CR kept before </div>. An empty line
// becomes "<div></div><div><br/></div>", text is HTML-escaped, and no images folder is made.
TEST_F(MessagePage, PlainTextWithCarriageReturns)
{
    load(QStringLiteral("plain-crlf.eml"));
    const QString html = PageBuilder(op).createHTML();
    EXPECT_EQ(listing(QFileInfo(html).absolutePath()), QStringList{"thisEmail.html"});

    // The end template holds the XXXX_EmailHeaderTiny_XXXX placeholder, which createHTML replaces
    // with the tiny headers.
    QString end = *RendererResources::resourceText("emailtemplateend", "txt");
    end.replace(QStringLiteral("XXXX_EmailHeaderTiny_XXXX"), tinyHeaders());
    const QString expected = preamble("emailtemplatestart")
                             + QStringLiteral("<div dir=\"auto\">Hello Ida,\r</div>\n"
                                              "<div></div><div><br/></div>\n"
                                              "<div dir=\"auto\">this line has &lt;b&gt;bold&lt;/b&gt; markup &amp; an ampersand.\r</div>\n"
                                              "<div dir=\"auto\">Zürich, 8 March\r</div>\n"
                                              "<div></div><div><br/></div>\n")
                             + end;
    EXPECT_EQ(utf8(readFile(html)), expected);
    // The subject and the raw header line show as text.
    EXPECT_TRUE(expected.contains(QStringLiteral("<span class=\"wq-value\">Plain &amp; simple &lt;notes&gt;</span>")));
    // In the tiny headers, each raw header line keeps its CR and ends in "</br>".
    EXPECT_TRUE(expected.contains(QStringLiteral("Subject: Plain &amp; simple &lt;notes&gt;\r</br>")));
}

TEST_F(MessagePage, MailStoreTrailerIsLeftOut)
{
    // The trailer after an .emlx message must not appear in the page; only its three lines of text
    // are shown.
    load(QStringLiteral("plain-trailer.emlx"));
    const QString html = PageBuilder(op).createHTML();
    QString end = *RendererResources::resourceText("emailtemplateend", "txt");
    end.replace(QStringLiteral("XXXX_EmailHeaderTiny_XXXX"), tinyHeaders());
    EXPECT_EQ(utf8(readFile(html)), preamble("emailtemplatestart")
                                         + QStringLiteral("<div dir=\"auto\">First line.</div>\n"
                                                          "<div></div><div><br/></div>\n"
                                                          "<div dir=\"auto\">Third line.</div>\n")
                                         + end);
    // The tiny headers begin with the byte count of the mail store's file.
    EXPECT_TRUE(tinyHeaders().startsWith(HeaderValues::tinyHeadersOpening() + QStringLiteral("225</br>From: Lea")));
}

TEST_F(MessagePage, TrailerCutOffThroughFixedEml)
{
    load(QStringLiteral("plain-trailer.emlx"));
    QTemporaryDir work;
    // removeAppleXMLCrap returns the body text and writes fixed.eml beside the given page path.
    const std::optional<QString> text = PageBuilder(op).removeAppleXMLCrap(work.filePath(QStringLiteral("thisEmail.html")));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QStringLiteral("First line.\n\nThird line.\n"));
    // fixed.eml holds the original bytes up to the XML declaration, leaving that declaration out.
    const QByteArray original = readFile(op.itemPath);
    EXPECT_EQ(readFile(work.filePath(QStringLiteral("fixed.eml"))),
              original.left(original.indexOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")));
}

TEST_F(MessagePage, AttachmentPicturesAndList)
{
    load(QStringLiteral("attachments.eml"));
    // stderr is captured so the log line for the damaged picture can be checked.
    testing::internal::CaptureStderr();
    const QString html = PageBuilder(op).createHTML();
    const std::string log = testing::internal::GetCapturedStderr();
    const QString folder = QFileInfo(html).absolutePath();

    // Two attachments named same.txt leave one file, the later one.
    const QStringList saved = listing(folder + "/wqAttachments");
    // Both same.txt attachments write to one path, so the second overwrites the first.
    EXPECT_EQ(QSet<QString>(saved.begin(), saved.end()),
              QSet<QString>({"red.png", "notes.bin", "broken.png", "doc.pdf", "same.txt", "a&b x.txt"}));
    EXPECT_EQ(readFile(folder + "/wqAttachments/same.txt"), QByteArray("second, longer version"));

    // Every file has a picture, numbered by its place in the listing.
    for (int k = 1; k <= saved.size(); ++k) {
        // Image k is assumed to belong to the k-th entry of the unsorted wqAttachments listing.
        const QString picture = folder + QStringLiteral("/wqImages/Image%1.png").arg(k);
        ASSERT_TRUE(QFile::exists(picture)) << picture.toStdString();
        const QImage image(picture);
        EXPECT_LE(image.width(), 350);
        EXPECT_LE(image.height(), 350);
        const QString &name = saved.at(k - 1);
        // red.png is tiny, so its own framed preview is under 40 pixels wide. doc.pdf is skipped,
        // and every other file gets the 350-by-350 file-type icon.
        if (name == QStringLiteral("red.png")) { // the picture itself, framed
            EXPECT_LT(image.width(), 40) << name.toStdString();
        } else if (name != QStringLiteral("doc.pdf")) { // the file-type icon
            EXPECT_EQ(image.size(), QSize(350, 350)) << name.toStdString();
        }
    }
    // broken.png cannot be previewed, and the failure is logged with its full path.
    EXPECT_NE(log.find("Quicklook threw exception. The file may be corrupt: " + folder.toStdString()
                       + "/wqAttachments/broken.png"),
              std::string::npos)
        << log;

    QString pictures;
    // The picture tags appear in the order of the wqImages listing.
    for (const QString &name : listing(folder + "/wqImages"))
        pictures += "\n<img src=\"wqImages/" + name + "\"></img><br/>\n";
    // The list shows each attachment of the message, so same.txt appears twice even though only
    // one file remains. notes.bin is large enough to show 0.001.
    const QString list = QStringLiteral("<ul>\n"
                                        "<li>Attached: red.png, 0.000 MB</li>\n"
                                        "<li>Attached: notes.bin, 0.001 MB</li>\n"
                                        "<li>Attached: broken.png, 0.000 MB</li>\n"
                                        "<li>Attached: doc.pdf, 0.000 MB</li>\n"
                                        "<li>Attached: same.txt, 0.000 MB</li>\n"
                                        "<li>Attached: same.txt, 0.000 MB</li>\n"
                                        "<li>Attached: a&amp;b x.txt, 0.000 MB</li>\n"
                                        "</ul>\n");
    QString end = *RendererResources::resourceText("emailtemplateend", "txt");
    end.replace(QStringLiteral("XXXX_EmailHeaderTiny_XXXX"), tinyHeaders());
    EXPECT_EQ(utf8(readFile(html)),
              preamble("emailtemplatestart")
                  // The text/plain parts of a multipart/mixed message, joined, are longer than its body.
                  + "<div dir=\"auto\">Here are the files.first versionsecond, longer versionampersand</div>\n" + pictures + list
                  + end);
}

// The header block keeps its own look inside a message whose style sheet restyles every div and
// span: the extracted text shows neither the message's upper case nor its text in the labels.
TEST_F(MessagePage, HeaderBlockIsNotRestyledByTheMessage)
{
    // The message's style sheet turns every div and span to uppercase inline text, which would
    // also reach a header block that took on that style.
    QTemporaryDir dir;
    op.itemPath = dir.filePath(QStringLiteral("styled.eml"));
    rendertest::writeFile(op.itemPath,
                          "From: \"Nina Dark\" <nina@example.com>\nTo: omar@example.com\nSubject: Quiet news\n"
                          "Date: Tue, 05 Mar 2024 14:03:00 +0100\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
                          "<html><head><style>body { background: #111; }\n"
                          "div, span { text-transform: uppercase; display: inline; }</style></head>"
                          "<body><div>Body text</div></body></html>\n");
    op.email = std::make_shared<MailMessage>();
    op.email->loadFromFile(op.itemPath);
    const QString html = PageBuilder(op).createHTML();

    const QString list = dir.filePath(QStringLiteral("list.txt"));
    // The printing step writes its file list to list.txt; the handle is reset afterwards so later
    // tests do not write to this temporary file.
    FileList::setFileListHandle(platform::fileHandleForLoggingAtPath(list, 0));
    op.destinationPDF = dir.filePath(QStringLiteral("styled.pdf"));
    ASSERT_TRUE(rendertest::printPage(op, QUrl::fromLocalFile(html)));
    FileList::setFileListHandle(nullptr);

    const auto facts = testsupport::inspectPdf(op.destinationPDF);
    ASSERT_TRUE(facts.ok);
    // BODY TEXT in uppercase shows the message style was applied, while Quiet news in its own case
    // shows the header block escaped that style.
    EXPECT_TRUE(facts.text.contains(QStringLiteral("BODY TEXT"))) << facts.text.toStdString();
    EXPECT_TRUE(facts.text.contains(QStringLiteral("From:"))) << facts.text.toStdString();
    EXPECT_TRUE(facts.text.contains(QStringLiteral("Quiet news"))) << facts.text.toStdString();
    EXPECT_FALSE(facts.text.contains(QStringLiteral("QUIET NEWS")));
    // Each header field stands on a line of its own.
    EXPECT_TRUE(facts.text.contains(QRegularExpression(QStringLiteral("Subject:\\s*Quiet news\\s*\\n"))))
        << facts.text.toStdString();
}

} // namespace

// A picture of noise: a PNG file of some tens of kilobytes.
static QByteArray noisePng(int width, int height)
{
    // Random pixels compress badly, so even 120 by 80 pixels give more than 10000 bytes. The fixed
    // seed 7 makes the bytes the same on every run.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A partly downloaded message of the mail store: its attachment's body lies in a part file
// beside it. The page shows the repaired file, its size and its picture.
TEST_F(MessagePage, APartialMessageShowsItsRepairedAttachment)
{
    QTemporaryDir mail;
    const QByteArray png = noisePng(120, 80);
    ASSERT_GT(png.size(), 10000);
    // The attachment part has an empty body, and X-Apple-Content-Length gives the real size of the
    // PNG, whose base64 lies in the part file beside the message.
    const QByteArray message = "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Chart\r\n"
                               "Date: Tue, 02 Mar 2021 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                               "--b\r\nContent-Type: text/plain\r\n\r\nThe chart.\r\n"
                               "--b\r\nContent-Type: image/png; name=\"chart.png\"\r\n"
                               "Content-Disposition: attachment; filename=\"chart.png\"\r\n"
                               "Content-Transfer-Encoding: base64\r\nX-Apple-Content-Length: "
        + QByteArray::number(png.size()) + "\r\n\r\n--b--\r\n";
    op.itemPath = mail.filePath(QStringLiteral("Messages/9.partial.emlx"));
    // The file begins with the message's byte count on a line of its own, followed by the message.
    rendertest::writeFile(op.itemPath, QByteArray::number(message.size()) + "\n" + message);
    rendertest::writeFile(mail.filePath(QStringLiteral("Messages/9.2.emlxpart")), png.toBase64());
    op.destinationPDF = mail.filePath(QStringLiteral("Archive/Chart.pdf"));
    QDir().mkpath(mail.filePath(QStringLiteral("Archive")));
    op.email = std::make_shared<MailMessage>();
    op.email->loadFromFile(op.itemPath);
    // Before the repair the attachment is empty, so its size is 0.
    ASSERT_EQ(op.email->attachmentSize(0), 0);

    // writeAttachments builds chart.png from the part file; the check compares it byte for byte
    // with the PNG.
    AttachmentSaver(op).writeAttachments();
    ASSERT_EQ(readFile(AttachmentSaver(op).attachmentFolder() + QStringLiteral("/chart.png")), png);

    const QString html = PageBuilder(op).createHTML();
    const QString page = utf8(readFile(html));
    // The same formatting as the list, bytes divided by 1000000 with three decimals; for example,
    // 12345 bytes gives "0.012".
    const QString size = QString::asprintf("%3.3f", png.size() / 1000000.0);
    EXPECT_TRUE(page.contains(QStringLiteral("<li>Attached: chart.png, ") + size + QStringLiteral(" MB</li>")))
        << page.toStdString();
    // The picture is the preview of the repaired file, not the icon of an empty one.
    const QString folder = QFileInfo(html).absolutePath();
    EXPECT_EQ(readFile(folder + QStringLiteral("/wqAttachments/chart.png")), png);
    // Image1 is the preview of the repaired picture, narrower than 200 pixels; the icon of an
    // empty file would be 350 pixels wide.
    const QImage picture(folder + QStringLiteral("/wqImages/Image1.png"));
    ASSERT_FALSE(picture.isNull());
    EXPECT_LT(picture.width(), 200);
}
