// What a rendered page shows of the attachments: a picture of each (plain-text pages) and a
// list of their names and sizes.
#include "PageBuilder.h"

#include "AttachmentPictures.h"
#include "HeaderValues.h"
#include "RenderLimits.h"

#include "MailMessage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <algorithm>

namespace {

// Pictures shown at most: each is up to 350 pixels tall, so thousands of attachments would make
// a page of thousands of sheets that takes the engine minutes and gigabytes. The list names
// every attachment all the same.
constexpr int kMaxAttachmentPictures = 50;
// What the pictures of one message's attachments may take: each is made in a process of its
// own, bounded in time (RenderLimits) and memory; once the message's time for pictures is spent,
// the rest get their icons.
constexpr qint64 kPreviewMemoryBytes = qint64(256) << 20;
// Lines of the attachment list at most; beyond them one line tells how many more lie in the
// attachment folder (tens of thousands of lines would take the engine minutes to print).
constexpr int kMaxAttachmentLines = 1000;

QStringList folderListing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Unsorted);
}

// The regular file at path (a symbolic link is not followed), or none.
std::optional<QFileInfo> regularFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return std::nullopt;
    return info;
}

} // namespace

void PageBuilder::addAttachmentImages(QString &page, const QString &folder) const
{
    if (!m_.email || m_.email->attachmentCount() < 1)
        return;
    const QString attachments = folder + QStringLiteral("/wqAttachments");
    const QString images = folder + QStringLiteral("/wqImages");
    QDir().mkpath(attachments);
    QDir().mkpath(images);

    // One file per name here, the later attachment replacing the earlier.
    m_.email->setReplaceExisting(true);
    m_.email->saveAttachments(attachments);

    // A partial message's attachments come out empty; their repaired files in the attachment
    // folder stand in, so the pictures show what lies beside the PDF.
    for (int i = 0; i < m_.email->attachmentCount() && i < m_.savedAttachmentFiles.size(); ++i) {
        const std::optional<QString> name = m_.email->attachmentFileName(i);
        const std::optional<QFileInfo> repaired = regularFile(m_.savedAttachmentFiles.at(i));
        if (!name || name->contains(QLatin1Char('/')) || !repaired || repaired->size() == 0)
            continue;
        const QString copy = attachments + QLatin1Char('/') + *name;
        const std::optional<QFileInfo> saved = regularFile(copy);
        if (!saved || saved->size() != 0)
            continue;
        QFile::remove(copy);
        QFile::copy(repaired->filePath(), copy);
    }

    const RenderLimits &time = RenderLimits::current();
    int k = 0;
    int pictures = 0;
    QElapsedTimer spent;
    spent.start();
    for (const QString &name : folderListing(attachments)) {
        if (pictures >= kMaxAttachmentPictures)
            break;
        ++k;
        platform::PreviewLimits limits;
        limits.timeMs = int(std::min<qint64>(time.pictureMs, time.picturesMs - spent.elapsed()));
        limits.memoryBytes = kPreviewMemoryBytes;
        const QImage picture = AttachmentPictures::createImage(attachments + QLatin1Char('/') + name, QSizeF(350, 350), limits);
        if (picture.isNull())
            continue;
        const QByteArray png = AttachmentPictures::dataForCGImage(picture, false, 1.0f);
        if (png.isEmpty())
            continue;
        QFile out(images + QStringLiteral("/Image%1.png").arg(k));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(png) == png.size())
            ++pictures;
    }

    for (const QString &name : folderListing(images))
        page += QStringLiteral("\n<img src=\"wqImages/") + name + QStringLiteral("\"></img><br/>\n");
}

void PageBuilder::addAttachmentLines(QString &page) const
{
    if (!m_.email)
        return;
    const int count = m_.email->attachmentCount();
    if (count <= 0)
        return;

    // Names are text, escaped: "a<b>.txt" or "R&amp;D.pdf" show as they are named.
    QString list = QStringLiteral("<ul>\n");
    for (int i = 0; i < std::min(count, kMaxAttachmentLines); ++i) {
        const QString name = m_.email->attachmentFileName(i).value_or(QString());
        // The file beside the PDF when it is there (a repaired partial attachment has its full
        // size only there), else the size the reader decodes.
        qint64 bytes = m_.email->attachmentSize(i);
        if (i < m_.savedAttachmentFiles.size())
            if (const std::optional<QFileInfo> saved = regularFile(m_.savedAttachmentFiles.at(i)))
                bytes = saved->size();
        const double megabytes = double(bytes) / 1000000.0;
        list += QStringLiteral("<li>") + QStringLiteral("Attached: ") + HeaderValues::convertToXMLEntities(name) + QStringLiteral(", ")
                + QString::asprintf("%3.3f", megabytes) + QStringLiteral(" MB") + QStringLiteral("</li>\n");
    }
    if (count > kMaxAttachmentLines)
        list += QStringLiteral("<li>… and %1 more attachments in the attachment folder</li>\n")
                    .arg(count - kMaxAttachmentLines);
    list += QStringLiteral("</ul>\n");

    qsizetype end = page.indexOf(QStringLiteral("</html>"), 0, Qt::CaseSensitive);
    if (end < 0)
        end = page.indexOf(QStringLiteral("</HTML>"), 0, Qt::CaseSensitive);
    if (end >= 0)
        page.replace(end, 7, list + QStringLiteral("</html>"));
    else
        page += list;
}

