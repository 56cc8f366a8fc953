#pragma once
// Paths of the file system as text, whatever bytes their names hold.
//
// Linux names are bytes; most are UTF-8, but a name copied from elsewhere may not be. Such a
// path still gets a text that leads back to the very file: each byte that is not part of UTF-8
// becomes a character of its own, U+10FF00 plus the byte (U+10FF80..U+10FFFF, of a private use
// plane no name is written in; a name that does hold one of them has its bytes written so too).
// Every other character is the UTF-8 it stands for.

#include <QByteArray>
#include <QString>

namespace platform {

// The text of a path's bytes, and the bytes of such a text.
QString filePathFromBytes(const QByteArray &bytes);
QByteArray filePathBytes(const QString &path);

// The last component of a path, to be shown: bytes that are not UTF-8 show as U+FFFD.
QString fileDisplayName(const QString &path);

// The file URL of a path (its bytes percent-encoded), for handing a file to other programs.
QByteArray fileUrl(const QString &path);

} // namespace platform
