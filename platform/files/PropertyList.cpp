/*
 * Converts property lists between bytes and QVariant. Binary and XML bytes are parsed by libplist
 * into a node tree that toVariant walks recursively; text that is neither goes to OpenStepParser,
 * a recursive-descent parser over a QString. Writing runs the other way: toNode builds a libplist
 * tree from a QVariant, and serialise asks libplist for binary or XML bytes. Dates, and integers
 * past the signed range, are read from or built as a one-object binary property list, so their
 * exact bits survive. Every recursive step carries a depth that fails beyond kMaxDepth.
 */
#include "PropertyList.h"

#include "ReferenceDate.h"

#include <QByteArrayList>
#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace platform {

namespace {

// Property-list dates count seconds from the reference date.
constexpr qint64 kSecondsFrom1970To2001 = kReferenceDateUnixSeconds;
// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 512;

// Frees a whole libplist tree from its root, so early returns while building or parsing release
// what was made.
struct PlistDeleter
{
    void operator()(void *node) const
    {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// ---- binary single-object helpers ----
//
// libplist hands dates out as 32-bit seconds (and integers as unsigned), which loses dates
// before 1933 or after 2068 and the sign of fractional seconds. A node serialised on its own
// as a binary property list holds the exact value, so dates are read and made that way.

quint64 readBigEndian(const unsigned char *p, int size)
{
    // Folds size bytes, most significant first, into one number: the bytes 01 02 give 258.
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The bytes of the one object of a binary property list holding a single object, or empty.
QByteArray singleObjectOfNode(plist_t node)
{
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    if (!bin)
        return {};
    const QByteArray bytes(bin, qsizetype(length));
    plist_to_bin_free(bin);
    // A binary property list is the 8-byte "bplist00" header, the objects, an offset table and a
    // 32-byte trailer; anything shorter cannot hold one object.
    if (bytes.size() < 8 + 32 || !bytes.startsWith("bplist00"))
        return {};
    const auto *trailer = reinterpret_cast<const unsigned char *>(bytes.constData()) + bytes.size() - 32;
    // In the trailer, byte 6 is the size of each offset-table entry, bytes 16–23 are the index of
    // the top object, and bytes 24–31 are where the offset table starts.
    const int offsetSize = trailer[6];
    const quint64 topObject = readBigEndian(trailer + 16, 8);
    const quint64 offsetTable = readBigEndian(trailer + 24, 8);
    // Refuses entry sizes outside 1–8, and an offset table whose top entry would run into the
    // trailer.
    if (offsetSize < 1 || offsetSize > 8
        || offsetTable + (topObject + 1) * quint64(offsetSize) > quint64(bytes.size() - 32))
        return {};
    const quint64 offset = readBigEndian(
        reinterpret_cast<const unsigned char *>(bytes.constData()) + offsetTable + topObject * offsetSize,
        offsetSize);
    if (offset >= quint64(bytes.size() - 32))
        return {};
    // With one object, that object sits right before the offset table, so it runs from its offset
    // up to the table. Traced with the 50 bytes newDateNode builds: the trailer is at 18, the
    // entry size is 1, the top object is 0 and the table is at 17. Byte 17 holds 8, so bytes 8–16
    // come back: the marker and the eight-byte double.
    return bytes.mid(qsizetype(offset), qsizetype(offsetTable - offset));
}

QDateTime dateOfNode(plist_t node)
{
    const QByteArray object = singleObjectOfNode(node);
    // In the binary format, 0x33 marks a date followed by a big-endian eight-byte double of
    // seconds since the reference date. Any other object gives an invalid date, which toVariant
    // turns into failure.
    if (object.size() < 9 || uchar(object.at(0)) != 0x33)
        return {};
    const quint64 bits = readBigEndian(reinterpret_cast<const unsigned char *>(object.constData()) + 1, 8);
    double seconds;
    // memcpy reinterprets the bits as a double without breaking aliasing rules.
    std::memcpy(&seconds, &bits, sizeof seconds);
    if (!std::isfinite(seconds))
        return {};
    // Rounds to whole milliseconds: −0.0004 seconds from the reference date rounds to the
    // reference date itself.
    const double msecs = std::round((seconds + double(kSecondsFrom1970To2001)) * 1000.0);
    // 9e15 ms lies below 2^53, so every accepted value is an exact integer in the double and fits
    // qint64; larger magnitudes give an invalid date.
    if (std::fabs(msecs) > 9.0e15)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(msecs), Qt::UTC);
}

// A date node holding exactly the seconds since 2001 of date, made from a one-object binary
// property list.
plist_t newDateNode(const QDateTime &date)
{
    // Milliseconds become fractional seconds, so 1500 ms after the reference date is written as
    // 1.5.
    const double seconds = double(date.toMSecsSinceEpoch()) / 1000.0 - double(kSecondsFrom1970To2001);
    quint64 bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    // Builds the whole file by hand: the header, marker 0x33 and the double most significant byte
    // first (bytes 8–16), a one-byte offset table at 17 holding 8, then the trailer, 50 bytes in
    // all.
    QByteArray bin("bplist00");
    bin.append(char(0x33));
    for (int i = 7; i >= 0; --i)
        bin.append(char((bits >> (8 * i)) & 0xFF));
    bin.append(char(8)); // offset table: the object begins at byte 8
    const char trailer[32] = {0, 0, 0, 0, 0, 0, /*offset size*/ 1, /*ref size*/ 1,
                              0, 0, 0, 0, 0, 0, 0, /*objects*/ 1,
                              0, 0, 0, 0, 0, 0, 0, /*top*/ 0,
                              0, 0, 0, 0, 0, 0, 0, /*offset table at*/ 17};
    bin.append(trailer, 32);
    plist_t node = nullptr;
    // If libplist refuses the bytes, node stays null, and callers treat that as a value that
    // cannot be written.
    plist_from_bin(bin.constData(), uint32_t(bin.size()), &node);
    return node;
}

// An integer node holding an unsigned value above the signed 64-bit range.
plist_t newBigUnsignedNode(quint64 value)
{
    // Parsing the decimal text hands libplist the number itself rather than only the 64 bits it
    // shares with a negative signed value.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><integer>"
        + QByteArray::number(value) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    return node;
}

// ---- libplist -> QVariant ----

std::optional<QVariant> toVariant(plist_t node, int depth)
{
    // A null node, or nesting beyond kMaxDepth, makes the whole conversion fail, since each caller
    // passes failure up.
    if (!node || depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Every integer arrives as 64 unsigned bits. Values up to INT64_MAX are plain positives;
        // above that, the serialised object decides. Example: −1 stored in eight bytes reads as
        // 0xFFFFFFFFFFFFFFFF here and becomes qint64 −1, while 2^63 stored with marker 0x14 stays
        // a quint64.
        if (u <= quint64(std::numeric_limits<qint64>::max()))
            return QVariant(qint64(u));
        // Either a negative number (eight bytes, marker 0x13) or an unsigned one beyond the
        // signed range (sixteen bytes, marker 0x14).
        const QByteArray object = singleObjectOfNode(node);
        if (!object.isEmpty() && uchar(object.at(0)) == 0x14)
            return QVariant(quint64(u));
        return QVariant(qint64(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *s = plist_get_string_ptr(node, &length);
        // A null pointer reads as an empty string rather than failing.
        return QVariant(QString::fromUtf8(s ? s : "", qsizetype(s ? length : 0)));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *p = plist_get_data_ptr(node, &length);
        // Empty data still gives a non-null empty QByteArray, the same as the old-style parser
        // gives for "<>".
        return QVariant(p ? QByteArray(p, qsizetype(length)) : QByteArray(""));
    }
    case PLIST_DATE: {
        // Decoding from the binary form keeps dates beyond 32-bit seconds and their fractions; a
        // date that cannot be decoded fails the whole list.
        const QDateTime date = dateOfNode(node);
        if (!date.isValid())
            return std::nullopt;
        return QVariant(date);
    }
    case PLIST_UID: {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        // UIDs have no QVariant type of their own, so each reads as a one-entry map.
        return QVariant(QVariantMap{{QStringLiteral("CF$UID"), QVariant(qint64(uid))}});
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        // This is only a capacity hint; the loop stops at the first null item, not at this count.
        list.reserve(size);
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        // libplist allocates the iterator, and it is released with free on every path after this
        // point.
        if (!iter)
            return std::nullopt;
        bool ok = true;
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter, &item);
            if (!item)
                break;
            // Any element that cannot be converted fails the whole array, not just that element.
            std::optional<QVariant> v = toVariant(item, depth + 1);
            if (!v) {
                ok = false;
                break;
            }
            list.append(*v);
        }
        std::free(iter);
        if (!ok)
            return std::nullopt;
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter)
            return std::nullopt;
        bool ok = true;
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            // A null value marks the end; the key handed out with it, if any, is still freed.
            if (!value) {
                std::free(key);
                break;
            }
            std::optional<QVariant> v = toVariant(value, depth + 1);
            // A null key becomes the empty string.
            const QString k = QString::fromUtf8(key ? key : "");
            std::free(key);
            if (!v) {
                ok = false;
                break;
            }
            map.insert(k, *v);
        }
        std::free(iter);
        if (!ok)
            return std::nullopt;
        return QVariant(map);
    }
    // Keys appear only inside dictionaries and are read by the dictionary branch; a key met as a
    // value, or any unknown type, fails.
    case PLIST_KEY:
    case PLIST_NONE:
    default:
        return std::nullopt;
    }
}

