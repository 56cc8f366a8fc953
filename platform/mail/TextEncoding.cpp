// Text encodings on ICU, encoding detection on uchardet.
#include "TextEncoding.h"

#include "FileWriting.h"
#include "HtmlCharset.h"
#include "StrictDecode.h"

#include <QFile>
#include <QHash>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <uchardet.h>

#include <memory>
#include <vector>

namespace platform {

namespace {

// One known encoding: its Core Foundation number, its IANA names (the preferred one first,
// then aliases matched exactly) and the ICU converter that converts it ("" when none does).
struct KnownEncoding
{
    // Core Foundation encoding number; the key of byCF and what StringEncoding::cfEncoding() is
    // looked up by.
    quint32 cf;
    const char *names; // "|"-separated, lower case
    // ICU converter name passed to ucnv_open and ucnv_getAlias.
    const char *icu;
};

// Ordered: when two entries resolve to the same ICU converter, the first answers the lookup.
const KnownEncoding kKnownEncodings[] = {
    {0x08000100, "utf-8|utf8|unicode-1-1-utf-8", "UTF-8"},
    {0x0600, "us-ascii|ascii|ansi_x3.4-1968|iso646-us|us|cp367|ibm367|csascii", "US-ASCII"},
    {0x0201, "iso-8859-1|iso_8859-1|latin1|l1|iso8859-1|cp819|ibm819|csisolatin1", "ISO-8859-1"},
    {0x0202, "iso-8859-2|iso_8859-2|latin2|l2|iso8859-2|csisolatin2", "ISO-8859-2"},
    {0x0203, "iso-8859-3|iso_8859-3|latin3|l3|iso8859-3|csisolatin3", "ISO-8859-3"},
    {0x0204, "iso-8859-4|iso_8859-4|latin4|l4|iso8859-4|csisolatin4", "ISO-8859-4"},
    {0x0205, "iso-8859-5|iso_8859-5|cyrillic|iso8859-5|csisolatincyrillic", "ISO-8859-5"},
    {0x0206, "iso-8859-6|iso_8859-6|arabic|iso8859-6|csisolatinarabic", "ISO-8859-6"},
    {0x0207, "iso-8859-7|iso_8859-7|greek|greek8|iso8859-7|csisolatingreek", "ISO-8859-7"},
    {0x0208, "iso-8859-8|iso_8859-8|hebrew|iso8859-8|iso-8859-8-i|iso-8859-8-e|csisolatinhebrew",
     "ISO-8859-8"},
    {0x0209, "iso-8859-9|iso_8859-9|latin5|l5|iso8859-9|csisolatin5", "ISO-8859-9"},
    {0x020A, "iso-8859-10|iso_8859-10|latin6|l6|iso8859-10|csisolatin6", "ISO-8859-10"},
    {0x020B, "iso-8859-11|iso_8859-11|tis-620|iso8859-11", "iso-8859_11-2001"},
    {0x020D, "iso-8859-13|iso_8859-13|iso8859-13", "ISO-8859-13"},
    {0x020E, "iso-8859-14|iso_8859-14|latin8|l8|iso8859-14", "ISO-8859-14"},
    {0x020F, "iso-8859-15|iso_8859-15|latin-9|latin9|iso8859-15", "ISO-8859-15"},
    {0x0210, "iso-8859-16|iso_8859-16|latin10|l10|iso8859-16", "ISO-8859-16"},
    {0x0500, "windows-1252|cp1252|x-cp1252", "windows-1252"},
    {0x0501, "windows-1250|cp1250|x-cp1250", "windows-1250"},
    {0x0502, "windows-1251|cp1251|x-cp1251", "windows-1251"},
    {0x0503, "windows-1253|cp1253", "windows-1253"},
    {0x0504, "windows-1254|cp1254", "windows-1254"},
    {0x0505, "windows-1255|cp1255", "windows-1255"},
    {0x0506, "windows-1256|cp1256", "windows-1256"},
    {0x0507, "windows-1257|cp1257", "windows-1257"},
    {0x0508, "windows-1258|cp1258", "windows-1258"},
    {0x0000, "macintosh|x-mac-roman|mac|csmacintosh|macroman", "macintosh"},
    {0x0005, "x-mac-hebrew|mac-hebrew", "x-mac-hebrew"},
    {0x0006, "x-mac-greek|mac-greek", "x-mac-greek"},
    {0x0007, "x-mac-cyrillic|mac-cyrillic|maccyrillic", "x-mac-cyrillic"},
    {0x001D, "x-mac-centraleurroman|x-mac-ce|mac-centraleurope|maccentraleurope",
     "x-mac-centraleurroman"},
    {0x0023, "x-mac-turkish|mac-turkish", "x-mac-turkish"},
    {0x0100, "utf-16|unicode|iso-10646-ucs-2|ucs-2|csunicode", "UTF-16"},
    {0x10000100, "utf-16be", "UTF-16BE"},
    {0x14000100, "utf-16le", "UTF-16LE"},
    {0x0c000100, "utf-32|iso-10646-ucs-4|ucs-4", "UTF-32"},
    {0x18000100, "utf-32be", "UTF-32BE"},
    {0x1c000100, "utf-32le", "UTF-32LE"},
    {0x04000100, "utf-7|unicode-1-1-utf-7|csunicode11utf7", "UTF-7"},
    {0x0A01, "shift_jis|shift-jis|sjis|x-sjis|ms_kanji|csshiftjis", "Shift_JIS"},
    {0x0420, "cp932|windows-31j|ms932|x-ms-cp932|ibm-943", "windows-31j"},
    {0x0920, "euc-jp|x-euc-jp|cseucpkdfmtjapanese|eucjp", "EUC-JP"},
    {0x0820, "iso-2022-jp|csiso2022jp|jis", "ISO-2022-JP"},
    {0x0821, "iso-2022-jp-2|csiso2022jp2", "ISO-2022-JP-2"},
    {0x0822, "iso-2022-jp-1", "ISO-2022-JP-1"},
    {0x0830, "iso-2022-cn", "ISO-2022-CN"},
    {0x0831, "iso-2022-cn-ext", "ISO-2022-CN-EXT"},
    {0x0840, "iso-2022-kr|csiso2022kr", "ISO-2022-KR"},
    {0x0930, "gb2312|euc-cn|x-euc-cn|csgb2312|chinese|gb_2312-80|cn-gb|x-gb2312", "GB2312"},
    {0x0631, "gbk|x-gbk|cp936|ms936|windows-936", "GBK"},
    {0x0632, "gb18030", "GB18030"},
    {0x0A05, "hz-gb-2312|hz", "HZ-GB-2312"},
    {0x0931, "euc-tw|x-euc-tw|cns11643", "EUC-TW"},
    {0x0A03, "big5|csbig5|x-x-big5|cn-big5|cp950|windows-950", "Big5"},
    {0x0A06, "big5-hkscs|big5hkscs", "Big5-HKSCS"},
    {0x0940, "euc-kr|x-euc-kr|cseuckr|korean", "EUC-KR"},
    {0x0422, "cp949|windows-949|ks_c_5601-1987|ks_c_5601|ks_c_5601-1989|ksc5601|ksc_5601|uhc|"
             "x-windows-949|csksc56011987",
     "windows-949"},
    {0x0A02, "koi8-r|cskoi8r|koi8", "KOI8-R"},
    {0x0A08, "koi8-u", "KOI8-U"},
    {0x041D, "cp874|windows-874|x-windows-874|ibm874", "windows-874"},
    {0x0400, "ibm437|cp437|437|cspc8codepage437", "ibm-437"},
    {0x0405, "ibm737|cp737", "ibm-737"},
    {0x0406, "ibm775|cp775", "ibm-775"},
    {0x0410, "ibm850|cp850|850|cspc850multilingual", "ibm-850"},
    {0x0412, "ibm852|cp852|852", "ibm-852"},
    {0x0413, "ibm855|cp855|855", "ibm-855"},
    {0x0414, "ibm857|cp857|857", "ibm-857"},
    {0x0415, "ibm860|cp860|860", "ibm-860"},
    {0x0416, "ibm861|cp861|861", "ibm-861"},
    {0x0417, "ibm862|cp862|862", "ibm-862"},
    {0x0418, "ibm863|cp863|863", "ibm-863"},
    {0x0419, "ibm864|cp864|864", "ibm-864"},
    {0x041A, "ibm865|cp865|865", "ibm-865"},
    {0x041B, "ibm866|cp866|866|csibm866", "ibm-866"},
    {0x041C, "ibm869|cp869|869", "ibm-869"},
    {0x0C02, "ibm037|cp037|ebcdic-cp-us", "ibm-37"},
};

// Lookup indexes into kKnownEncodings, built once by tables().
struct Tables
{
    QHash<QByteArray, int> byName;          // exact lower-case name -> index
    QHash<QByteArray, int> byIcuCanonical;  // ICU canonical converter name -> index
    QHash<quint32, int> byCF;               // Core Foundation number -> index
};

const Tables &tables()
{
    // A function-local static, so the indexes are built on first use, and C++ runs that build once
    // even with concurrent callers.
    static const Tables t = [] {
        Tables r;
        const int n = int(std::size(kKnownEncodings));
        for (int i = 0; i < n; ++i) {
            const KnownEncoding &k = kKnownEncodings[i];
            r.byCF.insert(k.cf, i);
            for (const QByteArray &name : QByteArray(k.names).split('|'))
                if (!r.byName.contains(name))
                    r.byName.insert(name, i);
            UErrorCode err = U_ZERO_ERROR;
            // ucnv_getAlias with index 0 gives ICU's canonical name for the converter, so an alias
            // that ICU knows and the table lacks can still be mapped back to an entry; a converter
            // name ICU does not recognise leaves its entry out of this index.
            const char *canonical = ucnv_getAlias(k.icu, 0, &err);
            if (U_SUCCESS(err) && canonical && !r.byIcuCanonical.contains(canonical))
                r.byIcuCanonical.insert(canonical, i);
        }
        return r;
    }();
    return t;
}

const KnownEncoding *knownByCF(quint32 cf)
{
    const auto it = tables().byCF.constFind(cf);
    return it == tables().byCF.constEnd() ? nullptr : &kKnownEncodings[*it];
}

// The ICU converter name of an encoding identifier; nullptr when we have none.
const char *icuNameOfEncoding(StringEncoding encoding)
{
    const KnownEncoding *k = knownByCF(encoding.cfEncoding());
    return k ? k->icu : nullptr;
}

struct ConverterCloser
{
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(const char *name)
{
    // A null or empty name yields no converter, so a lookup that found nothing fails here.
    if (!name || !*name)
        return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &err));
    if (U_FAILURE(err))
        return nullptr;
    return c;
}

// Replaces every byte sequence the converter cannot map by U+FFFD (ICU's own substitute for
// single-byte code pages is the control character U+001A).
void replaceWithReplacementCharacter(const void *, UConverterToUnicodeArgs *args, const char *,
                                     int32_t, UConverterCallbackReason reason, UErrorCode *err)
{
    // Only unassigned, illegal and irregular sequences are replaced; the reset, close and clone
    // calls that ICU also makes to this callback pass through untouched.
    if (reason > UCNV_IRREGULAR)
        return;
    static const UChar replacement = 0xFFFD;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

std::optional<QString> icuDecode(const QByteArray &bytes, const char *converterName, bool strict)
{
    // Empty input gives an empty text before any converter is opened, so even an unknown name
    // succeeds on it.
    if (bytes.isEmpty())
        return QString();
    // One strict decoder for the whole program: a byte a Windows code page leaves undefined
    // fails here as everywhere else.
    if (strict)
        return decodeStrict(bytes, converterName);
    Converter c = openConverter(converterName);
    if (!c)
        return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(c.get(), replaceWithReplacementCharacter, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err))
        return std::nullopt;
    // Every input byte gives at most two UTF-16 units (UTF-7 and ISO-2022 even fewer).
    QString out(qsizetype(bytes.size()) * 2 + 16, Qt::Uninitialized);
    const int32_t n = ucnv_toUChars(c.get(), reinterpret_cast<UChar *>(out.data()),
                                    int32_t(out.size()), bytes.constData(), int32_t(bytes.size()),
                                    &err);
    // U_STRING_NOT_TERMINATED_WARNING only means the output filled the buffer with no room for a
    // terminating zero, which a QString does not need.
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    out.truncate(n);
    return out;
}

std::optional<QByteArray> icuEncode(const QString &text, const char *converterName)
{
    Converter c = openConverter(converterName);
    if (!c)
        return std::nullopt;
    // The converter is opened before the empty check, so an unknown name fails even for empty
    // text.
    if (text.isEmpty())
        return QByteArray();
    UErrorCode err = U_ZERO_ERROR;
    // The stop callback fails the whole encoding at the first character the charset cannot
    // represent, instead of substituting one.
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err))
        return std::nullopt;
    const auto *src = reinterpret_cast<const UChar *>(text.constData());
    // UCNV_GET_MAX_BYTES_FOR_STRING bounds the output by the text length and the converter's
    // widest character, so a single call is enough.
    int32_t capacity = UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(c.get()));
    QByteArray out(capacity, Qt::Uninitialized);
    const int32_t n =
        ucnv_fromUChars(c.get(), out.data(), capacity, src, int32_t(text.size()), &err);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    out.truncate(n);
    return out;
}

