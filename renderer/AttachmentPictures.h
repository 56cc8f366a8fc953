#pragma once
// Pictures of attachments for a message's page: a preview of the file, else its type's icon.

#include "FilePreview.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

class AttachmentPictures
{
public:
    // A picture of a file at most size: its preview (drawn as an icon below 400 pixels wide),
    // else its file-type icon. A file that claims a previewable type but cannot be decoded is
    // logged to the system log and gets its icon; so does one whose preview takes longer or
    // more memory than the limits allow (the preview is made in a process of its own).
    static QImage createImage(const QString &path, const QSizeF &size, const platform::PreviewLimits &limits = {});

    // The file-type icon of a file at exactly size.
    static QImage workspaceIconForPath(const QString &path, const QSizeF &size);

    // The image encoded as PNG, or as JPEG of the given quality (0 to 1); empty for a null
    // image or when encoding fails.
    static QByteArray dataForCGImage(const QImage &image, bool makeJPEG, float quality);
};
