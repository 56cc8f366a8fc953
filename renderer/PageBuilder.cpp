// The message's page: the work folder, the choice between the reader's HTML and the plain-text
// page, and the adaptation of the reader's HTML for rendering.
#include "PageBuilder.h"

#include "HeaderValues.h"
#include "HtmlRepairs.h"
#include "PageCharsets.h"
#include "RenderCache.h"
#include "RendererResources.h"

#include "MailMessage.h"
#include "TextEncoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace {

const QString kHtmlFileName = QStringLiteral("thisEmail.html");
const QString kImagesFolderName = QStringLiteral("images");

} // namespace

QString PageBuilder::createHTML() const
{
    const QString workFolder = RenderCache::newWorkFolder();
    const QString htmlPath = workFolder + QLatin1Char('/') + kHtmlFileName;

    if (m_.email && m_.email->hasHTMLPart() && m_.email->writeHTMLWithParts(workFolder, kHtmlFileName, kImagesFolderName))
        modifyUnpackedHTMLForRendering(htmlPath);
    else
        createTextHTML(htmlPath);
    return htmlPath;
}

QString PageBuilder::notShownNotice() const
{
    if (!m_.email || !m_.email->hasPartsNestedTooDeeply())
        return {};
    return QStringLiteral("<div class=\"bodyNotShown\" style=\"margin:1em 0;font-weight:bold\">The body of this "
                          "message could not be shown in full: its parts are nested deeper than %1 multiparts.</div>\n")
        .arg(MailMessage::kMostNestedMultiparts);
}

void PageBuilder::modifyUnpackedHTMLForRendering(const QString &path) const
{
    using namespace platform;

    // 1. Read: detection first, then the message's character set, ISO Latin 1 and ASCII.
    StringEncoding encoding;
    std::optional<QString> text = readTextFileDetectingEncoding(path, &encoding);
    if (!text) {
        encoding = PageCharsets::stringEncodingFromInternetCharset(m_.email ? m_.email->charsetName() : QString());
        text = readTextFile(path, encoding);
    }
    if (!text) {
        encoding = Encoding::ISOLatin1;
        text = readTextFile(path, encoding);
    }
    if (!text) {
        encoding = Encoding::ASCII;
        text = readTextFile(path, encoding);
    }
    if (!text)
        return; // rendered as the reader wrote it
    QString html = *text;

    // 2. Style sheet, just after the opening head tag; in a new head element when there is none.
    const QString css = RendererResources::pathForResource(QStringLiteral("wqmailstyle"), QStringLiteral("css"));
    if (!css.isEmpty()) {
        QString link = QStringLiteral("<link href=\"XXXX_CSSPath_XXXX\" rel=\"stylesheet\" type=\"text/css\" media=\"all\"/>");
        link.replace(QStringLiteral("XXXX_CSSPath_XXXX"), css);
        const qsizetype head = HtmlRepairs::endOfHeadTag(html);
        if (head != HtmlRepairs::kTagNotFound) {
            html.insert(head, link);
        } else {
            const qsizetype top = HtmlRepairs::endOfHtmlTag(html);
            html.insert(top != HtmlRepairs::kTagNotFound ? top : 0, QStringLiteral("<head>") + link + QStringLiteral("</head>"));
        }
    }

    // 3 to 5. Repairs.
    HtmlRepairs::removeBaseRefXMSGTag(html);
    HtmlRepairs::hackImageObjectsToImages2(html);
    HtmlRepairs::fixBadCharactersInImageFileNames(html, QFileInfo(path).absolutePath() + QLatin1Char('/') + kImagesFolderName);

    // 6. Preamble, just after the opening body tag; without one, a body opened after the head tag.
    const bool hasBcc = m_.email && m_.email->bccRecipientAt(0).has_value();
    const std::optional<QString> preamble = HeaderValues(m_).fillInPreambleFields(
        RendererResources::resourceText(hasBcc ? QStringLiteral("emailpreambleBcc") : QStringLiteral("emailpreamble"), QStringLiteral("txt")));
    if (preamble) {
        const QString block = *preamble + notShownNotice();
        const qsizetype body = HtmlRepairs::endOfBodyTag(html);
        const qsizetype head = body == HtmlRepairs::kTagNotFound ? HtmlRepairs::endOfHeadTag(html) : HtmlRepairs::kTagNotFound;
        if (body != HtmlRepairs::kTagNotFound)
            html.insert(body, block);
        else if (head != HtmlRepairs::kTagNotFound)
            html.insert(head, QStringLiteral("<body>") + block);
    }

    // 7. Attachment list.
    addAttachmentLines(html);

    // 8. Tiny headers at the end, outside whatever the message left open; whatever followed
    // the first closing html tag is hidden.
    if (QFileInfo(m_.itemPath).suffix().startsWith(QStringLiteral("eml"), Qt::CaseSensitive)) {
        const QString fragment = HtmlRepairs::closingTagsForOpenElements() + HeaderValues::htmlFragmentForEmailHeader(m_.itemPath, m_.job->dontAddTinyHeaders)
                                 + QStringLiteral("</html>")
                                 + QStringLiteral("<div style=\"display: none\">");
        qsizetype end = html.indexOf(QStringLiteral("</html>"), 0, Qt::CaseSensitive);
        if (end < 0)
            end = html.indexOf(QStringLiteral("</HTML>"), 0, Qt::CaseSensitive);
        if (end >= 0)
            html.replace(end, 7, fragment);
        else
            html += fragment;
        html += QStringLiteral("</div>");
    }

    // Words of hundreds of kilobytes (damaged mail) are broken before the engine lays them out.
    HtmlRepairs::breakLongWords(html);

    // 9. Write in the encoding the page declares, else in UTF-8.
    StringEncoding writeEncoding = Encoding::UTF8;
    if (encoding != Encoding::UTF8 && PageCharsets::stringHasCharacterSetEncoded(html))
        writeEncoding = encoding;
    if (!writeTextFile(path, html, writeEncoding, true)) {
        PageCharsets::setHTMLCharacterSetToUTF8(html);
        writeTextFile(path, html, Encoding::UTF8, true);
    }
}

