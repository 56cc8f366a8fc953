// The message's page: the work folder, the choice between the reader's HTML and the plain-text
// page, and the adaptation of the reader's HTML for rendering.
//
// HTML is edited as plain text, without a parser: tags are found by their text.
#include "RenderToPDF.h"

#include "MailMessage.h"
#include "TextEncoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace {

// Incremented by every createHTML of the process.
std::atomic<qint32> gWorkFolderCounter{0};


const QString kHtmlFileName = QStringLiteral("thisEmail.html");
const QString kImagesFolderName = QStringLiteral("images");

} // namespace

QString RenderToPDF::createHTML()
{
    using namespace std::chrono;
    const double now =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6 - double(MoreUtils::kReferenceDateUnixSeconds);
    const qint32 counter = gWorkFolderCounter.fetch_add(1);
    const QString name = QString::asprintf("renderToPDF/%f_%d_%d_%ld", now, int(counter), int(::getpid()), ::random());
    const QString workFolder = cacheFolder(name);
    const QString htmlPath = workFolder + QLatin1Char('/') + kHtmlFileName;

    if (email && email->hasHTMLPart() && email->writeHTMLWithParts(workFolder, kHtmlFileName, kImagesFolderName))
        modifyUnpackedHTMLForRendering(htmlPath);
    else
        createTextHTML(htmlPath);
    return htmlPath;
}

