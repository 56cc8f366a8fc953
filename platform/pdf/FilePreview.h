#pragma once
// Pictures of files: a preview of a file's contents (pictures and PDF documents), and the icon
// of its file type. Both work on QImage only, so they may run on any thread.

#include <QImage>
#include <QSize>
#include <QString>

namespace platform {

// The outcome of asking for a preview.
struct FilePreview
{
    // The picture, at most the asked size; null when no preview was made.
    QImage image;
    // True when the file claims a type that we preview (a picture, a PDF document) but could
    // not be decoded: a damaged or truncated file, or one that only pretends to be that type.
    bool unreadable = false;
};

// A preview of the file at `path` that fits into `maxSize` (aspect ratio kept; pictures are
// never enlarged). Pictures are read with Qt's image readers, PDF documents show their first
// page. Other types get no preview (a null image, not unreadable); so do SVG pictures, which
// could draw other local files into themselves. In icon mode the preview is drawn inside a
// frame with a shadow, like a document icon, still within `maxSize`.
FilePreview filePreview(const QString &path, const QSize &maxSize, bool iconMode);

// The icon of the file's type at exactly `size` (transparent around the icon): the icon theme's
// picture for the file's MIME type when the machine has an icon theme that holds one (its
// scalable picture drawn at that size where the theme has one, else its bitmap of the nearest
// size), otherwise a plain document drawn with the file's extension on it. Never null for a
// valid size.
QImage fileTypeIcon(const QString &path, const QSize &size);

// The plain document icon of fileTypeIcon's last resort: a sheet with a folded corner and
// the extension (upper case, at most five characters; none when empty) written across it.
QImage drawnDocumentIcon(const QString &extension, const QSize &size);

} // namespace platform
