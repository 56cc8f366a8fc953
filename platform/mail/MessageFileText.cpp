/*
 * Reads a file's head or its whole contents as bytes and decodes them with the first encoding in a
 * fixed list that accepts them strictly. The other functions build on that text: header lines
 * split at line feeds, then the Subject value taken from the first matching line before the first
 * empty one. Each function gives none as soon as an earlier step does.
 */
#include "MessageFileText.h"

#include "StrictDecode.h"

#include <QFile>

namespace platform {

namespace {

// The encodings tried, in order, for every read.
std::optional<QString> decodeFirstAccepted(const QByteArray &bytes)
{
    static const char *const encodings[] = {"UTF-8", "windows-1250", "US-ASCII"};
    for (const char *encoding : encodings)
        if (std::optional<QString> text = decodeStrict(bytes, encoding))
            return text;
    return std::nullopt;
}

} // namespace

std::optional<QString> stringFromFileHead(const QString &path, int32_t limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes;
    try {
        if (limit <= 0) {
            bytes = file.readAll();
        } else {
            // read() may return fewer than limit bytes for a short file; the zero cut runs only on
            // a limited read, so a whole-file read keeps any embedded zero bytes.
            bytes = file.read(limit);
            // The head is a zero-terminated string: it ends at the first zero byte.
            const qsizetype zero = bytes.indexOf('\0');
            if (zero >= 0)
                bytes.truncate(zero);
        }
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    // A read error after a successful open gives none rather than decoding a partial head.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return decodeFirstAccepted(bytes);
}

std::optional<QStringList> headerLinesOfFile(const QString &path, int32_t limit)
{
    std::optional<QString> text = stringFromFileHead(path, limit);
    if (!text)
        return std::nullopt;
    return text->split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

std::optional<QString> headerLineContents(const QString &prefix, const QString &line)
{
    if (!line.startsWith(prefix, Qt::CaseSensitive))
        return std::nullopt;
    return line.mid(prefix.size());
}

std::optional<QString> subjectFromHeaderOfEmail(const QString &path)
{
    const std::optional<QStringList> lines = headerLinesOfFile(path, 4096);
    if (!lines)
        return std::nullopt;
    static const QString prefixes[] = {QStringLiteral("Subject: "), QStringLiteral("SUBJECT: "),
                                       QStringLiteral("subject: ")};
    for (const QString &line : *lines) {
        if (line.isEmpty())
            return std::nullopt; // the end of the header
        for (const QString &prefix : prefixes)
            if (std::optional<QString> value = headerLineContents(prefix, line))
                return value;
    }
    return std::nullopt;
}

} // namespace platform