void RenderToPDF::modifyUnpackedHTMLForRendering(const QString &path)
{
    using namespace platform;

    // 1. Read: detection first, then the message's character set, ISO Latin 1 and ASCII.
    StringEncoding encoding;
    std::optional<QString> text = readTextFileDetectingEncoding(path, &encoding);
    if (!text) {
        encoding = stringEncodingFromInternetCharset(email ? email->charsetName() : QString());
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
    const QString css = pathForResource(QStringLiteral("wqmailstyle"), QStringLiteral("css"));
    if (!css.isEmpty()) {
        QString link = QStringLiteral("<link href=\"XXXX_CSSPath_XXXX\" rel=\"stylesheet\" type=\"text/css\" media=\"all\"/>");
        link.replace(QStringLiteral("XXXX_CSSPath_XXXX"), css);
        const qsizetype head = endOfHeadTag(html);
        if (head != kTagNotFound) {
            html.insert(head, link);
        } else {
            const qsizetype top = endOfHtmlTag(html);
            html.insert(top != kTagNotFound ? top : 0, QStringLiteral("<head>") + link + QStringLiteral("</head>"));
        }
    }

    // 3 to 5. Repairs.
    removeBaseRefXMSGTag(html);
    hackImageObjectsToImages2(html);
    fixBadCharactersInImageFileNames(html, QFileInfo(path).absolutePath() + QLatin1Char('/') + kImagesFolderName);

    // 6. Preamble, just after the opening body tag; without one, a body opened after the head tag.
    const bool hasBcc = email && email->bccRecipientAt(0).has_value();
    const std::optional<QString> preamble = fillInPreambleFields(
        resourceText(hasBcc ? QStringLiteral("emailpreambleBcc") : QStringLiteral("emailpreamble"), QStringLiteral("txt")));
    if (preamble) {
        const qsizetype body = endOfBodyTag(html);
        const qsizetype head = body == kTagNotFound ? endOfHeadTag(html) : kTagNotFound;
        if (body != kTagNotFound)
            html.insert(body, *preamble);
        else if (head != kTagNotFound)
            html.insert(head, QStringLiteral("<body>") + *preamble);
    }

    // 7. Attachment list.
    addAttachmentLines(html);

    // 8. Tiny headers at the end, outside whatever the message left open; whatever followed
    // the first closing html tag is hidden.
    if (QFileInfo(itemPath).suffix().startsWith(QStringLiteral("eml"), Qt::CaseSensitive)) {
        const QString fragment = closingTagsForOpenElements() + htmlFragmentForEmailHeader(itemPath, job->dontAddTinyHeaders)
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

    // 9. Write in the encoding the page declares, else in UTF-8.
    StringEncoding writeEncoding = Encoding::UTF8;
    if (encoding != Encoding::UTF8 && stringHasCharacterSetEncoded(html))
        writeEncoding = encoding;
    if (!writeTextFile(path, html, writeEncoding, true)) {
        setHTMLCharacterSetToUTF8(html);
        writeTextFile(path, html, Encoding::UTF8, true);
    }
}

QString RenderToPDF::closingTagsForOpenElements()
{
    static const QString closers = [] {
        // Raw-text elements first: inside one of them only its own end tag counts, and the
        // ones whose text would show come first.
        QString s = QStringLiteral("</textarea></xmp></title></style></script></iframe></noembed></noframes></select>");
        // Each round closes one more level of each kind. A link or formatting element closed
        // here also leaves the parser's list of formatting elements, so it is not opened again
        // around what follows.
        static const char round[] = "</a></font></b></i></u></s></strike></em></strong></small></big></code></tt>"
                                    "</nobr></span></h1></h2></h3></h4></h5></h6></pre></li></ul></ol></dl>"
                                    "</blockquote></center></td></th></tr></tbody></thead></tfoot></table></div>";
        for (int i = 0; i < 8; ++i)
            s += QLatin1String(round);
        return s;
    }();
    return closers;
}

void RenderToPDF::removeBaseRefXMSGTag(QString &html)
{
    static const QString httpBase = QStringLiteral("<base href=\"http:");
    static const QString lowerBase = QStringLiteral("<base href=\"");
    static const QString upperBase = QStringLiteral("<BASE HREF=\"");
    static const QString closing = QStringLiteral("\">");

    for (int pass = 0; pass < 10; ++pass) {
        // A base that points to an http: address stays, and so do all the others.
        if (html.contains(httpBase, Qt::CaseSensitive))
            return;
        qsizetype start = html.indexOf(lowerBase, 0, Qt::CaseSensitive);
        if (start < 0)
            start = html.indexOf(upperBase, 0, Qt::CaseSensitive);
        if (start < 0)
            return;
        // The tag must close within the next 250 characters, not counting the text's last one.
        const qsizetype from = start + lowerBase.size();
        const qsizetype window = std::min<qsizetype>(250, html.size() - from - 1);
        if (window <= 0)
            return;
        const qsizetype found = QStringView(html).mid(from, window).indexOf(closing, 0, Qt::CaseInsensitive);
        if (found < 0)
            return;
        const qsizetype end = from + found + closing.size();
        html.replace(start, end - start, QStringLiteral("\n"));
    }
}

void RenderToPDF::hackImageObjectsToImages2(QString &html)
{
    static const QString objectOpen = QStringLiteral("<object ");
    static const QString objectClose = QStringLiteral("</object>");
    static const QString attachmentType = QStringLiteral("type=\"application/x-apple-msg-attachment\"");
    static const QString dataAttribute = QStringLiteral(" data=\"");
    static const QString doubledAfterEquals = QStringLiteral("=\"\"");
    static const QString doubled = QStringLiteral("\"\"");

    for (int pass = 0; pass < 100; ++pass) {
        const qsizetype open = html.indexOf(objectOpen, 0, Qt::CaseSensitive);
        const qsizetype close = html.indexOf(objectClose, 0, Qt::CaseSensitive);
        if (open < 0 || close < 0 || close <= open)
            return;
        if (!html.contains(attachmentType, Qt::CaseSensitive))
            return;
        const qsizetype data = html.indexOf(dataAttribute, open, Qt::CaseInsensitive);
        if (data < 0 || data + dataAttribute.size() > close)
            return;

        // Back to front, so that the earlier positions stay valid.
        html.replace(close, objectClose.size(), QStringLiteral("</img>"));
        html.replace(data, dataAttribute.size(), QStringLiteral(" src=\""));
        html.replace(open, objectOpen.size(), QStringLiteral("<img "));
        const qsizetype imgClose = close - (dataAttribute.size() - 6) - (objectOpen.size() - 5);

        // An attribute value that came out with doubled quotes (="" ... "") gets single ones.
        const qsizetype equals = html.indexOf(doubledAfterEquals, open, Qt::CaseSensitive);
        if (equals < 0 || equals + doubledAfterEquals.size() > imgClose)
            continue;
        const qsizetype pair = html.indexOf(doubled, equals + doubledAfterEquals.size(), Qt::CaseSensitive);
        if (pair < 0 || pair + doubled.size() > imgClose)
            continue;
        html.replace(equals, doubledAfterEquals.size(), QStringLiteral("=\""));
        html.replace(pair - 1, doubled.size(), QStringLiteral("\""));
    }
}

void RenderToPDF::fixBadCharactersInImageFileNames(QString &html, const QString &imageFolder)
{
    const QDir folder(imageFolder);
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Unsorted);
    for (const QString &name : names) {
        if (name.size() <= 5 || !name.contains(QLatin1Char('"')))
            continue;
        QString repaired = name;
        repaired.replace(QLatin1Char('"'), QLatin1Char(' '));
        // The copy stays in the same folder: a listed name holds no folder separator.
        if (!QFile::copy(folder.filePath(name), folder.filePath(repaired)))
            continue;
        html.replace(QStringLiteral("\"images/") + name + QLatin1Char('"'),
                     QStringLiteral("\"images/") + repaired + QLatin1Char('"'), Qt::CaseSensitive);
    }
}