// ---- QVariant -> libplist ----

// XML dates hold whole seconds: a date is written there rounded down to its second.
plist_t toNode(const QVariant &value, int depth, bool wholeSeconds)
{
    // Nesting deeper than the limit gives nullptr, which every caller passes up.
    if (depth > kMaxDepth)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        // Signed values are stored as their two's-complement bits: −1 goes in as
        // 0xFFFFFFFFFFFFFFFF.
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const quint64 u = value.toULongLong();
        // Unsigned values above INT64_MAX share their bits with negative signed ones, so they are
        // built from decimal text instead.
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return newBigUnsignedNode(u);
        return plist_new_uint(u);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QDateTime: {
        QDateTime date = value.toDateTime();
        if (!date.isValid())
            return nullptr;
        if (wholeSeconds) {
            const qint64 ms = date.toMSecsSinceEpoch();
            // Rounds toward the earlier time, also before 1970: −1500 ms gives (−500 + 1000) %
            // 1000 = 500 and so −2000 ms, while 1500 ms gives 1000 ms. A plain % would leave −500
            // and round the other way.
            date = QDateTime::fromMSecsSinceEpoch(ms - (((ms % 1000) + 1000) % 1000), Qt::UTC);
        }
        return newDateNode(date);
    }
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        // A date alone stands for its midnight in UTC.
        return date.isValid() ? newDateNode(date.startOfDay(Qt::UTC)) : nullptr;
    }
    case QMetaType::QStringList:
    case QMetaType::QByteArrayList:
    case QMetaType::QVariantList: {
        PlistPtr array(plist_new_array());
        // toList turns QStringList and QByteArrayList into a QVariantList, so all three share this
        // loop. Once appended, a child belongs to the array; returning on a failed child lets the
        // PlistPtr free everything built so far.
        for (const QVariant &item : value.toList()) {
            plist_t child = toNode(item, depth + 1, wholeSeconds);
            if (!child)
                return nullptr;
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        PlistPtr dict(plist_new_dict());
        // Filled only for a map; a hash is read below instead.
        const QVariantMap map = value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
        auto add = [&](const QString &key, const QVariant &item) {
            plist_t child = toNode(item, depth + 1, wholeSeconds);
            if (!child)
                return false;
            plist_dict_set_item(dict.get(), key.toUtf8().constData(), child);
            return true;
        };
        if (value.typeId() == QMetaType::QVariantMap) {
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                if (!add(it.key(), it.value()))
                    return nullptr;
        } else {
            const QVariantHash hash = value.toHash();
            // A hash is walked in its own unspecified order; a map is walked in key order.
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                if (!add(it.key(), it.value()))
                    return nullptr;
        }
        return dict.release();
    }
    default:
        // Any other type, including an invalid QVariant, cannot be written, and the whole write
        // yields nothing.
        return nullptr;
    }
}

