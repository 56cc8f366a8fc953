#pragma once
// The shared thumbnail cache of the desktop ($XDG_CACHE_HOME/thumbnails), as the freedesktop
// thumbnail-managing standard lays it out: PNG files named after the MD5 of the file's URI in
// one folder per size ("normal" 128, "large" 256, "x-large" 512, "xx-large" 1024 pixels), each
// holding the URI and the file's modification time, so a changed file's thumbnail is not used.
// Failures are remembered in "fail/<program>/". Safe to use from any thread.

#include <QHash>
#include <QImage>
#include <QString>

namespace platform {

class ThumbnailCache
{
public:
    // The cache's root folder: $XDG_CACHE_HOME/thumbnails (~/.cache/thumbnails).
    static QString rootFolder();
    // The size class of a thumbnail edge: the smallest that is at least `edge` (at most 1024).
    static int bucketFor(int edge);
    static QString folderName(int bucket);
    // The file URI the standard names thumbnails after.
    static QByteArray uriOf(const QString &path);
    // Where the thumbnail of `path` for the size class lives.
    static QString thumbnailPath(const QString &path, int bucket);

    // The stored thumbnail, when there is one made from the file as it is now.
    static QImage lookup(const QString &path, int bucket);
    // Stores a thumbnail (scaled down to the size class when larger). False when it could not be
    // written; the cache is an optimisation, so callers go on without it.
    static bool store(const QString &path, int bucket, const QImage &image);
    // Remembers that no thumbnail could be made of the file as it is now; and asks that.
    static bool markFailed(const QString &path);
    static bool hasFailed(const QString &path);
    // The text entries ("Thumb::URI", "Thumb::MTime", ...) of a thumbnail file.
    static QHash<QByteArray, QByteArray> textsOf(const QString &thumbnailFile);
};

} // namespace platform
