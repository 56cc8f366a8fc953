/*
 * Checks the file preview functions: filePreview renders a picture or the first PDF page within a
 * size, and the unreadable flag separates files that claim a format but fail to decode from files
 * that get no preview at all. It also checks fileTypeIcon and drawnDocumentIcon for the icon drawn
 * in place of a preview, and boundedFilePreview, which gives the same result while PreviewLimits
 * caps time and memory and gaveUp reports hitting a cap. The fixture writes each sample file into
 * a temporary folder, and parameterised suites run many broken or unpreviewable files through one
 * test body.
 */
#include "FilePreview.h"
#include "TestFiles.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

class FilePreviewTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }

    // Returns f.fileName(), which is the same full path that path(name) builds.
    QString writeBytes(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    // Fills the picture with one solid colour and saves it in the named format. EXPECT rather than
    // ASSERT is needed because the function returns a value.
    QString writePicture(const QString &name, const QSize &size, const char *format) const
    {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(QColor(200, 30, 30));
        EXPECT_TRUE(picture.save(path(name), format));
        return path(name);
    }

    // A one-page A4 PDF with a black bar across its top.
    QString writePdf(const QString &name) const
    {
        QPdfWriter writer(path(name));
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter p(&writer);
        p.fillRect(QRect(0, 0, writer.width(), writer.height() / 4), Qt::black);
        // Ending the painter finishes the page before the path is returned. The writer itself is
        // released when the function returns.
        p.end();
        return path(name);
    }
};