QByteArray normalisedCharsetName(const QByteArray &name)
{
    QByteArray n = name.trimmed().toLower();
    // Quotes are peeled while both ends match, with blanks trimmed each time. Example: "'UTF-8'"
    // lower-cases to "'utf-8'", then loses its double quotes to 'utf-8', then its single quotes to
    // utf-8.
    while (n.size() >= 2 && (n.startsWith('"') || n.startsWith('\'')) && n.back() == n.front())
        n = n.mid(1, n.size() - 2).trimmed();
    return n;
}

// The converter for a character-set name as mail and web pages use it: our own table first
// (which settles ambiguous aliases), then any alias ICU knows.
const char *icuNameOfCharset(const QByteArray &charset)
{
    const QByteArray n = normalisedCharsetName(charset);
    if (n.isEmpty())
        return nullptr;
    // The table is searched before ICU because it settles aliases that ICU could resolve
    // differently; a name found in neither gives nullptr.
    const auto it = tables().byName.constFind(n);
    if (it != tables().byName.constEnd())
        return kKnownEncodings[*it].icu;
    UErrorCode err = U_ZERO_ERROR;
    const char *canonical = ucnv_getAlias(n.constData(), 0, &err);
    return U_SUCCESS(err) ? canonical : nullptr;
}

// The character set that mail and web pages labelled with a name really use: the superset
// that browsers read for it.
QByteArray supersetOfCharset(const QByteArray &charset)
{
    const QByteArray n = normalisedCharsetName(charset);
    static const QHash<QByteArray, QByteArray> supersets = {
        {"iso-8859-1", "windows-1252"}, {"iso_8859-1", "windows-1252"},
        {"latin1", "windows-1252"},     {"l1", "windows-1252"},
        {"iso8859-1", "windows-1252"},  {"us-ascii", "windows-1252"},
        {"ascii", "windows-1252"},      {"iso-8859-9", "windows-1254"},
        {"iso-8859-11", "windows-874"}, {"tis-620", "windows-874"},
        {"gb2312", "gb18030"},          {"euc-cn", "gb18030"},
        {"gbk", "gb18030"},             {"x-gbk", "gb18030"},
        {"cp936", "gb18030"},           {"chinese", "gb18030"},
        {"euc-kr", "windows-949"},      {"ks_c_5601-1987", "windows-949"},
        {"shift_jis", "windows-31j"},   {"sjis", "windows-31j"},
        {"x-sjis", "windows-31j"},      {"big5", "windows-950"},
    };
    // A name without a superset comes back normalised but otherwise unchanged: utf-8 stays utf-8,
    // while latin1 becomes windows-1252.
    return supersets.value(n, n);
}

