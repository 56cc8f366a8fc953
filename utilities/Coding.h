#pragma once
// Base64 and quoted-printable coding of byte buffers, as both programs carry them, and the
// length of UTF-8 sequences. The job argument of the renderer travels base64-encoded (a
// property list, PropertyList.h).

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// The bytes of a base64 text (standard alphabet; white space and "=" are skipped wherever they
// stand, padding is optional). None for a text with a non-ASCII character, a character outside
// the alphabet or a single dangling character. An empty text gives empty bytes.
// A missing text is a caller error: throws std::invalid_argument("error in base 64 - no string").
std::optional<QByteArray> dataWithBase64EncodedString(const std::optional<QString> &text);

// The base64 text of data: standard alphabet, "=" padding, no line breaks. Empty data gives an
// empty (non-null) text; a null text only when memory runs out.
QString base64EncodedString(const QByteArray &data);

// The quoted-printable decoding of data, "_" read as a space; none when an escape is cut off by
// the end of the input.
std::optional<QByteArray> dataByDecodingQuotedPrintable(const QByteArray &data);

// Decodes len quoted-printable bytes of src into dst, which holds cap bytes. Returns the number
// of bytes written, or -1 when input is left over (an escape cut off at the end, or no room).
// Never reads past src + len nor writes past dst + cap.
int32_t decodeQuotedPrintable(const uint8_t *src, uint32_t len, uint8_t *dst, uint32_t cap,
                              bool underscoreAsSpace);

// The number of bytes of the UTF-8 sequence that begins with this byte: 1 for ASCII and for a
// byte that begins none (a continuation byte, or one UTF-8 never uses), so that a walk over
// damaged text always moves on.
int utf8SequenceLength(unsigned char lead);

// Drops the bytes of a UTF-8 character cut off at the end of bytes (a head read of a longer
// text), so that what is left ends with a whole character.
void dropCutUtf8Character(QByteArray &bytes);
