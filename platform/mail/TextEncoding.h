#pragma once
// Text encodings: bytes in a named or numbered encoding to text and back (on ICU), the IANA
// character-set name lookup, and reading a text file whose encoding is detected.
//
// Encodings are StringEncoding values, numbered as the mail store's own platform numbers its
// string encodings, so that values read from or compared with that world keep their meaning.

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

// Core Foundation encoding numbers used by name in our code.
namespace CFEncoding {
inline constexpr quint32 MacRoman = 0x0000;
inline constexpr quint32 MacHebrew = 0x0005;
inline constexpr quint32 ISOLatin3 = 0x0203;
inline constexpr quint32 ISOLatin4 = 0x0204;
inline constexpr quint32 ISOLatinCyrillic = 0x0205;
inline constexpr quint32 ISOLatinHebrew = 0x0208;
inline constexpr quint32 ISOLatin5 = 0x0209;
inline constexpr quint32 WindowsHebrew = 0x0505;
inline constexpr quint32 ShiftJIS = 0x0A01;
inline constexpr quint32 KOI8_R = 0x0A02;
inline constexpr quint32 Invalid = 0xFFFFFFFFu; // "no such encoding" of the lookups
} // namespace CFEncoding

namespace detail {
// The encodings that have a small constant of their own, with their Core Foundation numbers.
struct SmallEncoding
{
    quint32 value;
    quint32 cf;
};
inline constexpr SmallEncoding kSmallEncodings[] = {
    {1, 0x0600},      // ASCII
    {2, 0x0B01},      // NEXTSTEP
    {3, 0x0920},      // Japanese EUC
    {4, 0x08000100},  // UTF-8
    {5, 0x0201},      // ISO Latin 1
    {6, 0x0021},      // Symbol
    {7, 0x0BFF},      // non-lossy ASCII
    {8, 0x0420},      // Shift JIS (code page 932)
    {9, 0x0202},      // ISO Latin 2
    {10, 0x0100},     // Unicode (UTF-16)
    {11, 0x0502},     // Windows Cyrillic
    {12, 0x0500},     // Windows Latin 1
    {13, 0x0503},     // Windows Greek
    {14, 0x0504},     // Windows Turkish
    {15, 0x0501},     // Windows Latin 2
    {21, 0x0820},     // ISO-2022-JP
    {30, 0x0000},     // Mac OS Roman
};
} // namespace detail

// One text encoding. Its value is the platform's integer for it: one of the small constants of
// Encoding below (ASCII = 1, UTF-8 = 4, ...), or, for every other encoding, its Core Foundation
// number with bit 31 set (KOI8-R, Core Foundation 0x0A02, is 0x80000A02). A default-made
// encoding is the invalid one. Never converted to an integer on its own: ask for value() or
// cfEncoding().
class StringEncoding
{
public:
    constexpr StringEncoding() = default;

    // The encoding whose platform integer is value, as stored or compared elsewhere; an integer
    // that names no encoding gives one that is not valid.
    static constexpr StringEncoding fromValue(quint32 value) { return StringEncoding(value); }

    // The encoding of a Core Foundation encoding number: the small constant when the encoding
    // has one (0x0600 ASCII gives 1, 0x08000100 UTF-8 gives 4, 0x0500 gives 12, ...), otherwise
    // the number with bit 31 set (0x0A01 gives 0x80000A01). CFEncoding::Invalid gives the
    // invalid encoding.
    static constexpr StringEncoding fromCFEncoding(quint32 cf)
    {
        if (cf == CFEncoding::Invalid)
            return StringEncoding();
        for (const detail::SmallEncoding &s : detail::kSmallEncodings)
            if (s.cf == cf)
                return StringEncoding(s.value);
        return StringEncoding(cf | kConvertedBit);
    }

    // The platform's integer for the encoding (0xFFFFFFFF for the invalid one).
    constexpr quint32 value() const { return m_value; }

    // The Core Foundation number of the encoding; CFEncoding::Invalid when it is not valid.
    constexpr quint32 cfEncoding() const
    {
        if (m_value == kInvalidValue)
            return CFEncoding::Invalid;
        for (const detail::SmallEncoding &s : detail::kSmallEncodings)
            if (s.value == m_value)
                return s.cf;
        if (m_value & kConvertedBit)
            return m_value & ~kConvertedBit;
        return CFEncoding::Invalid;
    }

    // Whether the value names an encoding at all: a small constant or a converted Core
    // Foundation number. (Whether it can be converted here is isSupportedEncoding's question.)
    constexpr bool isValid() const { return cfEncoding() != CFEncoding::Invalid; }

    friend constexpr bool operator==(StringEncoding, StringEncoding) = default;

private:
    static constexpr quint32 kConvertedBit = 0x80000000u;
    static constexpr quint32 kInvalidValue = 0xFFFFFFFFu;

    explicit constexpr StringEncoding(quint32 value) : m_value(value) {}

    quint32 m_value = kInvalidValue;
};

