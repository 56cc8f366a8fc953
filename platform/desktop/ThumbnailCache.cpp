/*
 * Reads and writes thumbnails in the shared cache, named by the MD5 of a file's encoded URI. store
 * and markFailed encode an image as PNG in memory and splice in text chunks holding the URI and
 * modification time before writing. lookup and hasFailed read those chunks back with a small chunk
 * walker and accept an entry only when they match the file as it is now.
 */
#include "ThumbnailCache.h"

#include "FileWriting.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QUrl>

#include <array>
#include <sys/stat.h>

namespace platform {
namespace {

constexpr const char *kProgramName = "quillmoor";

// The modification time in whole seconds, as the standard stores it; empty when missing.
QString mtimeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Only whole seconds are kept, so a change within the same second leaves the stored value
    // equal.
    return QString::number(qlonglong(st.st_mtim.tv_sec));
}

bool makePrivateFolder(const QString &folder)
{
    // mkpath creates parents with default permissions and chmod touches only the last folder, so
    // callers make the root private separately.
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return true;
}

QString md5Name(const QString &path)
{
    // The name is the 32 hex digits of the MD5 of the encoded URI, then ".png".
    return QString::fromLatin1(QCryptographicHash::hash(ThumbnailCache::uriOf(path), QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
}

quint32 crc32Of(const QByteArray &bytes)
{
    // The lookup table is built once, on the first call; the result is the CRC-32 that ends each
    // PNG chunk.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (char b : bytes)
        c = table[(c ^ uchar(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray bigEndian(quint32 v)
{
    QByteArray out(4, '\0');
    // Most significant byte first, as PNG stores numbers: 0x0000001A becomes 00 00 00 1A.
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
    return out;
}

// A PNG tEXt chunk (Latin-1 key and value; URIs are ASCII).
QByteArray textChunk(const QByteArray &key, const QByteArray &value)
{
    const QByteArray body = "tEXt" + key + '\0' + value;
    // The length counts key, NUL and value but not the four type bytes, while the CRC covers type
    // and data; key "Software" with a 9-byte value gives length 18.
    return bigEndian(quint32(body.size() - 4)) + body + bigEndian(crc32Of(body));
}

// Writes the thumbnail as a PNG whose first chunks after the header are the standard's texts,
// each a plain tEXt chunk as thumbnail readers expect.
bool writePng(const QString &target, const QImage &image, const QString &path, const QString &mtime)
{
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, "png").write(image))
            return false;
    }
    // The signature (8 bytes) and the IHDR chunk (25 bytes) come first.
    constexpr qsizetype kAfterHeader = 8 + 25;
    // Bytes 12 to 15 hold the first chunk's type, after the 8-byte signature and 4-byte length;
    // anything but IHDR there leaves no known place to insert after.
    if (png.size() < kAfterHeader || png.mid(12, 4) != "IHDR")
        return false;
    const QByteArray texts = textChunk("Thumb::URI", ThumbnailCache::uriOf(path)) + textChunk("Thumb::MTime", mtime.toLatin1())
        + textChunk("Software", "Quillmoor");
    // Byte 33 is right after IHDR, so the texts come before any image data, where pngTexts stops
    // reading.
    png.insert(kAfterHeader, texts);
    // A thumbnail shows what is in a file: its owner alone reads it (rw-------).
    return platform::replaceFileContents(target, png, {.mode = 0600});
}

// The text chunks (tEXt, zTXt) of a PNG before its image data, read directly: Qt's reader does
// not give keys such as "Thumb::URI" back.
QHash<QByteArray, QByteArray> pngTexts(const QByteArray &png)
{
    QHash<QByteArray, QByteArray> texts;
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!png.startsWith(signature))
        return texts;
    qsizetype at = signature.size();
    while (at + 12 <= png.size()) {
        const quint32 length = (quint32(uchar(png[at])) << 24) | (quint32(uchar(png[at + 1])) << 16) | (quint32(uchar(png[at + 2])) << 8) | quint32(uchar(png[at + 3]));
        const QByteArray type = png.mid(at + 4, 4);
        // A length running past the end stops the walk, as does the first image data chunk, so
        // text after the image is never read.
        if (length > quint32(png.size() - at - 12) || type == "IDAT" || type == "IEND")
            break;
        if (type == "tEXt") {
            const QByteArray data = png.mid(at + 8, length);
            const qsizetype zero = data.indexOf('\0');
            // A chunk whose key is empty or that has no NUL separator (index 0 or -1) is skipped.
            if (zero > 0)
                texts.insert(data.left(zero), data.mid(zero + 1));
        }
        at += 12 + qsizetype(length);
    }
    return texts;
}

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened or is over 64 MiB yields empty bytes, which give no texts and
    // no image.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
        return {};
    return file.readAll();
}

} // namespace

QHash<QByteArray, QByteArray> ThumbnailCache::textsOf(const QString &thumbnailFile)
{
    return pngTexts(readSmallFile(thumbnailFile));
}

QString ThumbnailCache::rootFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/thumbnails");
}

int ThumbnailCache::bucketFor(int edge)
{
    // For example 200 gives 256 and 600 gives 1024; zero or negative edges give 128.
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
    const QByteArray png = readSmallFile(file);
    const QHash<QByteArray, QByteArray> texts = pngTexts(png);
    const QString mtime = mtimeOf(path);
    // A source that cannot be examined, or a stored time or URI that differs, means no thumbnail.
    if (mtime.isEmpty() || texts.value("Thumb::MTime") != mtime.toLatin1() || texts.value("Thumb::URI") != uriOf(path))
        return {};
    QImage image;
    // An image larger than the size class is refused even when its texts match.
    if (!image.loadFromData(png, "PNG") || image.width() > bucket || image.height() > bucket)
        return {};
    return image;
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
    // A 1×1 transparent image serves as the marker; only its text chunks are read back.
    QImage marker(1, 1, QImage::Format_ARGB32);
    marker.fill(Qt::transparent);
    return writePng(folder + QLatin1Char('/') + md5Name(path), marker, path, mtime);
}

bool ThumbnailCache::hasFailed(const QString &path)
{
    const QString file = rootFolder() + QStringLiteral("/fail/") + QLatin1String(kProgramName) + QLatin1Char('/') + md5Name(path);
    if (!QFileInfo::exists(file))
        return false;
    const QString mtime = mtimeOf(path);
    // Only the modification time is compared here, not the URI.
    return !mtime.isEmpty() && textsOf(file).value("Thumb::MTime") == mtime.toLatin1();
}

} // namespace platform