bool isUTF8Label(const QByteArray &n)
{
    // An empty label and the labels for unknown or 7-bit/8-bit content count as UTF-8, so
    // decodeMailText only checks UTF-8 validity for them before its windows-1252 fallback.
    return n.isEmpty() || n == "utf-8" || n == "utf8" || n == "us-ascii" || n == "ascii" ||
           n == "x-unknown" || n == "unknown-8bit" || n == "unknown" || n == "default" ||
           n == "x-user-defined" || n == "7bit" || n == "8bit";
}

} // namespace

quint32 cfEncodingFromIANACharsetName(const QString &name)
{
    // Only the characters of registered character-set names: ICU's own matching passes over
    // blanks, quotes and the like, which a registered name never holds.
    if (name.isEmpty())
        return CFEncoding::Invalid;
    // Checking the characters first keeps ICU's loose matching from turning a malformed label into
    // a real encoding.
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        QStringView(u"!#$%&'+-^_`{}~.:()").contains(c);
        if (!ok)
            return CFEncoding::Invalid;
    }
    // toLatin1 is exact here because every allowed character is ASCII.
    const QByteArray n = name.toLatin1().toLower();
    const Tables &t = tables();
    const auto exact = t.byName.constFind(n);
    if (exact != t.byName.constEnd())
        return kKnownEncodings[*exact].cf;
    // Any other alias of a converter we know.
    UErrorCode err = U_ZERO_ERROR;
    // Fallback: ICU resolves any alias it knows to its canonical converter name, which
    // byIcuCanonical maps back to a table entry; an encoding ICU knows and the table lacks still
    // gives Invalid.
    const char *canonical = ucnv_getAlias(n.constData(), 0, &err);
    if (U_FAILURE(err) || !canonical)
        return CFEncoding::Invalid;
    const auto viaIcu = t.byIcuCanonical.constFind(QByteArray(canonical));
    if (viaIcu != t.byIcuCanonical.constEnd())
        return kKnownEncodings[*viaIcu].cf;
    return CFEncoding::Invalid;
}

