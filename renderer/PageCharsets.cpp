// Character sets of a message's HTML file: the encoding of a character-set name, whether the
// HTML declares its character set, and the rewrite of its declarations to UTF-8.
#include "PageCharsets.h"

#include "HtmlCharset.h"
#include "TextEncoding.h"

namespace {

using platform::StringEncoding;

// One entry of the lookup table: a lower-case character-set name and the encoding it selects.
struct CharsetRow
{
    const char *name;
    StringEncoding encoding;
};

// Matched in this order against the lower-cased name.
constexpr StringEncoding fromCF(quint32 cf) { return StringEncoding::fromCFEncoding(cf); }
// The names are distinct, so the first exact match is the only one. Aliases such as "utf8" or
// "latin1" are not listed and fall through to the IANA lookup.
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

StringEncoding PageCharsets::stringEncodingFromInternetCharset(const QString &charset)
{
    // An empty name, as PageBuilder passes when there is no message, gives UTF-8 without
    // consulting the table.
    if (charset.isEmpty())
        return platform::Encoding::UTF8;
    // Lower-casing lets "UTF-8" or "Shift_JIS" match their rows.
    const QString lower = charset.toLower();
    for (const CharsetRow &row : kCharsetRows)
        if (lower == QLatin1String(row.name))
            return row.encoding;
    const quint32 cf = platform::cfEncodingFromIANACharsetName(lower);
    // A name the lookup cannot resolve falls back to Windows Latin 1 rather than failing.
    if (cf == platform::CFEncoding::Invalid)
        return platform::Encoding::WindowsCP1252;
    return StringEncoding::fromCFEncoding(cf);
}

bool PageCharsets::stringHasCharacterSetEncoded(const QString &html)
{
    // Lowering the whole text means "CHARSET=" and "</HEAD>" are found too.
    const QString lower = html.toLower();
    const qsizetype headEnd = lower.indexOf(QLatin1String("</head>"));
    // Without a closing head tag the answer is false, even when a declaration is present.
    if (headEnd < 0)
        return false;
    // Only the first occurrence counts. With "</head>" at 300 and the first "charset=" at 500 in
    // the body, this test fails and "encoding=" decides.
    const qsizetype charset = lower.indexOf(QLatin1String("charset="));
    if (charset >= 0 && charset < headEnd)
        return true;
    // This catches the encoding attribute of an XML declaration, which has no "charset=".
    const qsizetype encoding = lower.indexOf(QLatin1String("encoding="));
    return encoding >= 0 && encoding < headEnd;
}

void PageCharsets::setHTMLCharacterSetToUTF8(QString &html)
{
    if (!stringHasCharacterSetEncoded(html))
        return;
    platform::HtmlCharset::rewriteDeclarations(html, QStringLiteral("utf-8"));
}
