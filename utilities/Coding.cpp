/*
 * Converts between bytes and base64 text, decodes quoted-printable bytes, and measures and trims
 * UTF-8 sequences. The base64 decoder maps characters through a lookup table built on first use
 * and gathers them into groups of four values, each giving up to three bytes. The encoder does the
 * reverse with the same alphabet. Both size their output up front and return an empty result when
 * that allocation fails. The quoted-printable wrapper hands the bounded decoder a buffer as large
 * as its input.
 */
#include "Coding.h"

#include <array>
#include <new>
#include <stdexcept>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Table entry for bytes outside the alphabet. It lies above 63, so it can never equal a real 6-bit
// value.
constexpr uint8_t kNotInAlphabet = 127;

// Byte value -> 6-bit value, or kNotInAlphabet. Built on the first decode; a function-local
// static is initialised exactly once even when two threads arrive together.
const std::array<uint8_t, 256> &decodingTable()
{
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t;
        t.fill(kNotInAlphabet);
        for (int i = 0; i < 64; ++i)
            t[uint8_t(kAlphabet[i])] = uint8_t(i);
        return t;
    }();
    return table;
}

// White space of the POSIX locale.
bool isPosixSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isHexDigit(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Precondition: c passed isHexDigit; other bytes give meaningless values.
uint8_t hexValue(uint8_t c)
{
    if (c <= '9')
        return uint8_t(c - '0');
    if (c <= 'F')
        return uint8_t(c - 'A' + 10);
    return uint8_t(c - 'a' + 10);
}

} // namespace