// ---- old-style (OpenStep) text ----
//
// Reads: dictionaries "{ key = value; ... }", arrays "( value, value )" (a comma after the last
// element is allowed), strings quoted with '"' (escapes \a \b \f \n \r \t \v \\ \" \', three
// octal digits, \U with four hex digits) or unquoted (letters, digits and _$+/:.-), data
// "<0fbd 7788>", the typed values "<*I12>", "<*R1.5>", "<*BY>", "<*BN>" and
// "<*D2013-07-04 09:05:03 +0000>", "//" and "/* */" comments; and the strings-file form, a
// top level of "key = value;" pairs without braces. Text is UTF-8 (a leading BOM is skipped).
class OpenStepParser
{
public:
    explicit OpenStepParser(const QString &text)
        : m_text(text)
    {
    }

    std::optional<QVariant> parseDocument()
    {
        // Text holding only whitespace and comments is no document.
        skipSpace();
        if (atEnd())
            return std::nullopt;
        const qsizetype start = m_pos;
        std::optional<QVariant> value = parseValue(0);
        if (value) {
            skipSpace();
            // A single value must consume the whole text. Example: for "a" = "b"; the string a is
            // read but '=' remains, so parsing falls through to the strings-file form.
            if (atEnd() && m_ok)
                return value;
        }
        // Perhaps a strings file: "key" = "value"; ... at the top level.
        m_pos = start;
        // m_ok is reset because the first attempt may have cleared it; skipSpace clears it again
        // if the comment is still unterminated.
        m_ok = true;
        QVariantMap map;
        if (!parseDictionaryBody(map, 0, /*closing=*/QChar()))
            return std::nullopt;
        return QVariant(map);
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // At the end this is a null QChar, which matches none of the characters it is tested against.
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_pos); }

    void skipSpace()
    {
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos);
            if (c.isSpace()) {
                ++m_pos;
            } else if (c == QLatin1Char('/') && m_pos + 1 < m_text.size()
                       && m_text.at(m_pos + 1) == QLatin1Char('/')) {
                // A "//" comment runs to the newline, which the next round skips as space.
                while (!atEnd() && m_text.at(m_pos) != QLatin1Char('\n'))
                    ++m_pos;
            } else if (c == QLatin1Char('/') && m_pos + 1 < m_text.size()
                       && m_text.at(m_pos + 1) == QLatin1Char('*')) {
                const qsizetype end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
                if (end < 0) {
                    m_ok = false;
                    m_pos = m_text.size();
                    return;
                }
                m_pos = end + 2;
            } else {
                return;
            }
        }
    }

    static bool isUnquotedChar(QChar c)
    {
        const char16_t u = c.unicode();
        // Plain ASCII only: any other letter ends an unquoted string.
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '_' || u == '$' || u == '+' || u == '/' || u == ':' || u == '.' || u == '-';
    }

    std::optional<QVariant> parseValue(int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        skipSpace();
        const QChar c = peek();
        // The first character decides the kind of value; a character that starts none of them, or
        // the end of the text, fails.
        if (c == QLatin1Char('{')) {
            ++m_pos;
            QVariantMap map;
            if (!parseDictionaryBody(map, depth, QLatin1Char('}')))
                return std::nullopt;
            return QVariant(map);
        }
        if (c == QLatin1Char('('))
            return parseArray(depth);
        if (c == QLatin1Char('<'))
            return parseAngle();
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            return parseQuoted();
        if (isUnquotedChar(c)) {
            const qsizetype start = m_pos;
            while (!atEnd() && isUnquotedChar(m_text.at(m_pos)))
                ++m_pos;
            // An unquoted word is always a string: 12 reads as the text "12", not a number.
            return QVariant(m_text.mid(start, m_pos - start));
        }
        return std::nullopt;
    }

    std::optional<QString> parseKey(int depth)
    {
        std::optional<QVariant> key = parseValue(depth + 1);
        // Only strings can be keys; a dictionary, array, data or typed value in that place fails
        // the dictionary.
        if (!key || key->typeId() != QMetaType::QString)
            return std::nullopt;
        return key->toString();
    }

    // Pairs "key = value;" up to closing (consumed), or up to the end of the text when closing
    // is null.
    bool parseDictionaryBody(QVariantMap &map, int depth, QChar closing)
    {
        for (;;) {
            skipSpace();
            if (!m_ok)
                return false;
            // With no closing character, reaching the end completes a strings file. With '}' as
            // the closing character, reaching the end first fails.
            if (closing.isNull() ? atEnd() : peek() == closing) {
                if (!closing.isNull())
                    ++m_pos;
                return true;
            }
            if (atEnd())
                return false;
            std::optional<QString> key = parseKey(depth);
            if (!key)
                return false;
            skipSpace();
            if (peek() == QLatin1Char(';')) {
                // "key;" in a strings file stands for "key = key;".
                ++m_pos;
                map.insert(*key, *key);
                continue;
            }
            if (peek() != QLatin1Char('='))
                return false;
            ++m_pos;
            std::optional<QVariant> value = parseValue(depth + 1);
            if (!value)
                return false;
            skipSpace();
            if (peek() != QLatin1Char(';'))
                return false;
            ++m_pos;
            // A key given twice keeps its later value.
            map.insert(*key, *value);
        }
    }

    std::optional<QVariant> parseArray(int depth)
    {
        ++m_pos; // '('
        QVariantList list;
        skipSpace();
        // An empty "()" gives an empty list.
        if (peek() == QLatin1Char(')')) {
            ++m_pos;
            return QVariant(list);
        }
        for (;;) {
            std::optional<QVariant> value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
            skipSpace();
            if (peek() == QLatin1Char(',')) {
                ++m_pos;
                skipSpace();
                // A comma right before ')' closes the list, so "(a, b,)" holds two items; "(a b)"
                // fails because neither ',' nor ')' follows a.
                if (peek() == QLatin1Char(')')) {
                    ++m_pos;
                    return QVariant(list);
                }
                continue;
            }
            if (peek() == QLatin1Char(')')) {
                ++m_pos;
                return QVariant(list);
            }
            return std::nullopt;
        }
    }

    std::optional<QVariant> parseAngle()
    {
        ++m_pos; // '<'
        // A typed value needs "<*" with no space between.
        if (peek() == QLatin1Char('*'))
            return parseTyped();
        QByteArray bytes;
        int high = -1;
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos++);
            if (c == QLatin1Char('>')) {
                if (high >= 0)
                    return std::nullopt;
                // Example: "<0f bd>" gives the two bytes 0x0F and 0xBD; an odd count of digits, as
                // in "<0fb>", fails.
                return QVariant(bytes.isNull() ? QByteArray("") : bytes);
            }
            if (c.isSpace())
                continue;
            const char16_t u = c.unicode();
            int v;
            if (u >= '0' && u <= '9')
                v = u - '0';
            else if (u >= 'a' && u <= 'f')
                v = u - 'a' + 10;
            else if (u >= 'A' && u <= 'F')
                v = u - 'A' + 10;
            else
                return std::nullopt;
            if (high < 0) {
                high = v;
            } else {
                bytes.append(char(high * 16 + v));
                high = -1;
            }
        }
        // The text ended before '>'.
        return std::nullopt;
    }

    std::optional<QVariant> parseTyped()
    {
        ++m_pos; // '*'
        const qsizetype end = m_text.indexOf(QLatin1Char('>'), m_pos);
        // "<*>" and a missing '>' fail.
        if (end < 0 || m_pos >= end)
            return std::nullopt;
        const QChar kind = m_text.at(m_pos);
        const QString body = m_text.mid(m_pos + 1, end - m_pos - 1).trimmed();
        // The position moves past '>' before the body is checked; a bad body still fails the
        // value.
        m_pos = end + 1;
        bool ok = false;
        switch (kind.unicode()) {
        case 'I': {
            // Signed first, then unsigned: "<*I-3>" becomes a qint64 and
            // "<*I18446744073709551615>" a quint64.
            const qint64 n = body.toLongLong(&ok);
            if (ok)
                return QVariant(n);
            const quint64 u = body.toULongLong(&ok);
            if (ok)
                return QVariant(u);
            return std::nullopt;
        }
        case 'R': {
            const double d = body.toDouble(&ok);
            return ok ? std::optional<QVariant>(QVariant(d)) : std::nullopt;
        }
        case 'B':
            if (body == QLatin1String("Y"))
                return QVariant(true);
            if (body == QLatin1String("N"))
                return QVariant(false);
            return std::nullopt;
        case 'D': {
            // When this format does not take the zone, the first 19 characters are read as the
            // time and the rest as a ±hhmm offset.
            QDateTime date = QDateTime::fromString(body, QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
            if (!date.isValid()) {
                // "+0000" style offsets.
                const QString head = body.left(19);
                const QString zone = body.mid(19).trimmed();
                QDateTime local = QDateTime::fromString(head, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                if (!local.isValid() || zone.size() != 5
                    || (zone.at(0) != QLatin1Char('+') && zone.at(0) != QLatin1Char('-')))
                    return std::nullopt;
                bool okH = false, okM = false;
                const int hours = zone.mid(1, 2).toInt(&okH);
                const int minutes = zone.mid(3, 2).toInt(&okM);
                if (!okH || !okM)
                    return std::nullopt;
                // Example: "2013-07-04 09:05:03 +0200" gives an offset of 7200 seconds; the time
                // is taken as UTC and moved back by the offset, giving 07:05:03 UTC.
                const int offset = (hours * 3600 + minutes * 60) * (zone.at(0) == QLatin1Char('-') ? -1 : 1);
                local.setTimeSpec(Qt::UTC);
                date = local.addSecs(-offset);
            }
            return QVariant(date.toUTC());
        }
        default:
            return std::nullopt;
        }
    }

    std::optional<QVariant> parseQuoted()
    {
        // The opening quote, ' or ", is the only character that closes the string; the other one
        // may appear inside unescaped.
        const QChar quote = m_text.at(m_pos++);
        QString out;
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos++);
            if (c == quote)
                return QVariant(out);
            if (c != QLatin1Char('\\')) {
                out.append(c);
                continue;
            }
            if (atEnd())
                return std::nullopt;
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case 'a': out.append(QChar(0x07)); break;
            case 'b': out.append(QChar(0x08)); break;
            case 'f': out.append(QChar(0x0C)); break;
            case 'n': out.append(QChar(0x0A)); break;
            case 'r': out.append(QChar(0x0D)); break;
            case 't': out.append(QChar(0x09)); break;
            case 'v': out.append(QChar(0x0B)); break;
            case 'U': {
                if (m_pos + 4 > m_text.size())
                    return std::nullopt;
                bool ok = false;
                // Exactly four hex digits give one UTF-16 unit: \U00e9 gives é.
                const uint code = m_text.mid(m_pos, 4).toUInt(&ok, 16);
                if (!ok)
                    return std::nullopt;
                out.append(QChar(char16_t(code)));
                m_pos += 4;
                break;
            }
            default:
                if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                    uint code = e.unicode() - '0';
                    // Reads up to three octal digits in all; the code keeps its low eight bits and
                    // becomes the character with that code: \101 gives A, and \400 gives 256 &
                    // 0xFF = 0.
                    for (int k = 0; k < 2 && !atEnd() && m_text.at(m_pos) >= QLatin1Char('0')
                         && m_text.at(m_pos) <= QLatin1Char('7'); ++k)
                        code = code * 8 + (m_text.at(m_pos++).unicode() - '0');
                    out.append(QChar(char16_t(code & 0xFF)));
                } else {
                    out.append(e); // \\ \" \' and any other character stand for themselves
                }
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    QString m_text;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

std::optional<QVariant> parseOpenStep(const QByteArray &data)
{
    QByteArray bytes = data;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Text only: a zero byte or bytes that are no UTF-8 mean something else.
    if (bytes.contains('\0'))
        return std::nullopt;
    const QString text = QString::fromUtf8(bytes);
    // fromUtf8 replaces malformed sequences, so a round trip that differs from the input means the
    // bytes were not UTF-8.
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return OpenStepParser(text).parseDocument();
}

QByteArray serialise(const QVariant &value, bool binary)
{
    // XML dates hold whole seconds, so dates are rounded down only when writing XML.
    PlistPtr root(toNode(value, 0, !binary));
    if (!root)
        return {};
    char *out = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root.get(), &out, &length);
    else
        plist_to_xml(root.get(), &out, &length);
    if (!out)
        return {};
    QByteArray bytes(out, qsizetype(length));
    // Each buffer is released with the free function of the writer that made it.
    if (binary)
        plist_to_bin_free(out);
    else
        plist_to_xml_free(out);
    return bytes;
}

} // namespace

