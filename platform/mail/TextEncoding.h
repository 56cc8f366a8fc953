#pragma once
// Text encodings: bytes in a named or numbered encoding to text and back (on ICU), the IANA
// character-set name lookup, and reading a text file whose encoding is detected.
//
// Encodings are identified by the numbers the mail store's own platform uses for its string
// encodings, so that values read from or compared with that world keep their meaning:
// the small constants below (ASCII = 1, UTF-8 = 4, ...), and for every other encoding its
// Core Foundation number with bit 31 set (see encodingFromCFEncoding).

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

using StringEncoding = quint32;

// The encodings that have a constant of their own.
namespace Encoding {
inline constexpr StringEncoding ASCII = 1;
inline constexpr StringEncoding NEXTSTEP = 2;
inline constexpr StringEncoding JapaneseEUC = 3;
inline constexpr StringEncoding UTF8 = 4;
inline constexpr StringEncoding ISOLatin1 = 5;
inline constexpr StringEncoding Symbol = 6;
inline constexpr StringEncoding NonLossyASCII = 7;
inline constexpr StringEncoding ShiftJIS = 8;          // the code page 932 flavour
inline constexpr StringEncoding ISOLatin2 = 9;
inline constexpr StringEncoding Unicode = 10;          // UTF-16, byte order mark honoured
inline constexpr StringEncoding WindowsCP1251 = 11;
inline constexpr StringEncoding WindowsCP1252 = 12;
inline constexpr StringEncoding WindowsCP1253 = 13;
inline constexpr StringEncoding WindowsCP1254 = 14;
inline constexpr StringEncoding WindowsCP1250 = 15;
inline constexpr StringEncoding ISO2022JP = 21;
inline constexpr StringEncoding MacOSRoman = 30;
inline constexpr StringEncoding UTF16BigEndian = 0x90000100u;
inline constexpr StringEncoding UTF16LittleEndian = 0x94000100u;
inline constexpr StringEncoding UTF32 = 0x8c000100u;
inline constexpr StringEncoding UTF32BigEndian = 0x98000100u;
inline constexpr StringEncoding UTF32LittleEndian = 0x9c000100u;
} // namespace Encoding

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

// The encoding identifier of a Core Foundation encoding number: the small constant when the
// encoding has one (0x0600 ASCII gives 1, 0x08000100 UTF-8 gives 4, 0x0500 gives 12, ...),
// otherwise the number with bit 31 set (0x0A01 gives 0x80000A01). Invalid stays Invalid.
StringEncoding encodingFromCFEncoding(quint32 cfEncoding);

// The inverse of encodingFromCFEncoding; Invalid for identifiers that are neither.
quint32 cfEncodingFromEncoding(StringEncoding encoding);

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