QString ianaCharsetNameOfEncoding(StringEncoding encoding)
{
    const KnownEncoding *k = knownByCF(encoding.cfEncoding());
    if (!k)
        return QString();
    // The first '|'-separated name is the preferred one, e.g. "utf-8" for the UTF-8 entry.
    const char *bar = strchr(k->names, '|');
    return QString::fromLatin1(k->names, bar ? bar - k->names : qsizetype(strlen(k->names)));
}

bool isSupportedEncoding(StringEncoding encoding)
{
    // True only when the table has the encoding and ICU can actually open its converter.
    return openConverter(icuNameOfEncoding(encoding)) != nullptr;
}

bool isValidUTF8(const QByteArray &bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Fast path over ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            quint64 w;
            memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        // lo and hi bound the second byte only; the later bytes need just the 10xxxxxx form. The
        // tight bounds reject overlong forms (0xE0, 0xF0), UTF-16 surrogates (0xED) and code
        // points past U+10FFFF (0xF4); 0xC0, 0xC1 and 0xF5 and above are never lead bytes.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else
            return false;
        // A sequence cut off by the end of the data is invalid.
        if (i + len > n)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (int k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

std::optional<QString> decodeText(const QByteArray &bytes, StringEncoding encoding)
{
    // UTF-8, ASCII and Latin 1 are handled without ICU: UTF-8 through the validator above, ASCII
    // by rejecting any byte of 0x80 or more, and Latin 1, which maps every byte and cannot fail.
    if (encoding == Encoding::UTF8) {
        if (!isValidUTF8(bytes))
            return std::nullopt;
        return QString::fromUtf8(bytes);
    }
    if (encoding == Encoding::ASCII) {
        for (char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::nullopt;
        return QString::fromLatin1(bytes);
    }
    if (encoding == Encoding::ISOLatin1)
        return QString::fromLatin1(bytes);
    // Any other encoding goes through the strict ICU decoder; one missing from the table fails,
    // except that empty bytes still give an empty text.
    return icuDecode(bytes, icuNameOfEncoding(encoding), true);
}

std::optional<QByteArray> encodeText(const QString &text, StringEncoding encoding)
{
    if (encoding == Encoding::UTF8) {
        // Lone surrogates have no UTF-8 form.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                return std::nullopt;
        }
        return text.toUtf8();
    }
    return icuEncode(text, icuNameOfEncoding(encoding));
}

std::optional<QString> decodeTextWithCharset(const QByteArray &bytes, const QByteArray &charset)
{
    const char *icu = icuNameOfCharset(charset);
    // A charset that resolves to UTF-8 uses the program's own validator rather than ICU.
    if (icu && (qstrcmp(icu, "UTF-8") == 0))
        return decodeText(bytes, Encoding::UTF8);
    return icuDecode(bytes, icu, true);
}

std::optional<QByteArray> encodeTextWithCharset(const QString &text, const QByteArray &charset)
{
    const char *icu = icuNameOfCharset(charset);
    if (icu && (qstrcmp(icu, "UTF-8") == 0))
        return encodeText(text, Encoding::UTF8);
    return icuEncode(text, icu);
}

QString decodeMailText(const QByteArray &bytes, const QByteArray &declaredCharset)
{
    if (bytes.isEmpty())
        return QString();
    // For a non-UTF-8 label the order is: strict superset, then the strict declared label, then
    // UTF-8 if valid, then the superset with U+FFFD replacements; UTF-8 labels try UTF-8 only.
    // Both paths end with strict windows-1252 and then Latin 1, so the function always returns
    // text. Example: an iso-8859-1 label on bytes valid in windows-1252 is decoded as
    // windows-1252.
    const QByteArray label = normalisedCharsetName(declaredCharset);
    const bool validUTF8 = isValidUTF8(bytes);
    if (isUTF8Label(label)) {
        if (validUTF8)
            return QString::fromUtf8(bytes);
    } else {
        const QByteArray superset = supersetOfCharset(label);
        if (std::optional<QString> s = decodeTextWithCharset(bytes, superset))
            return *s;
        // The declared label is retried only when it differs from its superset, which avoids a
        // second identical attempt.
        if (superset != label)
            if (std::optional<QString> s = decodeTextWithCharset(bytes, label))
                return *s;
        // A wrong label: UTF-8 is the usual truth; else the declared set, character by
        // character, with replacement characters where it fails.
        if (validUTF8)
            return QString::fromUtf8(bytes);
        if (const char *icu = icuNameOfCharset(superset))
            if (std::optional<QString> s = icuDecode(bytes, icu, false))
                return *s;
    }
    // Strict windows-1252 fails on the bytes it leaves undefined; Latin 1 then takes every byte,
    // so this function never fails.
    if (std::optional<QString> s = icuDecode(bytes, "windows-1252", true))
        return *s;
    return QString::fromLatin1(bytes);
}

std::optional<QString> readTextFile(const QString &path, StringEncoding encoding)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    // No detection is done: the bytes must be valid in the given encoding as a whole.
    return decodeText(bytes, encoding);
}

namespace {

// The character set an HTML or XML document declares near its start, the way browsers
// pre-scan for it: the XML declaration's encoding or a meta element's (HtmlCharset.h), within
// the first 1024 bytes.
QByteArray declaredDocumentCharset(const QByteArray &bytes)
{
    const std::optional<HtmlCharset::Declaration> d =
        HtmlCharset::declaration(QString::fromLatin1(bytes.left(1024)));
    // With no declaration the name is empty, which later steps take to mean undeclared.
    return d ? d->name.toLatin1() : QByteArray();
}

QByteArray uchardetGuess(const QByteArray &bytes)
{
    struct Closer
    {
        void operator()(uchardet *u) const { uchardet_delete(u); }
    };
    std::unique_ptr<uchardet, Closer> det(uchardet_new());
    if (!det)
        return QByteArray();
    // Only the first 256 KiB are fed to the detector, which bounds its work on large files.
    const qsizetype limit = qMin<qsizetype>(bytes.size(), 256 * 1024);
    if (uchardet_handle_data(det.get(), bytes.constData(), size_t(limit)) != 0)
        return QByteArray();
    uchardet_data_end(det.get());
    // uchardet_get_charset gives an empty string when it has no answer, which the caller treats as
    // no guess.
    return QByteArray(uchardet_get_charset(det.get()));
}

// The encoding a label stands for when a document is read: browsers read iso-8859-1 and
// us-ascii labels as windows-1252, and a UTF-16 label on an 8-bit document as UTF-8.
StringEncoding documentEncodingOfLabel(const QByteArray &label)
{
    const QByteArray n = normalisedCharsetName(label);
    // A document read byte by byte cannot really be UTF-16 or UTF-32, so such labels are read as
    // UTF-8. Example: iso-8859-1 normalises, maps to its superset windows-1252, and gives that
    // entry's encoding.
    if (n.startsWith("utf-16") || n.startsWith("utf-32") || n == "unicode")
        return Encoding::UTF8;
    const QByteArray superset = supersetOfCharset(n);
    quint32 cf = cfEncodingFromIANACharsetName(QString::fromLatin1(superset));
    // When the superset resolves to nothing, the label itself is tried.
    if (cf == CFEncoding::Invalid)
        cf = cfEncodingFromIANACharsetName(QString::fromLatin1(n));
    return StringEncoding::fromCFEncoding(cf);
}

} // namespace

std::optional<QString> readTextFileDetectingEncoding(const QString &path,
                                                     StringEncoding *usedEncoding)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;

    // Records the encoding actually used, when the caller asked for it, and wraps the text.
    auto done = [&](const QString &text, StringEncoding e) {
        if (usedEncoding)
            *usedEncoding = e;
        return std::optional<QString>(text);
    };

    // Byte order marks.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        if (std::optional<QString> s = decodeText(bytes.mid(3), Encoding::UTF8))
            return done(*s, Encoding::UTF8);
        return std::nullopt;
    }
    // The four-byte marks are tested first because one of them begins with a two-byte mark, which
    // would otherwise claim the file for Encoding::Unicode.
    if (bytes.startsWith(QByteArray("\xFF\xFE\x00\x00", 4)) ||
        bytes.startsWith(QByteArray("\x00\x00\xFE\xFF", 4))) {
        if (std::optional<QString> s = decodeText(bytes, Encoding::UTF32))
            return done(*s, Encoding::UTF32);
        return std::nullopt;
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        if (std::optional<QString> s = decodeText(bytes, Encoding::Unicode))
            return done(*s, Encoding::Unicode);
        return std::nullopt;
    }

    // A document in plain ASCII that declares its character set is taken at its word: the
    // 7-bit encodings (ISO-2022-JP) need it to be read at all, and text added to it later is
    // then written in the declared encoding, which is what the document will be read as.
    const QByteArray declared = declaredDocumentCharset(bytes);
    // ascii is true only when no byte has its high bit set; an empty file counts as ASCII.
    bool ascii = true;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii && !declared.isEmpty()) {
        const StringEncoding e = documentEncodingOfLabel(declared);
        if (e.isValid())
            if (std::optional<QString> s = decodeText(bytes, e))
                return done(*s, e);
    }

    // Valid UTF-8 wins over the declaration of a non-ASCII document, and over detection.
    if (isValidUTF8(bytes))
        return done(QString::fromUtf8(bytes), Encoding::UTF8);

    if (!declared.isEmpty()) {
        const StringEncoding e = documentEncodingOfLabel(declared);
        // UTF-8 is excluded here because the bytes were just found invalid as UTF-8.
        if (e.isValid() && e != Encoding::UTF8)
            if (std::optional<QString> s = decodeText(bytes, e))
                return done(*s, e);
    }

    const QByteArray guess = uchardetGuess(bytes);
    // The detector's guess is the last resort; if it is absent, unknown or fails to decode, the
    // file gives none.
    if (!guess.isEmpty()) {
        const StringEncoding e = documentEncodingOfLabel(guess);
        if (e.isValid() && e != Encoding::UTF8)
            if (std::optional<QString> s = decodeText(bytes, e))
                return done(*s, e);
    }
    return std::nullopt;
}

bool writeTextFile(const QString &path, const QString &text, StringEncoding encoding,
                   bool atomically)
{
    // Text the encoding cannot represent fails before the file is touched.
    const std::optional<QByteArray> bytes = encodeText(text, encoding);
    if (!bytes)
        return false;
    // An atomic write goes through replaceFileContents; otherwise the file is truncated in place,
    // and a short write returns false.
    if (atomically)
        return replaceFileContents(path, *bytes);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(*bytes) == bytes->size();
}

} // namespace platform
