// Pictures of attachments: previews and file-type icons, encoded for the page.
#include "AttachmentPictures.h"

#include "FilePreview.h"
#include "SystemLog.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

namespace {

// Rounds each side to the nearest whole pixel, so 120.6 x 80.4 becomes 121 x 80.
QSize pixelSize(const QSizeF &size)
{
    return QSize(qRound(size.width()), qRound(size.height()));
}

} // namespace

QImage AttachmentPictures::createImage(const QString &path, const QSizeF &size, const platform::PreviewLimits &limits)
{
    // The unrounded width decides, so a width of 399.6 still asks for icon mode even though its
    // pixel size rounds to 400.
    const bool iconMode = size.width() < 400;
    const platform::FilePreview preview = platform::boundedFilePreview(path, pixelSize(size), iconMode, limits);
    if (preview.unreadable)
        platform::systemLog(QStringLiteral("Quicklook threw exception. The file may be corrupt: ") + path);
    if (preview.gaveUp)
        platform::systemLog(QStringLiteral("The preview of %1 took more time or memory than it may; its icon stands for it")
                                .arg(path));
    if (!preview.image.isNull())
        return preview.image;
    return workspaceIconForPath(path, size);
}

QImage AttachmentPictures::workspaceIconForPath(const QString &path, const QSizeF &size)
{
    return platform::fileTypeIcon(path, pixelSize(size));
}

QByteArray AttachmentPictures::dataForCGImage(const QImage &image, bool makeJPEG, float quality)
{
    if (image.isNull())
        return {};
    // Works on a local copy, so flattening below never changes the caller's image.
    QImage source = image;
    if (makeJPEG && source.hasAlphaChannel()) {
        // JPEG has no transparency: lay the picture on white rather than on black.
        QImage flat(source.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        // Drawing over the white fill blends by alpha: a half-transparent black pixel comes out
        // mid grey, and fully transparent areas come out white.
        QPainter p(&flat);
        p.drawImage(0, 0, source);
        p.end();
        source = flat;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&buffer, makeJPEG ? QByteArrayLiteral("jpeg") : QByteArrayLiteral("png"));
    // Quality maps from 0 to 1 onto Qt's 0 to 100: 0.85 gives 85, and 1.5 is clamped to 100. PNG
    // output ignores it.
    if (makeJPEG)
        writer.setQuality(qBound(0, qRound(quality * 100.0f), 100));
    if (!writer.write(source))
        return {};
    buffer.close();
    return bytes;
}
