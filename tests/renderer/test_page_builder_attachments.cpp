// Pictures of files, their encoding, and the attachment list's placement.
#include "MailMessage.h"
#include "AttachmentPictures.h"
#include "PageBuilder.h"
#include "RenderToPDF.h"
#include "TestFiles.h"
#include "RendererTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSizeF>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// ---- Pictures ----

class Pictures : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Saves a solid RGB32 picture of the given size in one fill colour as picture.png and returns
    // its path. A failed save is reported, but the path is still returned, and each call
    // overwrites the same file.
    QString picture(const QSize &size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(10, 120, 40));
        const QString path = dir.filePath(QStringLiteral("picture.png"));
        EXPECT_TRUE(image.save(path));
        return path;
    }
};

// A 1000 by 500 picture is asked for once in a 350 box and once in a 500 box, on either side of
// the 400 pixels the test name gives. Only the smaller result has a white frame at its corner.
TEST_F(Pictures, BelowFourHundredPixelsThePreviewIsFramedAsAnIcon)
{
    const QString path = picture(QSize(1000, 500));
    const QImage icon = AttachmentPictures::createImage(path, QSizeF(350, 350));
    ASSERT_FALSE(icon.isNull());
    EXPECT_LE(icon.width(), 350);
    // This is half of 350 plus 20, that is 195. The 2:1 picture fitted to 350 wide is about 175
    // high, and the margin leaves room for the frame.
    EXPECT_LT(icon.height(), 350 / 2 + 20);
    EXPECT_EQ(QColor(icon.pixel(3, 3)), QColor(Qt::white)); // the frame

    const QImage plain = AttachmentPictures::createImage(path, QSizeF(500, 500));
    // The 2:1 ratio is kept: 1000 by 500 fitted into 500 by 500 gives 500 by 250. The corner pixel
    // is the fill colour, so no frame was drawn.
    EXPECT_EQ(plain.size(), QSize(500, 250));
    EXPECT_EQ(QColor(plain.pixel(3, 3)), QColor(10, 120, 40));
}

TEST_F(Pictures, CorruptFileIsLoggedAndGetsItsIcon)
{
    const QString path = dir.filePath(QStringLiteral("broken.jpg"));
    // The name and the first bytes look like a picture, but the rest is plain text, so the preview
    // fails while reading it.
    rendertest::writeFile(path, QByteArray("\xff\xd8\xff\xe0 not a picture at all"));
    // Capture has to begin before the call so that the log line lands in the captured text.
    testing::internal::CaptureStderr();
    const QImage icon = AttachmentPictures::createImage(path, QSizeF(350, 350));
    // The system-log line ends what reaches standard error (the picture decoder may add lines
    // of its own before it).
    const QString log = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(log.endsWith("] Quicklook threw exception. The file may be corrupt: " + path + "\n")) << log.toStdString();
    EXPECT_EQ(icon.size(), QSize(350, 350));
}

TEST_F(Pictures, FileWithoutPreviewGetsItsIconSilently)
{
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    rendertest::writeFile(path, "some text\n");
    testing::internal::CaptureStderr();
    const QImage icon = AttachmentPictures::createImage(path, QSizeF(350, 350));
    // A text file simply has no preview, which is not treated as an error: nothing at all reaches
    // standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(icon.size(), QSize(350, 350));
    EXPECT_EQ(AttachmentPictures::workspaceIconForPath(path, QSizeF(64, 48)).size(), QSize(64, 48));
}

TEST_F(Pictures, APreviewBeyondItsLimitsIsLoggedAndGetsItsIcon)
{
    // Two million squares take the decoder a second or more; this preview may take a tenth.
    const QString path = dir.filePath(QStringLiteral("slow.pdf"));
    ASSERT_TRUE(testsupport::writeSlowPdf(path, 1000, 100, 20));
    platform::PreviewLimits limits;
    // A 100 ms limit, well below the time the decoder needs for this file, pushes the preview over
    // its limit.
    limits.timeMs = 100;
    testing::internal::CaptureStderr();
    const QImage picture = AttachmentPictures::createImage(path, QSizeF(350, 350), limits);
    const QString log = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(log.contains("] The preview of " + path + " took more time or memory than it may; its icon stands for it"))
        << log.toStdString();
    // QImage equality compares pixels, so the fallback must be exactly the workspace icon for this
    // path at this size.
    EXPECT_EQ(picture, AttachmentPictures::workspaceIconForPath(path, QSizeF(350, 350)));
}

