#pragma once
// Files for the search index tests: PDFs with a text of their own, text files, metadata
// attributes set by hand, and PDFs that make the PDF helper crash or hang (its test hooks).

#include "ExtendedAttributes.h"
#include "PropertyList.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <utime.h>

namespace testsupport {

// A one-page PDF showing the lines of `text`, with the title in its information dictionary.
inline bool writeTextPdf(const QString &path, const QString &text, const QString &title = QString())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter writer(path);
    if (!title.isEmpty())
        writer.setTitle(title);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    int y = 300;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        painter.drawText(300, y, line);
        y += 300;
    }
    return painter.end();
}

// Sets a metadata attribute as the renderer does: a binary property list under
// "user.com.apple.metadata:<name>".
inline bool setMetadata(const QString &path, const char *name, const QVariant &value)
{
    return platform::ExtendedAttributes::set(path, QByteArray("user.com.apple.metadata:") + name,
                                             platform::plistToBinary(value))
        == 0;
}

// Sets the modification time (seconds since the epoch).
inline bool setModified(const QString &path, qint64 seconds)
{
    const QByteArray p = QFile::encodeName(path);
    struct utimbuf times{time_t(seconds), time_t(seconds)};
    return ::utime(p.constData(), &times) == 0;
}

// A file named .pdf that makes the helper crash ("crash") or hang ("hang") when its test hooks
// are on (QUILLMOOR_PDF_HELPER_TEST_HOOKS=1).
inline bool writeHostilePdf(const QString &path, const char *what)
{
    return writeFile(path, QByteArray("%PDF-1.4\n%quillmoor-test-") + what + "\n%%EOF\n");
}

} // namespace testsupport
