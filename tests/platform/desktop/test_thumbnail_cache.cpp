// The desktop's shared thumbnail cache, laid out as the freedesktop thumbnail standard says.
#include "ThumbnailCache.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utime.h>

namespace {

TEST(ThumbnailCache, FollowsTheStandard)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    // Points XDG_CACHE_HOME into the temporary folder, so rootFolder and every stored thumbnail
    // land there.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));

    // The standard's own example of a thumbnail's file name.
    EXPECT_EQ(QFileInfo(platform::ThumbnailCache::thumbnailPath(QStringLiteral("/home/jens/photos/me.png"), 128)).fileName(),
             QStringLiteral("c6ee772d9e49320e97ec29a7eb5b1697.png"));
    EXPECT_EQ(platform::ThumbnailCache::uriOf(QStringLiteral("/a b/c#d.pdf")), QByteArray("file:///a%20b/c%23d.pdf"));
    EXPECT_EQ(platform::ThumbnailCache::rootFolder(), qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/thumbnails"));
    // Each size maps to the smallest bucket that holds it: 64 gives 128, 129 gives 256, and 512
    // stays 512.
    EXPECT_EQ(platform::ThumbnailCache::bucketFor(64), 128);
    EXPECT_EQ(platform::ThumbnailCache::bucketFor(129), 256);
    EXPECT_EQ(platform::ThumbnailCache::bucketFor(512), 512);

    const QString file = dir.filePath(QStringLiteral("picture source.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QImage image(300, 150, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_TRUE(platform::ThumbnailCache::store(file, 256, image));
    const QString stored = platform::ThumbnailCache::thumbnailPath(file, 256);
    EXPECT_TRUE(stored.contains(QLatin1String("/thumbnails/large/")));
    // Neither group nor others may read a stored thumbnail.
    EXPECT_EQ(QFileInfo(stored).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    const auto texts = platform::ThumbnailCache::textsOf(stored);
    EXPECT_EQ(texts.value("Thumb::URI"), platform::ThumbnailCache::uriOf(file));
    // MTime is the source file's modification time in whole seconds since the epoch.
    EXPECT_EQ(texts.value("Thumb::MTime"), QByteArray::number(qlonglong(QFileInfo(file).lastModified().toSecsSinceEpoch())));
    // The 300×150 image stored at 256 comes back scaled to fit, keeping its 2:1 shape, as 256×128.
    EXPECT_EQ(platform::ThumbnailCache::lookup(file, 256).size(), QSize(256, 128));
    // Only the 256 bucket was written, so a 128 lookup finds nothing.
    EXPECT_TRUE(platform::ThumbnailCache::lookup(file, 128).isNull());

    // A changed file's thumbnail is not used.
    struct utimbuf times {1000000000, 1000000000};
    // Setting the modification time to a fixed moment makes it differ from the stored MTime, so
    // the thumbnail is no longer used.
    EXPECT_TRUE(::utime(QFile::encodeName(file).constData(), &times) == 0);
    EXPECT_TRUE(platform::ThumbnailCache::lookup(file, 256).isNull());

    EXPECT_TRUE(!platform::ThumbnailCache::hasFailed(file));
    EXPECT_TRUE(platform::ThumbnailCache::markFailed(file));
    EXPECT_TRUE(platform::ThumbnailCache::hasFailed(file));

    // qgetenv gives a null array when the variable was unset, which tells "unset" apart from "set
    // to empty" when restoring.
    if (savedCache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", savedCache);
}

} // namespace