TEST(DataForCGImage, EncodesPngLosslesslyAndJpegByQuality)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    // The left half is opaque and the right half fully transparent. The channels stay within 0 to
    // 255, since x*4 and y*4 reach at most 252 and the product is taken modulo 256.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgba(x * 4, y * 4, (x * y) % 256, x < 32 ? 255 : 0));

    // With the second argument false the result is PNG. Decoded and converted back to ARGB32, it
    // must match the source pixel for pixel.
    const QByteArray png = AttachmentPictures::dataForCGImage(image, false, 1.0f);
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    QImage back = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(back, image);

    // With the second argument true the result is JPEG, and the third argument acts as quality: at
    // 0.05 the data must come out smaller than at 1.0.
    const QByteArray best = AttachmentPictures::dataForCGImage(image, true, 1.0f);
    const QByteArray worst = AttachmentPictures::dataForCGImage(image, true, 0.05f);
    ASSERT_TRUE(best.startsWith("\xff\xd8"));
    ASSERT_TRUE(worst.startsWith("\xff\xd8"));
    EXPECT_LT(worst.size(), best.size());
    // Transparent parts of a JPEG come out white, not black.
    const QImage jpeg = QImage::fromData(best, "JPEG");
    // Pixel (60, 30) lies in the transparent right half, since x is at least 32. A grey level
    // above 200 shows that it came out near white.
    EXPECT_GT(qGray(jpeg.pixel(60, 30)), 200);

    EXPECT_TRUE(AttachmentPictures::dataForCGImage(QImage(), false, 1.0f).isEmpty());
}

// ---- Attachment list placement ----

struct PlacementCase
{
    const char *name;
    QString page;
    QString expected; // "LIST" stands for the list
};

class AttachmentLines : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(AttachmentLines, ArePlacedBeforeTheClosingHtmlTag)
{
    // The fixture message has seven attachments in this order, with one name repeated and one
    // holding &, < and >. The list keeps the duplicate and escapes those characters as entities.
    RenderToPDF op;
    op.itemPath = rendertest::fixture(QStringLiteral("attachments.eml"));
    op.email = std::make_shared<MailMessage>();
    op.email->loadFromFile(op.itemPath);
    // Before any save the names are those of the message; they show as text.
    const QString list = QStringLiteral("<ul>\n"
                                        "<li>Attached: red.png, 0.000 MB</li>\n"
                                        "<li>Attached: notes.bin, 0.001 MB</li>\n"
                                        "<li>Attached: broken.png, 0.000 MB</li>\n"
                                        "<li>Attached: doc.pdf, 0.000 MB</li>\n"
                                        "<li>Attached: same.txt, 0.000 MB</li>\n"
                                        "<li>Attached: same.txt, 0.000 MB</li>\n"
                                        "<li>Attached: a&amp;b &lt;x&gt;.txt, 0.000 MB</li>\n"
                                        "</ul>\n");
    QString page = GetParam().page;
    PageBuilder(op).addAttachmentLines(page);
    QString expected = GetParam().expected;
    expected.replace(QStringLiteral("LIST"), list);
    EXPECT_EQ(page, expected);
}

// The list goes before a lowercase </html>, even when an uppercase one comes earlier. If there is
// only </HTML>, that tag becomes the list followed by a lowercase </html>. If there is neither,
// the list is appended. Text after the tag, such as a trailing newline, stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentLines,
    ::testing::Values(PlacementCase{"LowerCase", "<html><body>x</body></html>\n", "<html><body>x</body>LIST</html>\n"},
                      PlacementCase{"UpperCaseOnly", "<HTML><BODY>x</BODY></HTML>", "<HTML><BODY>x</BODY>LIST</html>"},
                      PlacementCase{"LowerCaseWinsWhereverItStands", "a</HTML>b</html>c", "a</HTML>bLIST</html>c"},
                      PlacementCase{"Neither", "<div>x</div>", "<div>x</div>LIST"}),
    [](const auto &info) { return std::string(info.param.name); });

