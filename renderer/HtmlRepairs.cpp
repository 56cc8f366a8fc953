// Tag finders and repairs of a message's HTML.
#include "HtmlRepairs.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>

namespace {

qsizetype endOfTag(const QString &lower, const QString &upper, const QString &html)
{
    qsizetype at = HtmlRepairs::indexOfEndOfFirst(lower, html);
    if (at > 0)
        return at;
    at = HtmlRepairs::indexOfEndOfFirst(upper, html);
    if (at > 0)
        return at;
    return HtmlRepairs::kTagNotFound;
}

} // namespace

// ---- Tag finders ----

qsizetype HtmlRepairs::indexOfEndOfFirst(const QString &tag, const QString &html)
{
    const qsizetype start = html.indexOf(tag, 0, Qt::CaseSensitive);
    if (start < 0)
        return -1;
    const qsizetype close = html.indexOf(QLatin1Char('>'), start);
    if (close < 0)
        return -1;
    return close + 1;
}

qsizetype HtmlRepairs::endOfHtmlTag(const QString &html)
{
    return endOfTag(QStringLiteral("<html"), QStringLiteral("<HTML"), html);
}

qsizetype HtmlRepairs::endOfHeadTag(const QString &html)
{
    return endOfTag(QStringLiteral("<head"), QStringLiteral("<HEAD"), html);
}

qsizetype HtmlRepairs::endOfBodyTag(const QString &html)
{
    return endOfTag(QStringLiteral("<body"), QStringLiteral("<BODY"), html);
}

QString HtmlRepairs::closingTagsForOpenElements()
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

void HtmlRepairs::removeBaseRefXMSGTag(QString &html)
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

void HtmlRepairs::hackImageObjectsToImages2(QString &html)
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

void HtmlRepairs::fixBadCharactersInImageFileNames(QString &html, const QString &imageFolder)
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

// ---- Long words ----

namespace {

// Elements whose content is not text of the page (or is not laid out as such).
bool isRawTextElement(const QString &name)
{
    static const QStringList names = {QStringLiteral("script"), QStringLiteral("style"), QStringLiteral("textarea"),
                                      QStringLiteral("title"), QStringLiteral("xmp"), QStringLiteral("noscript"),
                                      QStringLiteral("noframes"), QStringLiteral("iframe"), QStringLiteral("noembed")};
    return names.contains(name);
}

// The end of the markup that begins at i, which holds "<": a comment, a tag, or a tag that
// opens a raw-text element together with that element's content.
qsizetype endOfMarkup(const QString &html, qsizetype i)
{
    const qsizetype n = html.size();
    if (html.mid(i, 4) == QLatin1String("<!--")) {
        const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
        return end < 0 ? n : end + 3;
    }
    qsizetype j = i + 1;
    const bool closing = j < n && html.at(j) == QLatin1Char('/');
    if (closing)
        ++j;
    const qsizetype nameStart = j;
    while (j < n && (html.at(j).isLetterOrNumber()))
        ++j;
    const QString name = html.mid(nameStart, j - nameStart).toLower();
    QChar quote;
    for (; j < n; ++j) {
        const QChar c = html.at(j);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            break;
        }
    }
    if (j >= n)
        return n;
    ++j;
    if (!closing && isRawTextElement(name)) {
        const qsizetype end = html.indexOf(QStringLiteral("</") + name, j, Qt::CaseInsensitive);
        return end < 0 ? n : end;
    }
    return j;
}

} // namespace

int HtmlRepairs::breakLongWords(QString &html)
{
    const qsizetype n = html.size();
    // A first look: most pages have no such run, and are left as they are.
    qsizetype longest = 0;
    for (qsizetype i = 0, run = 0; i < n; ++i) {
        run = html.at(i).isSpace() || html.at(i) == QLatin1Char('<') ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    if (longest <= kLongWord)
        return 0;

    QString out;
    out.reserve(n + n / kWrapEvery * 5 + 16);
    int broken = 0;
    qsizetype i = 0;
    while (i < n) {
        if (html.at(i) == QLatin1Char('<')) {
            const qsizetype end = endOfMarkup(html, i);
            out += QStringView(html).mid(i, end - i);
            i = end;
            continue;
        }
        // A run of text up to the next blank or markup.
        qsizetype end = i;
        while (end < n && !html.at(end).isSpace() && html.at(end) != QLatin1Char('<'))
            ++end;
        if (end == i) {
            out += html.at(i++);
            continue;
        }
        if (end - i <= kLongWord) {
            out += QStringView(html).mid(i, end - i);
            i = end;
            continue;
        }
        ++broken;
        qsizetype sinceWrap = 0;
        qsizetype sinceBreak = 0;
        // Inside "&name;" or "&#123;" (a reference is short: at most 32 characters).
        bool inReference = false;
        int referenceLength = 0;
        qsizetype k = i;
        for (; k < end; ++k) {
            const QChar c = html.at(k);
            if (c == QLatin1Char('&')) {
                inReference = true;
                referenceLength = 0;
            }
            const bool between = !inReference && !c.isLowSurrogate() && !c.isMark();
            if (between && sinceBreak >= kMostUnbroken) {
                out += QLatin1String("<br>");
                sinceBreak = sinceWrap = 0;
            } else if (between && sinceWrap >= kWrapEvery) {
                out += QLatin1String("<wbr>");
                sinceWrap = 0;
            }
            if (between && k - i >= kMostShown)
                break;
            out += c;
            ++sinceWrap;
            ++sinceBreak;
            if (inReference
                && (c == QLatin1Char(';') || ++referenceLength > 32
                    || (c != QLatin1Char('&') && c != QLatin1Char('#') && !c.isLetterOrNumber())))
                inReference = false;
        }
        if (k < end)
            out += QStringLiteral(" [… %1 more characters of this line are not shown]").arg(end - k);
        i = end;
    }
    html = out;
    return broken;
}