std::optional<QVariant> propertyListFromData(const std::optional<QByteArray> &data)
{
    // Missing data gives none; the format found is not reported.
    if (!data)
        return std::nullopt;
    return plistFromData(*data);
}

std::optional<QVariant> plistFromData(const QByteArray &data, PlistFormat *format)
{
    // libplist takes a 32-bit length, so empty input and input over 4 GiB are refused.
    if (data.isEmpty() || quint64(data.size()) > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    const uint32_t length = uint32_t(data.size());
    if (plist_is_binary(data.constData(), length)) {
        plist_t root = nullptr;
        plist_from_bin(data.constData(), length, &root);
        PlistPtr owner(root);
        if (!root)
            return std::nullopt;
        if (format)
            *format = PlistFormat::Binary;
        return toVariant(root, 0);
    }
    // XML when the text says so; anything else may be old-style text.
    const QByteArray head = data.left(256).trimmed();
    const bool looksLikeXml = head.startsWith("<?xml") || head.startsWith("<!DOCTYPE")
        || head.startsWith("<plist") || head.startsWith("<!--") || head.startsWith("\xEF\xBB\xBF<?xml");
    if (looksLikeXml) {
        // The XML reader takes no byte-order mark; the text is UTF-8 either way.
        const qsizetype bom = head.startsWith("\xEF\xBB\xBF") ? data.indexOf("\xEF\xBB\xBF") + 3 : 0;
        plist_t root = nullptr;
        plist_from_xml(data.constData() + bom, length - uint32_t(bom), &root);
        PlistPtr owner(root);
        if (!root)
            return std::nullopt;
        if (format)
            *format = PlistFormat::Xml;
        return toVariant(root, 0);
    }
    // Everything else goes to the old-style parser, which turns away binary bytes through its
    // zero-byte and UTF-8 checks.
    std::optional<QVariant> value = parseOpenStep(data);
    if (value && format)
        *format = PlistFormat::OpenStep;
    return value;
}

QByteArray plistToBinary(const QVariant &value)
{
    // Binary output keeps the fractional seconds of dates, which the XML form rounds down.
    return serialise(value, true);
}

QByteArray plistToXml(const QVariant &value)
{
    return serialise(value, false);
}

} // namespace platform
