/*
 * Finds message files below a folder by extension and turns byte paths into text. count and walk
 * both expand "~" in the folder and hand it to platform::walkFolder. They filter each entry
 * through hasMessageExtension and check goOn before every entry.
 */
#include "MessageWalk.h"

#include "FolderWalker.h"
#include "PathText.h"

#include <QFile>

#include <cstring>

namespace {

std::string rootOf(const QString &folder)
{
    return QFile::encodeName(PathText::expandingTildeInPath(folder)).toStdString();
}

} // namespace

bool MessageWalk::hasMessageExtension(const std::string &name)
{
    const size_t dot = name.rfind('.');
    // A leading dot starts no extension: ".eml" fails, while "a.eml" gives a dot at 1 and extLen
    // 3.
    if (dot == std::string::npos || dot == 0)
        return false;
    const size_t extLen = name.size() - dot - 1;
    return (extLen == 3 && std::memcmp(name.data() + dot + 1, "eml", 3) == 0)
        || (extLen == 4 && std::memcmp(name.data() + dot + 1, "emlx", 4) == 0);
}

bool MessageWalk::count(const QString &folder, const std::function<bool()> &goOn, const std::function<void()> &found)
{
    return platform::walkFolder(rootOf(folder), false, [&](const std::string &, const std::string &name, unsigned char) {
        if (!goOn())
            return false;
        if (hasMessageExtension(name))
            found();
        return true;
    });
}

bool MessageWalk::walk(const QString &folder, const std::function<bool()> &goOn,
                       const std::function<bool(const std::string &, bool)> &message)
{
    return platform::walkFolder(rootOf(folder), true, [&](const std::string &path, const std::string &name, unsigned char type) {
        if (!goOn())
            return false;
        if (!hasMessageExtension(name))
            return true;
        // The entry's type decides isRegularFile, and false from message stops the walk.
        return message(path, type == DT_REG);
    });
}

std::optional<QString> MessageWalk::utf8Path(const std::string &bytes)
{
    QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    // Invalid UTF-8 decodes to replacement characters that re-encode differently; byte 0xFF, for
    // example, becomes EF BF BD, so the mismatch answers none.
    if (text.toUtf8() != QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())))
        return std::nullopt;
    return text;
}

QString MessageWalk::escapedPath(const std::string &bytes)
{
    QString out;
    for (unsigned char c : bytes) {
        // The backslash is escaped too, as \x5c, so an escape in the output is never ambiguous.
        if (c >= 0x20 && c < 0x7f && c != '\\')
            out += QLatin1Char(char(c));
        else
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    }
    return out;
}