// True as soon as any pixel has alpha above zero, so a fully transparent image counts as empty.
bool hasOpaquePixel(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

TEST_F(FilePreviewTest, PictureIsScaledDownKeepingItsAspectRatio)
{
    const QString file = writePicture("wide.png", QSize(1000, 500), "PNG");
    const platform::FilePreview preview = platform::filePreview(file, QSize(350, 350), false);
    ASSERT_FALSE(preview.image.isNull());
    EXPECT_FALSE(preview.unreadable);
    // The scale is the smaller of 350/1000 and 350/500, which is 0.35, so 1000 x 500 becomes 350 x
    // 175.
    EXPECT_EQ(preview.image.size(), QSize(350, 175));
}

TEST_F(FilePreviewTest, SmallPictureIsNotEnlarged)
{
    const QString file = writePicture("small.jpg", QSize(40, 30), "JPEG");
    const platform::FilePreview preview = platform::filePreview(file, QSize(350, 350), false);
    // A picture already inside the box keeps its own size.
    EXPECT_EQ(preview.image.size(), QSize(40, 30));
}

TEST_F(FilePreviewTest, IconModeFramesThePictureWithinTheAskedSize)
{
    const QString file = writePicture("tall.png", QSize(300, 900), "PNG");
    const platform::FilePreview preview = platform::filePreview(file, QSize(350, 350), true);
    ASSERT_FALSE(preview.image.isNull());
    EXPECT_LE(preview.image.width(), 350);
    EXPECT_LE(preview.image.height(), 350);
    // The frame keeps the picture's upright shape while staying inside the 350 x 350 box.
    EXPECT_GT(preview.image.height(), preview.image.width());
    // Just inside the outline lies the white border of the sheet, not the red picture.
    EXPECT_EQ(QColor(preview.image.pixel(3, 3)).rgb(), QColor(Qt::white).rgb());
}

TEST_F(FilePreviewTest, PdfShowsItsFirstPage)
{
    const QString file = writePdf("doc.pdf");
    const platform::FilePreview preview = platform::filePreview(file, QSize(350, 350), false);
    ASSERT_FALSE(preview.image.isNull());
    EXPECT_FALSE(preview.unreadable);
    EXPECT_LE(preview.image.width(), 350);
    // The page is fitted to the height. A 210 by 297 mm sheet at 350 pixels tall comes out about
    // 247 pixels wide.
    EXPECT_EQ(preview.image.height(), 350); // A4 is taller than wide
    // The black bar at the top of the page, white below.
    EXPECT_LT(qGray(preview.image.pixel(preview.image.width() / 2, 10)), 50);
    EXPECT_GT(qGray(preview.image.pixel(preview.image.width() / 2, 300)), 200);
}

struct BrokenFile
{
    const char *name;
    QByteArray bytes;
};

// gtest names may hold only letters, digits and underscores, so every other character becomes '_'.
// The cast to unsigned char keeps std::isalnum defined for bytes above 127.
std::string testName(const char *fileName)
{
    std::string name = fileName;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class BrokenFileTest : public FilePreviewTest, public ::testing::WithParamInterface<BrokenFile>
{
};

// These files claim an image or PDF format but fail to decode: no image comes back, and unreadable
// is set.
TEST_P(BrokenFileTest, IsReportedUnreadableWithoutPreview)
{
    const QString file = writeBytes(GetParam().name, GetParam().bytes);
    const platform::FilePreview preview = platform::filePreview(file, QSize(350, 350), true);
    EXPECT_TRUE(preview.image.isNull());
    EXPECT_TRUE(preview.unreadable);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFileTest,
    ::testing::Values(
        BrokenFile{"truncated.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        BrokenFile{"garbage.jpg", QByteArray("\xff\xd8\xff\xe0 this is not really a JPEG")},
        BrokenFile{"broken.pdf", QByteArray("%PDF-1.4\nnothing else here\n")}),
    [](const auto &info) { return testName(info.param.name); });

struct NoPreviewFile
{
    const char *name;
    QByteArray bytes;
};

class NoPreviewTest : public FilePreviewTest, public ::testing::WithParamInterface<NoPreviewFile>
{
};

// Files of a type that gets no preview come back with no image and unreadable left false.
TEST_P(NoPreviewTest, GivesNoPreviewAndNoComplaint)
{
    const QString file = writeBytes(GetParam().name, GetParam().bytes);
    const platform::FilePreview preview = platform::filePreview(file, QSize(350, 350), true);
    EXPECT_TRUE(preview.image.isNull());
    EXPECT_FALSE(preview.unreadable);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NoPreviewTest,
    ::testing::Values(NoPreviewFile{"notes.txt", "Some plain text.\n"},
                      NoPreviewFile{"data.bin", QByteArray("\x01\x02\x03\x04\x05\x06", 6)},
                      NoPreviewFile{"empty.doc", QByteArray()},
                      // A vector picture could draw a local file into the preview.
                      NoPreviewFile{"local.svg",
                                    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                                    "width=\"10\" height=\"10\"><image xlink:href=\"/etc/secret.png\" width=\"10\" "
                                    "height=\"10\"/></svg>"},
                      NoPreviewFile{"disguised.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                                                     "<rect width=\"10\" height=\"10\"/></svg>"}),
    [](const auto &info) { return testName(info.param.name); });

TEST_F(FilePreviewTest, MissingFileGivesNoPreview)
{
    const platform::FilePreview preview = platform::filePreview(path("absent.png"), QSize(64, 64), false);
    EXPECT_TRUE(preview.image.isNull());
    // A missing file is not reported as unreadable.
    EXPECT_FALSE(preview.unreadable);
}

TEST_F(FilePreviewTest, EveryFileGetsAnIconOfTheAskedSize)
{
    const QStringList files = {writeBytes("notes.txt", "text\n"), writeBytes("data.qqzz", "\x01\x02"),
                               writePdf("doc.pdf"), path("no such file.xyz")};
    // Every path, even a missing file or an unknown extension, gets an icon of exactly the asked
    // size with something visible in it.
    for (const QString &file : files) {
        const QImage icon = platform::fileTypeIcon(file, QSize(350, 350));
        ASSERT_EQ(icon.size(), QSize(350, 350)) << file.toStdString();
        EXPECT_TRUE(hasOpaquePixel(icon)) << file.toStdString();
    }
}

// A type whose icon the themes hold both as a large bitmap and as a scalable picture: the
// scalable one, drawn at the size asked for.
TEST_F(FilePreviewTest, TypeIconIsTheScalablePictureDrawnAtTheAskedSize)
{
    const QString svg = QStringLiteral("/usr/share/icons/breeze/mimetypes/64/text-html.svg");
    // The test cannot run without the theme file, so it is skipped rather than failed.
    if (!QFile::exists(svg))
        GTEST_SKIP() << "no scalable icon theme (breeze-icon-theme) installed";
    QImageReader reader(svg);
    reader.setScaledSize(QSize(350, 350));
    const QImage drawn = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(drawn.size(), QSize(350, 350));

    const QImage icon = platform::fileTypeIcon(writeBytes("page.html", "<html><body>x</body></html>\n"),
                                               QSize(350, 350));
    ASSERT_EQ(icon.size(), QSize(350, 350));
    // Both images are converted to the same format so that the comparison is pixel for pixel.
    EXPECT_TRUE(icon.convertToFormat(QImage::Format_ARGB32_Premultiplied) == drawn);
}

TEST(DrawnDocumentIcon, IsDrawnWithAndWithoutExtension)
{
    // A long extension and an empty one are drawn too, and each leaves the top-left corner
    // transparent.
    for (const QString &ext : {QStringLiteral("pdf"), QStringLiteral("longextension"), QString()}) {
        const QImage icon = platform::drawnDocumentIcon(ext, QSize(128, 96));
        ASSERT_EQ(icon.size(), QSize(128, 96));
        EXPECT_TRUE(hasOpaquePixel(icon));
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0); // transparent around the sheet
    }
    // A size with zero width gives a null image instead of a drawing.
    EXPECT_TRUE(platform::drawnDocumentIcon("pdf", QSize(0, 10)).isNull());
}

} // namespace

namespace {

TEST_F(FilePreviewTest, APreviewInItsOwnProcessIsTheSamePreview)
{
    for (const QString &file : {writePicture("wide.png", QSize(1000, 500), "PNG"), writePdf("page.pdf")}) {
        const platform::FilePreview here = platform::filePreview(file, QSize(350, 350), true);
        // The same file is previewed in its own process. Its image must match the in-process
        // preview in size, and the bounded run must not give up.
        const platform::FilePreview bounded = platform::boundedFilePreview(file, QSize(350, 350), true);
        ASSERT_FALSE(bounded.image.isNull()) << file.toStdString();
        EXPECT_FALSE(bounded.gaveUp);
        EXPECT_EQ(bounded.image.size(), here.image.size());
    }
    // What gets no preview, or cannot be decoded, says so as it does here.
    const platform::FilePreview text = platform::boundedFilePreview(writeBytes("notes.txt", "plain words"), QSize(64, 64), false);
    EXPECT_TRUE(text.image.isNull());
    // A file with no preview is neither given up nor called unreadable, just as with filePreview.
    EXPECT_FALSE(text.gaveUp || text.unreadable);
    const platform::FilePreview broken = platform::boundedFilePreview(writeBytes("broken.png", "\x89PNG\r\n\x1a\nbroken"), QSize(64, 64), false);
    EXPECT_TRUE(broken.unreadable);
}

TEST_F(FilePreviewTest, APreviewBeyondItsTimeOrMemoryIsGivenUp)
{
    // Two million squares take the decoder a second or more; the preview may take a quarter of
    // one.
    const QString slow = path("slow.pdf");
    ASSERT_TRUE(testsupport::writeSlowPdf(slow, 1000, 100, 20));
    platform::PreviewLimits quick;
    quick.timeMs = 250;
    // The 250 ms limit is below what this document needs, so the preview is given up and no image
    // comes back.
    const platform::FilePreview late = platform::boundedFilePreview(slow, QSize(350, 350), true, quick);
    EXPECT_TRUE(late.gaveUp);
    EXPECT_TRUE(late.image.isNull());

    // A page drawn 4000 pixels tall takes some 60 MB; the process may have 40.
    const QString page = writePdf("page.pdf");
    // With the default limits the large render succeeds, so the failure below comes only from the
    // smaller memory limit.
    ASSERT_FALSE(platform::boundedFilePreview(page, QSize(4000, 4000), false).image.isNull());
    platform::PreviewLimits small;
    // 40 shifted left by 20 is 41,943,040 bytes, that is 40 MiB.
    small.memoryBytes = qint64(40) << 20;
    const platform::FilePreview cramped = platform::boundedFilePreview(page, QSize(4000, 4000), false, small);
    EXPECT_TRUE(cramped.image.isNull());
    // Running out of memory may show up as the preview being given up or as the file being
    // unreadable, and the test accepts either, as long as no image is returned.
    EXPECT_TRUE(cramped.gaveUp || cramped.unreadable);
}

} // namespace