std::optional<QByteArray> dataWithBase64EncodedString(const std::optional<QString> &text)
{
    if (!text)
        throw std::invalid_argument("error in base 64 - no string");
    if (text->isEmpty())
        return QByteArray("");

    const std::array<uint8_t, 256> &table = decodingTable();

    const qsizetype length = text->size();
    QByteArray out;
    try {
        // Four characters carry at most three bytes, so rounding up to whole groups is an upper
        // bound. Skipped blanks and padding only leave the buffer too long, and truncate trims it
        // at the end.
        out.resize(((length + 3) / 4) * 3);
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    char *dst = out.data();
    qsizetype written = 0;

    uint8_t group[4];
    int n = 0;
    const QChar *chars = text->constData();
    // The loop runs once more with k == length so that a final partial group is flushed through
    // the same code as full groups.
    for (qsizetype k = 0;; ++k) {
        const bool atEnd = k == length;
        if (!atEnd) {
            const char16_t u = chars[k].unicode();
            if (u > 0x7F)
                return std::nullopt; // not ASCII
            const char c = char(u);
            if (isPosixSpace(c) || c == '=')
                continue;
            const uint8_t v = table[uint8_t(c)];
            if (v == kNotInAlphabet)
                return std::nullopt;
            group[n++] = v;
            if (n < 4)
                continue;
        }
        // A full group, or the text has ended with n values gathered.
        if (n == 1)
            return std::nullopt;
        // Two values give one byte, three give two and four give three. A lone value holds only
        // six bits, which is why n == 1 is rejected.
        if (n >= 2)
            dst[written++] = char((group[0] << 2) | (group[1] >> 4));
        if (n >= 3)
            dst[written++] = char(((group[1] << 4) | (group[2] >> 2)) & 0xFF);
        if (n == 4)
            dst[written++] = char(((group[2] << 6) | group[3]) & 0xFF);
        n = 0;
        if (atEnd)
            break;
    }
    out.truncate(written);
    return out;
}

QString base64EncodedString(const QByteArray &data)
{
    if (data.isEmpty())
        return QString(QLatin1String(""));
    const qsizetype length = data.size();
    QString out;
    try {
        // Every started group of three bytes becomes four characters; for example, 2 bytes give 4
        // characters ending in one "=".
        out.resize(((length + 2) / 3) * 4);
    } catch (const std::bad_alloc &) {
        return QString();
    }
    QChar *dst = out.data();
    const auto *src = reinterpret_cast<const uint8_t *>(data.constData());
    qsizetype o = 0;
    for (qsizetype i = 0; i < length; i += 3) {
        // The last group may hold one or two bytes. Missing bytes are read as zero, and their
        // output places become "=".
        const qsizetype inGroup = std::min<qsizetype>(3, length - i);
        const uint8_t p = src[i];
        const uint8_t q = inGroup > 1 ? src[i + 1] : 0;
        const uint8_t r = inGroup > 2 ? src[i + 2] : 0;
        dst[o++] = QLatin1Char(kAlphabet[p >> 2]);
        dst[o++] = QLatin1Char(kAlphabet[((p & 3) << 4) | (q >> 4)]);
        dst[o++] = inGroup < 2 ? QLatin1Char('=') : QLatin1Char(kAlphabet[((q & 0x0F) << 2) | (r >> 6)]);
        dst[o++] = inGroup < 3 ? QLatin1Char('=') : QLatin1Char(kAlphabet[r & 0x3F]);
    }
    return out;
}

int32_t decodeQuotedPrintable(const uint8_t *src, uint32_t len, uint8_t *dst, uint32_t cap,
                              bool underscoreAsSpace)
{
    uint32_t i = 0; // output position
    uint32_t j = 0; // input position
    // Stops when input runs out or output is full. If output fills first, j < len and the result
    // is -1.
    while (j < len && i < cap) {
        const uint8_t c = src[j];
        if (c != '=') {
            dst[i++] = (underscoreAsSpace && c == '_') ? uint8_t(' ') : c;
            ++j;
            continue;
        }
        if (j + 1 >= len)
            break; // "=" as the last byte
        const uint8_t d = src[j + 1];
        if (d == '\r' || d == '\n') {
            // Soft line break: "=" and the line end vanish, and a second line-end byte with them.
            j += 2;
            if (j < len && (src[j] == '\r' || src[j] == '\n'))
                ++j;
            continue;
        }
        if (j + 2 >= len)
            break; // "=" and one more byte at the end
        const uint8_t e = src[j + 2];
        // A non-hex pair after "=" is copied as its two bytes without the "=", so it needs two
        // free output places.
        if (isHexDigit(d) && isHexDigit(e)) {
            dst[i++] = uint8_t(hexValue(d) * 16 + hexValue(e));
        } else {
            if (cap - i < 2)
                break; // no room for both bytes
            dst[i++] = d;
            dst[i++] = e;
        }
        j += 3;
    }
    if (j < len)
        return -1;
    return int32_t(i);
}

std::optional<QByteArray> dataByDecodingQuotedPrintable(const QByteArray &data)
{
    const qsizetype n = data.size();
    if (n == 0)
        return QByteArray("");
    // The length must fit in the int32_t count the decoder returns.
    if (n > qsizetype(INT32_MAX))
        return std::nullopt;
    QByteArray out;
    try {
        // Output never exceeds input: a plain byte gives one byte, an escape takes three bytes for
        // one or two, and a soft break gives none.
        out.resize(n);
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    const int32_t written = decodeQuotedPrintable(reinterpret_cast<const uint8_t *>(data.constData()),
                                                  uint32_t(n), reinterpret_cast<uint8_t *>(out.data()),
                                                  uint32_t(n), true);
    if (written < 0)
        return std::nullopt;
    out.truncate(written);
    return out;
}

int utf8SequenceLength(unsigned char lead)
{
    // Reads the lead byte's high bits; for example, 0xE2 matches 1110xxxx and gives 3.
    return (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
}

void dropCutUtf8Character(QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    // Walks back over at most four bytes to the last non-continuation byte. If its sequence needs
    // more bytes than remain from it to the end, the character is cut and dropped. For example, a
    // text ending in 0xE2 0x82 finds the lead two bytes back, needs 3, and loses both. When the
    // last four bytes are all continuation bytes, nothing is dropped.
    for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue;    // a continuation byte: the character began before it
        if (utf8SequenceLength(c) > back)
            bytes.truncate(n - back);
        return;
    }
}
