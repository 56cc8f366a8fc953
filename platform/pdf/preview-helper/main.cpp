// quillmoor-preview-helper: the preview of one file (filePreview) in a process of its own, so
// that a file whose picture takes minutes or gigabytes (a PDF that inflates to a gigabyte, a
// picture bomb) costs only this process, which its caller limits and ends.
//
//   quillmoor-preview-helper <path> <width> <height> <icon: 0 or 1>
//
// Writes the preview as PNG to standard output and exits with 0; exits with 3 when the file
// gets no preview and with 4 when it claims a type that is previewed but cannot be decoded. Any
// other end (a decoder that runs out of memory exits or aborts) is a preview given up.

#include "FilePreview.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5)
        return 64;
    // The picture goes to a descriptor of its own; whatever a library prints on standard output
    // goes to standard error instead.
    const int pictureFd = ::dup(1);
    ::dup2(2, 1);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QSize size(atoi(argv[2]), atoi(argv[3]));
    const platform::FilePreview preview = platform::filePreview(path, size, argv[4][0] == '1');
    if (preview.unreadable)
        return 4;
    if (preview.image.isNull())
        return 3;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(preview.image))
        return 1;
    for (qsizetype written = 0; written < png.size();) {
        const ssize_t n = ::write(pictureFd, png.constData() + written, size_t(png.size() - written));
        if (n <= 0)
            return 1;
        written += n;
    }
    return 0;
}
