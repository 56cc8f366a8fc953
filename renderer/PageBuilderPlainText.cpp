// The page of a message without HTML body (or whose HTML the reader could not unpack): the
// header block, one block per line of the plain text, the attachments, the tiny headers.
#include "PageBuilder.h"

#include "HeaderValues.h"
#include "HtmlRepairs.h"
#include "RendererResources.h"

#include "MailMessage.h"
#include "TextEncoding.h"

#include <QFileInfo>

namespace {

// The property-list trailer that the mail store appends to a message begins with this line.
const QString kPlistDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

// Frames for a page when the renderer's templates are missing.
const QString kFallbackStart = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n");
const QString kFallbackEnd = QStringLiteral("<div>XXXX_EmailHeaderTiny_XXXX</div>\n</body>\n</html>\n");

} // namespace

std::optional<QString> PageBuilder::getPlainTextBody(const MailMessage &message)
{
    const std::optional<QString> body = message.plainTextBody();
    const std::optional<MimePart> tree = message.mimeTree();
    if (!tree || !tree->isMixedMultipart())
        return body;

    QString joined;
    for (int i = 0; i < tree->partCount(); ++i) {
        const std::optional<MimePart> part = tree->partAt(i);
        if (!part || !part->isTextPlain())
            continue;
        const QString text = part->decodedBody();
        if (!text.isEmpty())
            joined += text;
    }
    if (body && body->size() > joined.size())
        return body;
    return joined;
}

std::optional<QString> PageBuilder::removeAppleXMLCrap(const QString &pagePath) const
{
    platform::StringEncoding encoding;
    if (const std::optional<QString> text = platform::readTextFileDetectingEncoding(m_.itemPath, &encoding)) {
        const qsizetype trailer = text->indexOf(kPlistDeclaration, 0, Qt::CaseSensitive);
        if (trailer >= 0) {
            const QString fixed = QFileInfo(pagePath).absolutePath() + QStringLiteral("/fixed.eml");
            platform::writeTextFile(fixed, text->left(trailer), encoding, true);
            if (QFileInfo::exists(fixed)) {
                MailMessage message;
                message.loadFromFile(fixed);
                return getPlainTextBody(message);
            }
        }
    }
    if (!m_.email)
        return std::nullopt;
    return m_.email->plainTextBody();
}

void PageBuilder::createTextHTML(const QString &pagePath) const
{
    std::optional<QString> text;
    if (m_.email)
        text = getPlainTextBody(*m_.email);
    if (!text)
        text = removeAppleXMLCrap(pagePath);

    QString page = HeaderValues(m_).fillInPreambleFields(RendererResources::resourceText(QStringLiteral("emailtemplatestart"), QStringLiteral("txt")))
                       .value_or(kFallbackStart);
    page += notShownNotice();

    if (text) {
        // Lines end at line feeds; a carriage return before one stays in its line. A line is
        // text, escaped; each takes its own direction, so right-to-left lines read as they
        // should among left-to-right ones.
        int trailerLines = 0;
        for (const QString &line : text->split(QLatin1Char('\n'), Qt::KeepEmptyParts)) {
            if (line.startsWith(QStringLiteral("<?xml")) || line.startsWith(QStringLiteral("<!DOCTYPE plist"))) {
                // The first such line is skipped; the second begins the mail store's trailer.
                if (++trailerLines > 1)
                    break;
                continue;
            }
            if (line.isEmpty() || line == QStringLiteral("\r"))
                page += QStringLiteral("<div></div><div><br/></div>\n");
            else
                page += QStringLiteral("<div dir=\"auto\">") + HeaderValues::convertToXMLEntities(line) + QStringLiteral("</div>\n");
        }
    }

    addAttachmentImages(page, QFileInfo(pagePath).absolutePath());
    addAttachmentLines(page);

    QString end = RendererResources::resourceText(QStringLiteral("emailtemplateend"), QStringLiteral("txt")).value_or(kFallbackEnd);
    const QString tinyHeaders = HeaderValues::htmlFragmentForEmailHeader(m_.itemPath, m_.job->dontAddTinyHeaders);
    if (!tinyHeaders.isEmpty())
        end.replace(QStringLiteral("XXXX_EmailHeaderTiny_XXXX"), tinyHeaders);
    page += end;

    // Lines of hundreds of kilobytes (damaged mail) are broken, and cut, before the engine lays
    // them out.
    HtmlRepairs::breakLongWords(page);
    platform::writeTextFile(pagePath, page, platform::Encoding::UTF8, true);
}
