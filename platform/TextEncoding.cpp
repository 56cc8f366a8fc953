/*
 * Converts between text and bytes in named encodings, but here nearly every path reports failure.
 * The lookups give CFEncoding::Invalid or an empty name, and decoding, encoding, UTF-8 checks and
 * file reads and writes all fail. Only two functions produce something: encodingFromCFEncoding
 * maps a number, and decodeMailText reads bytes as Latin-1.
 */
#include "TextEncoding.h"

namespace platform {

// Invalid passes through unchanged; any other value gets its high bit set, so 5 becomes
// 0x80000005.
StringEncoding encodingFromCFEncoding(quint32 cf) { return cf == CFEncoding::Invalid ? cf : (cf | 0x80000000u); }
quint32 cfEncodingFromEncoding(StringEncoding) { return CFEncoding::Invalid; }
quint32 cfEncodingFromIANACharsetName(const QString &) { return CFEncoding::Invalid; }
QString ianaCharsetNameOfEncoding(StringEncoding) { return QString(); }
bool isSupportedEncoding(StringEncoding) { return false; }
std::optional<QString> decodeText(const QByteArray &, StringEncoding) { return std::nullopt; }
std::optional<QByteArray> encodeText(const QString &, StringEncoding) { return std::nullopt; }
std::optional<QString> decodeTextWithCharset(const QByteArray &, const QByteArray &) { return std::nullopt; }
std::optional<QByteArray> encodeTextWithCharset(const QString &, const QByteArray &) { return std::nullopt; }
// The charset argument is ignored. Latin-1 maps each byte to one character, so this never fails
// and keeps the length, e.g. 3 bytes give 3 characters.
QString decodeMailText(const QByteArray &bytes, const QByteArray &) { return QString::fromLatin1(bytes); }
bool isValidUTF8(const QByteArray &) { return false; }
std::optional<QString> readTextFile(const QString &, StringEncoding) { return std::nullopt; }
std::optional<QString> readTextFileDetectingEncoding(const QString &, StringEncoding *) { return std::nullopt; }
bool writeTextFile(const QString &, const QString &, StringEncoding, bool) { return false; }

} // namespace platform
