/*
 * Turns path bytes into text and back. Each valid UTF-8 sequence becomes its character, and every
 * other byte becomes U+10FF00 plus that byte. filePathBytes undoes this, taking plain UTF-8
 * whenever the text holds no escape. fileDisplayName and fileUrl both work from the bytes that
 * filePathBytes gives back.
 */
#include "FilePaths.h"

#include <QList>

namespace platform {

namespace {

constexpr char32_t kByteBase = 0x10FF00;
// Only bytes 0x80..0xFF are ever escaped, since a byte below 0x80 is always ASCII, so escapes run
// from U+10FF80 to U+10FFFF.
constexpr char32_t kFirstEscape = kByteBase + 0x80;

// The length of the UTF-8 sequence at p (valid, shortest form, a scalar value), or 0.
int sequenceLength(const unsigned char *p, const unsigned char *end, char32_t *code)
{
    const unsigned char c = p[0];
    if (c < 0x80) {
        *code = c;
        return 1;
    }
    int n;
    char32_t value, minimum;
    // Lead bytes C0, C1 and F5..FF start no sequence. For "C3 A9", value becomes (0x03 << 6) |
    // 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, value = c & 0x1F, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, value = c & 0x0F, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, value = c & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (end - p < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 gives 0, below 0x800), values past U+10FFFF and UTF-16
    // surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return n;
}

} // namespace

QString filePathFromBytes(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    QString text;
    text.reserve(bytes.size());
    while (p < end) {
        char32_t code = 0;
        const int n = sequenceLength(p, end, &code);
        // A valid encoding of U+10FF80..U+10FFFF is escaped byte by byte, so reading it back
        // yields those bytes and not one escape.
        if (n > 0 && code < kFirstEscape) {
            text += QString::fromUcs4(&code, 1);
            p += n;
            continue;
        }
        // A byte that is no UTF-8, or a sequence that would read as an escape: byte by byte.
        for (int i = 0; i < (n > 0 ? n : 1); ++i) {
            // A lone byte 0xE9 becomes U+10FFE9.
            const char32_t escape = kByteBase + p[i];
            text += QString::fromUcs4(&escape, 1);
        }
        p += n > 0 ? n : 1;
    }
    return text;
}

QByteArray filePathBytes(const QString &path)
{
    // Escapes are surrogate pairs of U+DBFF and U+DF80..U+DFFF.
    bool escaped = false;
    // In UTF-16, U+10FF80 is the pair DBFF DF80 and U+10FFFF is DBFF DFFF, so this finds any
    // escape without converting the whole text.
    for (qsizetype i = 0; i + 1 < path.size() && !escaped; ++i)
        escaped = path.at(i).unicode() == 0xDBFF && path.at(i + 1).unicode() >= 0xDF80;
    if (!escaped)
        return path.toUtf8();
    QByteArray bytes;
    bytes.reserve(path.size());
    for (char32_t c : path.toUcs4()) {
        // Each escape gives back one byte: U+10FFE9 minus 0x10FF00 is 0xE9.
        if (c >= kFirstEscape && c <= 0x10FFFF)
            bytes += char(c - kByteBase);
        else
            bytes += QString::fromUcs4(&c, 1).toUtf8();
    }
    return bytes;
}

QString fileDisplayName(const QString &path)
{
    const QByteArray bytes = filePathBytes(path);
    // lastIndexOf gives -1 when there is no slash, so mid(0) keeps the whole path.
    return QString::fromUtf8(bytes.mid(bytes.lastIndexOf('/') + 1));
}

QByteArray fileUrl(const QString &path)
{
    // Only "/" and unreserved bytes stay literal, so byte 0xE9 becomes "%E9".
    return QByteArrayLiteral("file://") + filePathBytes(path).toPercentEncoding("/");
}

} // namespace platform
