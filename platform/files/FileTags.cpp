/*
 * Converts tag lists to and from the comma-separated attribute text, and reads and writes that
 * text as the tag attribute. encode drops empty tags, escapes each tag and joins them with commas.
 * decode splits the text and unescapes each part. read and write wrap these two around the
 * attribute calls.
 */
#include "FileTags.h"

#include "ExtendedAttributes.h"

#include <cerrno>

namespace platform {

namespace {

// The largest attribute value Linux stores.
constexpr qsizetype kMaxValueSize = 65536;

bool startsEscape(const QString &text, qsizetype at, QLatin1StringView code)
{
    // mid stops at the end of the text, so a "%" near the end compares a shorter string and never
    // matches.
    return text.mid(at, 2).compare(code, Qt::CaseInsensitive) == 0;
}

QString encodeTag(const QString &tag)
{
    QString out;
    out.reserve(tag.size());
    for (qsizetype i = 0; i < tag.size(); ++i) {
        const QChar c = tag.at(i);
        // Example: "a,b" becomes "a%2Cb"; "x%25" becomes "x%2525", which decodes back to "x%25";
        // "50%" is left unchanged.
        if (c == u',')
            out += QLatin1StringView("%2C");
        else if (c == u'%' && (startsEscape(tag, i + 1, QLatin1StringView("2C"))
                               || startsEscape(tag, i + 1, QLatin1StringView("25"))))
            out += QLatin1StringView("%25");
        else
            out += c;
    }
    return out;
}

QString decodeTag(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'%' && startsEscape(text, i + 1, QLatin1StringView("2C"))) {
            out += u',';
            // Skips the two code characters that follow the "%".
            i += 2;
        } else if (c == u'%' && startsEscape(text, i + 1, QLatin1StringView("25"))) {
            out += u'%';
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString FileTags::encode(const QStringList &tags)
{
    QStringList parts;
    for (const QString &tag : tags)
        if (!tag.isEmpty())
            parts.append(encodeTag(tag));
    return parts.join(u',');
}

QStringList FileTags::decode(const QString &text)
{
    QStringList tags;
    // Skipping empty parts means that ",,", a leading comma or a trailing comma yields no empty
    // tags, and empty text yields an empty list.
    for (const QString &part : text.split(u',', Qt::SkipEmptyParts))
        tags.append(decodeTag(part));
    return tags;
}

std::optional<QStringList> FileTags::read(const QString &path, int *error)
{
    int e = 0;
    const auto value = ExtendedAttributes::get(path, kAttributeName, kMaxValueSize, &e);
    // The error is cleared first, so a caller sees 0 whenever tags come back.
    if (error)
        *error = 0;
    if (value)
        return decode(QString::fromUtf8(*value));
    // ENODATA means the attribute is absent: the file simply has no tags, which is not a failure.
    if (e == ENODATA)
        return QStringList();
    if (error)
        *error = e;
    return std::nullopt;
}

int FileTags::write(const QString &path, const QStringList &tags)
{
    const QString text = encode(tags);
    if (text.isEmpty()) {
        // An empty tag list is stored by removing the attribute; removing one that is already
        // missing counts as success.
        const int e = ExtendedAttributes::remove(path, kAttributeName);
        return e == ENODATA ? 0 : e;
    }
    return ExtendedAttributes::set(path, kAttributeName, text.toUtf8());
}

} // namespace platform