// The encodings that have a constant of their own.
namespace Encoding {
inline constexpr StringEncoding ASCII = StringEncoding::fromValue(1);
inline constexpr StringEncoding NEXTSTEP = StringEncoding::fromValue(2);
inline constexpr StringEncoding JapaneseEUC = StringEncoding::fromValue(3);
inline constexpr StringEncoding UTF8 = StringEncoding::fromValue(4);
inline constexpr StringEncoding ISOLatin1 = StringEncoding::fromValue(5);
inline constexpr StringEncoding Symbol = StringEncoding::fromValue(6);
inline constexpr StringEncoding NonLossyASCII = StringEncoding::fromValue(7);
inline constexpr StringEncoding ShiftJIS = StringEncoding::fromValue(8); // the code page 932 flavour
inline constexpr StringEncoding ISOLatin2 = StringEncoding::fromValue(9);
inline constexpr StringEncoding Unicode = StringEncoding::fromValue(10); // UTF-16, byte order mark honoured
inline constexpr StringEncoding WindowsCP1251 = StringEncoding::fromValue(11);
inline constexpr StringEncoding WindowsCP1252 = StringEncoding::fromValue(12);
inline constexpr StringEncoding WindowsCP1253 = StringEncoding::fromValue(13);
inline constexpr StringEncoding WindowsCP1254 = StringEncoding::fromValue(14);
inline constexpr StringEncoding WindowsCP1250 = StringEncoding::fromValue(15);
inline constexpr StringEncoding ISO2022JP = StringEncoding::fromValue(21);
inline constexpr StringEncoding MacOSRoman = StringEncoding::fromValue(30);
inline constexpr StringEncoding UTF16BigEndian = StringEncoding::fromValue(0x90000100u);
inline constexpr StringEncoding UTF16LittleEndian = StringEncoding::fromValue(0x94000100u);
inline constexpr StringEncoding UTF32 = StringEncoding::fromValue(0x8c000100u);
inline constexpr StringEncoding UTF32BigEndian = StringEncoding::fromValue(0x98000100u);
inline constexpr StringEncoding UTF32LittleEndian = StringEncoding::fromValue(0x9c000100u);
} // namespace Encoding

static_assert(Encoding::UTF8.cfEncoding() == 0x08000100u);
static_assert(StringEncoding::fromCFEncoding(CFEncoding::KOI8_R).value() == 0x80000A02u);
static_assert(StringEncoding::fromCFEncoding(0x0500) == Encoding::WindowsCP1252);
static_assert(!StringEncoding().isValid() && !StringEncoding::fromValue(999).isValid());

// The Core Foundation encoding number of an IANA character-set name or one of its aliases,
// compared without regard to case ("ISO-8859-15", "latin1", "cp1253", "big5", ...).
// Names that no encoding answers to, and empty names, give CFEncoding::Invalid.
quint32 cfEncodingFromIANACharsetName(const QString &name);

// The preferred IANA (MIME) name of an encoding ("utf-8", "iso-8859-1", "shift_jis", ...);
// empty for an identifier we do not know.
QString ianaCharsetNameOfEncoding(StringEncoding encoding);

// Whether the encoding can be converted here at all (an ICU converter exists for it).
bool isSupportedEncoding(StringEncoding encoding);

// Strict conversion of bytes in an encoding to text: none when the bytes are not valid in the
// encoding (an invalid UTF-8 sequence, a byte the code page leaves undefined) or the encoding
// is unknown. A byte order mark is only taken away for the UTF-16/32 encodings that honour it.
// Empty bytes give an empty text.
std::optional<QString> decodeText(const QByteArray &bytes, StringEncoding encoding);

// Strict conversion of text to bytes in an encoding: none when a character of the text has no
// representation in it or the encoding is unknown. UTF-16 (Unicode) output starts with a byte
// order mark; no other output does.
std::optional<QByteArray> encodeText(const QString &text, StringEncoding encoding);

// The same two conversions with a character-set name as found in mail and HTML (any alias the
// ICU converters know: "ks_c_5601-1987", "x-mac-roman", "unicode-1-1-utf-7", ...).
std::optional<QString> decodeTextWithCharset(const QByteArray &bytes, const QByteArray &charset);
std::optional<QByteArray> encodeTextWithCharset(const QString &text, const QByteArray &charset);

// Lenient decoding for mail text: the declared character set first (read as its common
// superset: iso-8859-1 and us-ascii as windows-1252, gb2312 as gb18030, euc-kr as windows-949),
// except that text declared as us-ascii/utf-8 or not declared at all is only taken as UTF-8
// when it is valid UTF-8; then the fallbacks UTF-8 and windows-1252; last ISO Latin 1, which
// takes any byte. Never fails.
QString decodeMailText(const QByteArray &bytes, const QByteArray &declaredCharset);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool isValidUTF8(const QByteArray &bytes);

// Reads a whole file in the given encoding; none when the file cannot be read or its bytes
// are not valid in the encoding.
std::optional<QString> readTextFile(const QString &path, StringEncoding encoding);

// Reads a whole text file and tells which encoding was used. Order of the attempts:
// a byte order mark (UTF-8, UTF-16 or UTF-32); for a file of plain ASCII, the character set
// that it declares as an HTML or XML document within its first 1024 bytes; valid UTF-8 (so
// other plain ASCII reads as UTF-8); that declaration again for other files; and last the
// encoding that uchardet detects. Each only when it decodes the bytes. Declared labels are
// read the way browsers read them: iso-8859-1 and us-ascii as Windows Latin 1 (12), a UTF-16
// label as UTF-8.
// None when the file cannot be read or no attempt decodes it; *usedEncoding is set only
// on success.
std::optional<QString> readTextFileDetectingEncoding(const QString &path,
                                                     StringEncoding *usedEncoding = nullptr);

// Writes text to a file in an encoding; false when the text cannot be encoded in it (nothing
// is written then) or the file cannot be written. Atomically: as replaceFileContents does it
// (a file or link at the path is replaced whole, its permissions kept).
bool writeTextFile(const QString &path, const QString &text, StringEncoding encoding,
                   bool atomically = true);

} // namespace platform
