#pragma once
// Strict conversion of bytes in a named encoding to text: a byte sequence that the encoding
// does not define fails the whole conversion instead of becoming a replacement character.

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

// The text of bytes in the encoding named icuName (an ICU converter name or alias, e.g.
// "UTF-8", "windows-1250", "US-ASCII"); none when a byte sequence is invalid or unmapped,
// or when the encoding is unknown. Empty bytes give an empty text. A UTF-8 byte order mark at
// the start is dropped, as decodeText (TextEncoding.h) drops it.
std::optional<QString> decodeStrict(const QByteArray &bytes, const char *icuName);

} // namespace platform
