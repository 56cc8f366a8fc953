#pragma once
// Encoded words of header fields ("=?charset?B?...?=" and "=?charset?Q?...?="), decoded the
// way mail clients read them: every word in its own character set, padded or unpadded base64
// alike, and adjacent encoded words (separated by nothing but white space) joined without that
// white space. Consecutive adjacent words of one character set are decoded together, so that a
// character split between two words (as some mailers write them) comes out whole.

#include <QByteArray>
#include <QString>

namespace platform {

// The header text with every encoded word decoded; text between encoded words stays as it is
// (raw 8-bit text is read as UTF-8 when it is, else through the mail fallbacks). The input is
// one unfolded header value.
QString decodeEncodedWords(const QByteArray &raw);

// The header text with every run of adjacent encoded words replaced by one encoded word
// "=?UTF-8?B?...?=" holding the run's decoded text; everything else is left byte for byte.
// The result keeps the structure of the field (an encoded word stays one atom of an address
// or one parameter value), so a structured-field parser can read it and decode the single
// word it holds. Text without encoded words comes back unchanged.
QByteArray joinEncodedWords(const QByteArray &raw);

} // namespace platform
