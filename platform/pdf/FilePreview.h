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
    // True when making the preview was given up: it took longer, or more memory, than it was
    // allowed (or ended its process otherwise).
    bool gaveUp = false;
};

// What a preview made in a process of its own may take.
struct PreviewLimits
{
    int timeMs = 10000;
    qint64 memoryBytes = qint64(384) << 20; // data of the process: heap and the like
};

// A preview of the file at `path` that fits into `maxSize` (aspect ratio kept; pictures are
// never enlarged). Pictures are read with Qt's image readers, PDF documents show their first
// page. Other types get no preview (a null image, not unreadable); so do SVG pictures, which
// could draw other local files into themselves. In icon mode the preview is drawn inside a
// frame with a shadow, like a document icon, still within `maxSize`.
FilePreview filePreview(const QString &path, const QSize &maxSize, bool iconMode);

// The same preview made in a helper process of its own (quillmoor-preview-helper), ended once it
// takes longer or more memory than the limits allow: the file then gets no preview and gaveUp
// is set. Files of a type that gets no preview are answered at once, without a process. For
// files from strangers, such as attachments: a PDF that inflates to a gigabyte costs at most the
// limits.
FilePreview boundedFilePreview(const QString &path, const QSize &maxSize, bool iconMode,
                               const PreviewLimits &limits = {});

// Whether filePreview would try to make a preview of the file: a PDF document or a picture that
// the image readers take (SVG pictures aside).
bool hasPreviewableType(const QString &path);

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
