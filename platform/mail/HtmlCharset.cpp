// The character-set declarations of an HTML page, found by a small scanner over the head's text
// (not a parser: the head is all it needs to read).
#include "HtmlCharset.h"

#include <QRegularExpression>

#include <algorithm>

namespace platform::HtmlCharset {

namespace {

// A page without a closing head tag is searched this far.
constexpr qsizetype kHeadLimitWithoutClosingTag = 8192;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// The span [start, end) without the blanks at either end.
void trimSpan(const QString &text, qsizetype &start, qsizetype &end)
{
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
}

std::optional<Declaration> declarationAt(const QString &text, Declaration::Kind kind, qsizetype start,
                                         qsizetype end)
{
    trimSpan(text, start, end);
    if (start >= end)
        return std::nullopt;
    return Declaration{kind, start, end - start, text.mid(start, end - start)};
}

qsizetype headEnd(const QString &html)
{
    const qsizetype end = html.indexOf(QLatin1String("</head"), 0, Qt::CaseInsensitive);
    return end >= 0 ? end : std::min(html.size(), kHeadLimitWithoutClosingTag);
}

// The encoding of an XML declaration at the very start of the page (blanks and a byte order
// mark may come first).
std::optional<Declaration> xmlDeclaration(const QString &html, qsizetype limit)
{
    static const QRegularExpression xml(
        QStringLiteral(R"re(^[\x{FEFF}\s]*<\?xml\s[^>]*?\bencoding\s*=\s*(?:"([^"]*)"|'([^']*)'))re"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = xml.match(QStringView(html).left(limit));
    if (!m.hasMatch())
        return std::nullopt;
    const int group = m.capturedStart(1) >= 0 ? 1 : 2;
    return declarationAt(html, Declaration::Kind::XmlDeclaration, m.capturedStart(group), m.capturedEnd(group));
}

struct Attribute
{
    QString name; // lower case
    qsizetype valueStart = -1;
    qsizetype valueEnd = -1;
};

// Reads the attributes of a tag whose name ends at `at`, up to the tag's end (before limit).
// Returns the position after the tag's ">", or limit when the tag does not end.
qsizetype readAttributes(const QString &html, qsizetype at, qsizetype limit, QList<Attribute> &attributes)
{
    qsizetype i = at;
    while (i < limit) {
        const QChar c = html.at(i);
        if (isBlank(c) || c == u'/') {
            ++i;
            continue;
        }
        if (c == u'>')
            return i + 1;
        Attribute a;
        const qsizetype nameStart = i;
        while (i < limit && !isBlank(html.at(i)) && html.at(i) != u'=' && html.at(i) != u'>' && html.at(i) != u'/')
            ++i;
        a.name = html.mid(nameStart, i - nameStart).toLower();
        while (i < limit && isBlank(html.at(i)))
            ++i;
        if (i < limit && html.at(i) == u'=') {
            ++i;
            while (i < limit && isBlank(html.at(i)))
                ++i;
            if (i < limit && (html.at(i) == u'"' || html.at(i) == u'\'')) {
                const qsizetype close = html.indexOf(html.at(i), i + 1);
                if (close < 0 || close >= limit)
                    return limit; // an attribute value that never ends: no declaration here
                a.valueStart = i + 1;
                a.valueEnd = close;
                i = close + 1;
            } else {
                a.valueStart = i;
                while (i < limit && !isBlank(html.at(i)) && html.at(i) != u'>')
                    ++i;
                a.valueEnd = i;
            }
        }
        attributes.append(a);
    }
    return limit;
}

const Attribute *attribute(const QList<Attribute> &attributes, QLatin1String name)
{
    // The first of a name counts, as in a browser.
    for (const Attribute &a : attributes)
        if (a.name == name)
            return &a;
    return nullptr;
}

// The charset parameter inside a Content-Type value [start, end), the way browsers extract it.
std::optional<Declaration> charsetInContent(const QString &html, qsizetype start, qsizetype end)
{
    static const QLatin1String charset("charset");
    qsizetype i = start;
    while (i < end) {
        const qsizetype found = QStringView(html).mid(i, end - i).indexOf(charset, 0, Qt::CaseInsensitive);
        if (found < 0)
            return std::nullopt;
        i += found + charset.size();
        qsizetype j = i;
        while (j < end && isBlank(html.at(j)))
            ++j;
        if (j >= end || html.at(j) != u'=')
            continue;
        ++j;
        while (j < end && isBlank(html.at(j)))
            ++j;
        if (j >= end)
            return std::nullopt;
        const QChar q = html.at(j);
        if (q == u'"' || q == u'\'') {
            const qsizetype close = QStringView(html).mid(j + 1, end - j - 1).indexOf(q);
            if (close < 0)
                return std::nullopt;
            return declarationAt(html, Declaration::Kind::MetaContentType, j + 1, j + 1 + close);
        }
        qsizetype k = j;
        while (k < end && !isBlank(html.at(k)) && html.at(k) != u';')
            ++k;
        return declarationAt(html, Declaration::Kind::MetaContentType, j, k);
    }
    return std::nullopt;
}

// The declaration a meta element makes, if any.
std::optional<Declaration> metaDeclaration(const QString &html, const QList<Attribute> &attributes)
{
    if (const Attribute *a = attribute(attributes, QLatin1String("charset")); a && a->valueStart >= 0)
        if (std::optional<Declaration> d =
                declarationAt(html, Declaration::Kind::MetaCharset, a->valueStart, a->valueEnd))
            return d;
    const Attribute *equiv = attribute(attributes, QLatin1String("http-equiv"));
    const Attribute *content = attribute(attributes, QLatin1String("content"));
    if (!equiv || !content || equiv->valueStart < 0 || content->valueStart < 0)
        return std::nullopt;
    if (QStringView(html).mid(equiv->valueStart, equiv->valueEnd - equiv->valueStart).trimmed().compare(
            QLatin1String("content-type"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return charsetInContent(html, content->valueStart, content->valueEnd);
}

} // namespace

QList<Declaration> declarations(const QString &html)
{
    QList<Declaration> found;
    const qsizetype limit = headEnd(html);
    if (std::optional<Declaration> xml = xmlDeclaration(html, limit))
        found.append(*xml);

    static const QLatin1String commentOpen("<!--");
    static const QLatin1String commentClose("-->");
    static const QLatin1String metaOpen("<meta");
    qsizetype i = 0;
    while (i < limit) {
        const qsizetype lt = html.indexOf(u'<', i);
        if (lt < 0 || lt >= limit)
            break;
        const QStringView rest = QStringView(html).mid(lt, limit - lt);
        if (rest.startsWith(commentOpen)) {
            const qsizetype close = html.indexOf(commentClose, lt + commentOpen.size());
            if (close < 0)
                break;
            i = close + commentClose.size();
            continue;
        }
        const qsizetype afterName = lt + metaOpen.size();
        if (rest.startsWith(metaOpen, Qt::CaseInsensitive) && afterName < limit &&
            (isBlank(html.at(afterName)) || html.at(afterName) == u'/')) {
            QList<Attribute> attributes;
            i = readAttributes(html, afterName, limit, attributes);
            if (std::optional<Declaration> d = metaDeclaration(html, attributes))
                found.append(*d);
            continue;
        }
        i = lt + 1;
    }
    return found;
}

std::optional<Declaration> declaration(const QString &html)
{
    const QList<Declaration> all = declarations(html);
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

int rewriteDeclarations(QString &html, const QString &name)
{
    const QList<Declaration> all = declarations(html);
    int rewritten = 0;
    // Back to front, so that the earlier positions stay valid.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->name.compare(name, Qt::CaseInsensitive) == 0)
            continue;
        html.replace(it->start, it->length, name);
        ++rewritten;
    }
    return rewritten;
}

} // namespace platform::HtmlCharset
