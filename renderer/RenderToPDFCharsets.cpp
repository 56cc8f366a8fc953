// Character sets of a message's HTML file: the encoding of a character-set name, whether the
// HTML declares its character set, and the rewrite of that declaration to UTF-8.
#include "RenderToPDF.h"

#include "MailMessage.h"
#include "TextEncoding.h"

namespace {

using platform::StringEncoding;

struct CharsetRow
{
    const char *name;
    StringEncoding encoding;
};

// Matched in this order against the lower-cased name.
constexpr StringEncoding fromCF(quint32 cf) { return StringEncoding::fromCFEncoding(cf); }
const CharsetRow kCharsetRows[] = {
    {"us-ascii", platform::Encoding::ASCII},
    {"utf-8", platform::Encoding::UTF8},
    {"utf-16", platform::Encoding::Unicode},
    {"windows-1252", platform::Encoding::WindowsCP1252},
    {"macintosh", platform::Encoding::MacOSRoman},
    {"iso-8859-2", platform::Encoding::ISOLatin2},
    {"iso-8859-1", platform::Encoding::ISOLatin1},
    {"windows-1251", platform::Encoding::WindowsCP1251},
    {"iso-2022-jp", platform::Encoding::ISO2022JP},
    {"euc-jp", platform::Encoding::JapaneseEUC},
    {"windows-1250", platform::Encoding::WindowsCP1250},
    {"iso-8859-3", fromCF(platform::CFEncoding::ISOLatin3)},
    {"iso-8859-8", fromCF(platform::CFEncoding::ISOLatinHebrew)},
    {"x-mac-hebrew", fromCF(platform::CFEncoding::MacHebrew)},
    {"windows-1255", fromCF(platform::CFEncoding::WindowsHebrew)},
    {"iso-8859-9", fromCF(platform::CFEncoding::ISOLatin5)},
    {"iso-8859-4", fromCF(platform::CFEncoding::ISOLatin4)},
    {"koi8-r", fromCF(platform::CFEncoding::KOI8_R)},
    {"iso-8859-5", fromCF(platform::CFEncoding::ISOLatinCyrillic)},
    {"shift_jis", fromCF(platform::CFEncoding::ShiftJIS)},
};

} // namespace

// Gets the encoding in three steps: an empty name gives UTF-8; otherwise the lower-cased name is
// looked up in kCharsetRows, so "UTF-8" matches "utf-8"; a name not in the table goes to the
// platform's IANA lookup. A name that lookup does not know either gives Windows-1252.
StringEncoding RenderToPDF::stringEncodingFromInternetCharset(const QString &charset)
{
    if (charset.isEmpty())
        return platform::Encoding::UTF8;
    const QString lower = charset.toLower();
    for (const CharsetRow &row : kCharsetRows)
        if (lower == QLatin1String(row.name))
            return row.encoding;
    const quint32 cf = platform::cfEncodingFromIANACharsetName(lower);
    if (cf == platform::CFEncoding::Invalid)
        return platform::Encoding::WindowsCP1252;
    return StringEncoding::fromCFEncoding(cf);
}

// Only the head counts. Without a "</head>" the answer is false. Only the first "charset=" and the
// first "encoding=" are checked, case-insensitively, and each must start before the closing head
// tag.
bool RenderToPDF::stringHasCharacterSetEncoded(const QString &html) const
{
    const QString lower = html.toLower();
    const qsizetype headEnd = lower.indexOf(QLatin1String("</head>"));
    if (headEnd < 0)
        return false;
    const qsizetype charset = lower.indexOf(QLatin1String("charset="));
    if (charset >= 0 && charset < headEnd)
        return true;
    const qsizetype encoding = lower.indexOf(QLatin1String("encoding="));
    return encoding >= 0 && encoding < headEnd;
}

void RenderToPDF::setHTMLCharacterSetToUTF8(QString &html) const
{
    if (!stringHasCharacterSetEncoded(html))
        return;
    static const QString utf8 = QStringLiteral("utf-8");

    // The first case-insensitive occurrence of the message's own character-set name anywhere in
    // the page is replaced, not only one inside the declaration, and then the method stops.
    const QString name = email ? email->charsetName() : QString();
    if (!name.isEmpty()) {
        const qsizetype at = html.indexOf(name, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            html.replace(at, name.size(), utf8);
            return;
        }
    }

    qsizetype d = html.indexOf(QLatin1String("charset="), 0, Qt::CaseInsensitive);
    qsizetype l = 8;
    if (d < 0) {
        d = html.indexOf(QLatin1String("encoding="), 0, Qt::CaseInsensitive);
        l = 9;
    }
    if (d < 0)
        return;
    // Requires at least 40 characters from the start of the declaration, which keeps the reads of
    // the opening-quote scan below inside the text.
    if (html.size() < d + 40)
        return;

    const QChar quote(u'"');
    qsizetype start = d + l;
    // The opening quote is looked for from the character before the value to two after its start.
    // In charset="iso-8859-1" the quote sits at d+l, so start becomes d+l+1. Without a quote, the
    // value starts right after the '='.
    for (qsizetype i = d + l - 1; i <= d + l + 2; ++i) {
        if (html.at(i) == quote) {
            start = i + 1;
            break;
        }
    }
    qsizetype end = -1;
    // The closing quote is looked for among characters d+l+3 to d+l+20. In charset=iso-8859-1"> no
    // opening quote is found, so start is d+l, and the quote after "1" at d+l+10 ends the value:
    // 10 characters become "utf-8". Without a closing quote nothing changes.
    for (qsizetype i = d + l + 3; i <= d + l + 20 && i < html.size(); ++i) {
        if (html.at(i) == quote) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return;
    html.replace(start, end - start, utf8);
}