// For a message without attachments, neither the list nor the pictures touch the page, and the
// work folder stays empty, without even a picture subfolder.
TEST(AttachmentLinesWithout, AttachmentsChangeNothing)
{
    RenderToPDF op;
    op.email = std::make_shared<MailMessage>();
    op.email->loadFromFile(rendertest::fixture(QStringLiteral("plain-crlf.eml")));
    QString page = QStringLiteral("<html></html>");
    PageBuilder(op).addAttachmentLines(page);
    EXPECT_EQ(page, QStringLiteral("<html></html>"));

    QTemporaryDir work;
    PageBuilder(op).addAttachmentImages(page, work.path());
    EXPECT_EQ(page, QStringLiteral("<html></html>"));
    EXPECT_TRUE(QDir(work.path()).isEmpty());
}

// Sizes are decimal megabytes with three decimals, rounded.
TEST(AttachmentLinesSizes, AreDecimalMegabytesRounded)
{
    QTemporaryDir dir;
    // Three attachments of 1234567, 999999 and 0 bytes. Divided by one million, 1.234567 rounds to
    // 1.235, 0.999999 rounds to 1.000 instead of being cut to 0.999, and 0 gives 0.000. Binary
    // megabytes would give 1.177 for the first.
    QByteArray message = "From: a@example.com\nTo: b@example.com\nSubject: Sizes\nMIME-Version: 1.0\n"
                         "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nSee.\n";
    for (const auto &[name, size] : {std::pair{"big.bin", 1234567}, std::pair{"almost.bin", 999999}, std::pair{"empty.bin", 0}})
        message += QByteArray("--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=")
                   + name + "\nContent-Transfer-Encoding: base64\n\n" + QByteArray(size, 'x').toBase64() + "\n";
    message += "--b--\n";
    RenderToPDF op;
    op.itemPath = dir.filePath(QStringLiteral("sizes.eml"));
    rendertest::writeFile(op.itemPath, message);
    op.email = std::make_shared<MailMessage>();
    op.email->loadFromFile(op.itemPath);

    // An empty page has no </html>, so the list is appended and becomes the whole page.
    QString page;
    PageBuilder(op).addAttachmentLines(page);
    EXPECT_EQ(page, QStringLiteral("<ul>\n<li>Attached: big.bin, 1.235 MB</li>\n<li>Attached: almost.bin, 1.000 MB</li>\n"
                                   "<li>Attached: empty.bin, 0.000 MB</li>\n</ul>\n"));
}

TEST(ManyAttachments, PicturesAndListLinesAreBounded)
{
    // Thousands of attachments: the page shows 50 pictures and 1000 list lines, then says how
    // many more the attachment folder holds.
    QTemporaryDir dir;
    QByteArray message = "From: a@example.com\nSubject: Many\nMIME-Version: 1.0\n"
                         "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nSee.\n";
    for (int i = 0; i < 1234; ++i)
        message += "--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=f"
                   + QByteArray::number(i) + ".bin\n\nx\n";
    message += "--b--\n";
    RenderToPDF op;
    op.itemPath = dir.filePath(QStringLiteral("many.eml"));
    rendertest::writeFile(op.itemPath, message);
    op.email = std::make_shared<MailMessage>();
    op.email->loadFromFile(op.itemPath);
    ASSERT_EQ(op.email->attachmentCount(), 1234);

    QString page;
    // Pictures go into the wqImages subfolder of the given work folder; only 50 are written,
    // matching the 50 img tags.
    PageBuilder(op).addAttachmentImages(page, dir.filePath(QStringLiteral("work")));
    EXPECT_EQ(page.count(QStringLiteral("<img ")), 50);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("work/wqImages"))).entryList(QDir::Files).size(), 50);

    page.clear();
    PageBuilder(op).addAttachmentLines(page);
    // 1000 lines are listed, and the remaining 1234 - 1000 = 234 are counted in one final line.
    EXPECT_EQ(page.count(QStringLiteral("<li>Attached: ")), 1000);
    EXPECT_TRUE(page.endsWith(QStringLiteral("<li>… and 234 more attachments in the attachment folder</li>\n</ul>\n")));
}

} // namespace
