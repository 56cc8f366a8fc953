/*
 * Keeps thumbnails in the per-user thumbnail cache under XDG_CACHE_HOME or ~/.cache. Each PNG is
 * named by the MD5 of the source file's URI and placed in the size folder that bucketFor chooses.
 * Every PNG carries the source URI and its modification time, and lookup trusts a cached image
 * only while both still match and the image fits its bucket. markFailed and hasFailed keep a
 * one-pixel marker under fail/quillmoor, so a file that could not be thumbnailed is not retried
 * until its modification time changes.
 */
#include "ThumbnailCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QUrl>

#include <sys/stat.h>

namespace quillmoor {
namespace {

constexpr const char *kProgramName = "quillmoor";

// The modification time in whole seconds, as the standard stores it; empty when missing.
QString mtimeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Only whole seconds are kept, e.g. a time of 123.75 s gives "123".
    return QString::number(qlonglong(st.st_mtim.tv_sec));
}

bool makePrivateFolder(const QString &folder)
{
    // mkpath also succeeds for an existing folder, so every call also resets the folder's
    // permissions to owner-only (0700).
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return true;
}

QString md5Name(const QString &path)
{
    // The hex MD5 of the encoded URI plus ".png": the same path always maps to the same
    // 32-character name in every size folder.
    return QString::fromLatin1(QCryptographicHash::hash(ThumbnailCache::uriOf(path), QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
}

bool writePng(const QString &target, QImage image, const QString &path, const QString &mtime)
{
    // Stored as PNG text chunks; lookup and hasFailed compare these against the source file on
    // every read.
    image.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(ThumbnailCache::uriOf(path)));
    image.setText(QStringLiteral("Thumb::MTime"), mtime);
    image.setText(QStringLiteral("Software"), QStringLiteral("Quillmoor"));
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The thumbnail is readable and writable by its owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QImageWriter writer(&file, "png");
    // On a failed encode the temporary file is discarded; commit replaces the target only when
    // everything was written, so a half-written PNG never appears under the final name.
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

QString ThumbnailCache::rootFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // An empty or relative XDG_CACHE_HOME is ignored in favour of ~/.cache.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/thumbnails");
}

int ThumbnailCache::bucketFor(int edge)
{
    // Chooses the smallest bucket that holds the edge: 100 gives 128, 300 gives 512, and 600 gives
    // 1024.
    for (int bucket : {128, 256, 512})
        if (edge <= bucket)
            return bucket;
    return 1024;
}

QString ThumbnailCache::folderName(int bucket)
{
    switch (bucket) {
    case 128: return QStringLiteral("normal");
    case 256: return QStringLiteral("large");
    case 512: return QStringLiteral("x-large");
    // Any bucket other than 128, 256 or 512 lands in xx-large.
    default: return QStringLiteral("xx-large");
    }
}

QByteArray ThumbnailCache::uriOf(const QString &path)
{
    return QUrl::fromLocalFile(path).toEncoded();
}

QString ThumbnailCache::thumbnailPath(const QString &path, int bucket)
{
    return rootFolder() + QLatin1Char('/') + folderName(bucket) + QLatin1Char('/') + md5Name(path);
}

QImage ThumbnailCache::lookup(const QString &path, int bucket)
{
    const QString file = thumbnailPath(path, bucket);
    if (!QFileInfo::exists(file))
        return {};
    QImageReader reader(file, "png");
    const QString mtime = mtimeOf(path);
    // A missing source, a changed modification time or a different URI makes the entry stale, so
    // an empty image is returned.
    if (mtime.isEmpty() || reader.text(QStringLiteral("Thumb::MTime")) != mtime
        || reader.text(QStringLiteral("Thumb::URI")) != QString::fromLatin1(uriOf(path)))
        return {};
    const QSize size = reader.size();
    // Only the header is read for the size, and an image larger than the bucket is rejected before
    // it is decoded.
    if (!size.isValid() || size.width() > bucket || size.height() > bucket)
        return {};
    return reader.read();
}

bool ThumbnailCache::store(const QString &path, int bucket, const QImage &image)
{
    if (image.isNull())
        return false;
    const QString mtime = mtimeOf(path);
    if (mtime.isEmpty())
        return false;
    const QString folder = rootFolder() + QLatin1Char('/') + folderName(bucket);
    if (!makePrivateFolder(rootFolder()) || !makePrivateFolder(folder))
        return false;
    QImage scaled = image;
    // Scaled down keeping the aspect ratio, e.g. 1000×500 into bucket 512 gives 512×256; smaller
    // images are stored as they are.
    if (image.width() > bucket || image.height() > bucket)
        scaled = image.scaled(bucket, bucket, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return writePng(folder + QLatin1Char('/') + md5Name(path), scaled, path, mtime);
}

bool ThumbnailCache::markFailed(const QString &path)
{
    const QString mtime = mtimeOf(path);
    const QString folder = rootFolder() + QStringLiteral("/fail/") + QLatin1String(kProgramName);
    if (mtime.isEmpty() || !makePrivateFolder(rootFolder()) || !makePrivateFolder(rootFolder() + QStringLiteral("/fail")) || !makePrivateFolder(folder))
        return false;
    // A 1×1 transparent image is enough to carry the URI and modification time.
    QImage marker(1, 1, QImage::Format_ARGB32);
    marker.fill(Qt::transparent);
    return writePng(folder + QLatin1Char('/') + md5Name(path), marker, path, mtime);
}

bool ThumbnailCache::hasFailed(const QString &path)
{
    const QString file = rootFolder() + QStringLiteral("/fail/") + QLatin1String(kProgramName) + QLatin1Char('/') + md5Name(path);
    if (!QFileInfo::exists(file))
        return false;
    QImageReader reader(file, "png");
    const QString mtime = mtimeOf(path);
    // Only the modification time is compared, so a changed file counts as not failed and is tried
    // again.
    return !mtime.isEmpty() && reader.text(QStringLiteral("Thumb::MTime")) == mtime;
}

} // namespace quillmoor
