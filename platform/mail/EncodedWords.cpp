#include "EncodedWords.h"

#include "TextEncoding.h"

#include <optional>
#include <vector>

namespace platform {
namespace {

struct EncodedWord
{
    qsizetype start = 0; // index of "=?"
    qsizetype end = 0;   // index just after "?="
    QByteArray charset;  // without an RFC 2231 language suffix
    QByteArray bytes;    // the payload, decoded from B or Q
};

bool isLinearWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray decodeQ(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hexValue(text.at(i + 1)) >= 0 && hexValue(text.at(i + 2)) >= 0) {
            out += char(hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2)));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Base64 as mailers write it: padding optional, characters outside the alphabet skipped.
QByteArray decodeB(const QByteArray &text)
{
    QByteArray clean;
    clean.reserve(text.size());
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
            clean += c;
    }
    // A single character left over carries no whole byte.
    if (clean.size() % 4 == 1)
        clean.chop(1);
    return QByteArray::fromBase64(clean);
}

// The encoded word that begins at `at` ("=?" there), or none.
std::optional<EncodedWord> wordAt(const QByteArray &raw, qsizetype at)
{
    if (at + 1 >= raw.size() || raw.at(at) != '=' || raw.at(at + 1) != '?')
        return std::nullopt;
    const qsizetype charsetStart = at + 2;
    const qsizetype q1 = raw.indexOf('?', charsetStart);
    if (q1 <= charsetStart || q1 + 3 >= raw.size() || raw.at(q1 + 2) != '?')
        return std::nullopt;
    QByteArray charset = raw.mid(charsetStart, q1 - charsetStart);
    for (char c : charset)
        if (isLinearWhiteSpace(c) || c == '=' || c == '"')
            return std::nullopt;
    const char encoding = raw.at(q1 + 1);
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q')
        return std::nullopt;
    const qsizetype textStart = q1 + 3;
    const qsizetype q3 = raw.indexOf('?', textStart);
    if (q3 < 0 || q3 + 1 >= raw.size() || raw.at(q3 + 1) != '=')
        return std::nullopt;
    const QByteArray text = raw.mid(textStart, q3 - textStart);
    for (char c : text)
        if (isLinearWhiteSpace(c))
            return std::nullopt;
    if (const qsizetype star = charset.indexOf('*'); star >= 0)
        charset.truncate(star);
    EncodedWord word;
    word.start = at;
    word.end = q3 + 2;
    word.charset = charset;
    word.bytes = (encoding == 'B' || encoding == 'b') ? decodeB(text) : decodeQ(text);
    return word;
}

// Every encoded word of the text, in order, not overlapping.
std::vector<EncodedWord> encodedWords(const QByteArray &raw)
{
    std::vector<EncodedWord> words;
    qsizetype at = raw.indexOf("=?");
    while (at >= 0) {
        if (std::optional<EncodedWord> word = wordAt(raw, at)) {
            words.push_back(*word);
            at = raw.indexOf("=?", word->end);
        } else {
            at = raw.indexOf("=?", at + 1);
        }
    }
    return words;
}

bool onlyWhiteSpace(const QByteArray &raw, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i)
        if (!isLinearWhiteSpace(raw.at(i)))
            return false;
    return true;
}

QString bytesInCharset(const QByteArray &bytes, const QByteArray &charset)
{
    if (std::optional<QString> text = decodeTextWithCharset(bytes, charset))
        return *text;
    return decodeMailText(bytes, charset);
}

// The text of adjacent words [first, last): consecutive words of one character set are
// decoded together.
QString runText(const std::vector<EncodedWord> &words, size_t first, size_t last)
{
    QString text;
    size_t i = first;
    while (i < last) {
        QByteArray bytes = words[i].bytes;
        size_t j = i + 1;
        while (j < last && words[j].charset.compare(words[i].charset, Qt::CaseInsensitive) == 0)
            bytes += words[j++].bytes;
        if (std::optional<QString> joined = decodeTextWithCharset(bytes, words[i].charset)) {
            text += *joined;
        } else {
            // Bytes that do not read as one text (ISO-2022 refuses an escape sequence right
            // after another): word by word.
            for (size_t k = i; k < j; ++k)
                text += bytesInCharset(words[k].bytes, words[k].charset);
        }
        i = j;
    }
    return text;
}

// Calls emit(plainFrom, plainTo) for the text before each run and run(first, last) for each
// run of adjacent encoded words, then emit for the rest.
template <class Plain, class Run>
void walkRuns(const QByteArray &raw, const std::vector<EncodedWord> &words, Plain plain, Run run)
{
    qsizetype done = 0;
    size_t i = 0;
    while (i < words.size()) {
        size_t j = i + 1;
        while (j < words.size() && onlyWhiteSpace(raw, words[j - 1].end, words[j].start))
            ++j;
        plain(done, words[i].start);
        run(i, j);
        done = words[j - 1].end;
        i = j;
    }
    plain(done, raw.size());
}

} // namespace

QString decodeEncodedWords(const QByteArray &raw)
{
    const std::vector<EncodedWord> words = encodedWords(raw);
    QString out;
    walkRuns(
        raw, words,
        [&](qsizetype from, qsizetype to) {
            if (to > from)
                out += decodeMailText(raw.mid(from, to - from), QByteArray());
        },
        [&](size_t first, size_t last) { out += runText(words, first, last); });
    return out;
}

QByteArray joinEncodedWords(const QByteArray &raw)
{
    if (!raw.contains("=?"))
        return raw;
    const std::vector<EncodedWord> words = encodedWords(raw);
    if (words.empty())
        return raw;
    QByteArray out;
    out.reserve(raw.size() + 16);
    walkRuns(
        raw, words, [&](qsizetype from, qsizetype to) { out += raw.mid(from, to - from); },
        [&](size_t first, size_t last) {
            out += "=?UTF-8?B?" + runText(words, first, last).toUtf8().toBase64() + "?=";
        });
    return out;
}

} // namespace platform
