/*
 * Turns a ValuePattern into byte globs over UTF-8 and tests them against the store's folded column
 * text. of() refuses patterns that folded text cannot answer exactly, then builds one glob
 * (values) or one glob per pattern word (tokens); for a literal, prefix or infix shape it also
 * keeps a needle so matches() needs only memcmp or memmem. Other shapes split the column text at
 * line feeds: values line by line against the whole glob, tokens grouped into values at empty
 * lines and passed to matchesValueTokens. valuesText, tokensText and storable build the text that
 * matches() reads.
 */
#include "FoldedPattern.h"

#include "SearchText.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace platform {

namespace {

using Piece = ValuePattern::Piece;
using Glob = FoldedPattern::Glob;

// The code point at p (valid UTF-8 as the store writes it; a stray byte counts as one).
inline char32_t decode(const unsigned char *p, const unsigned char *end, int *length)
{
    const unsigned char c = p[0];
    // The length comes from the lead byte: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4.
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A continuation byte met as a lead byte is taken alone, so a step always moves forward.
    if (c >= 0x80 && c < 0xC0)
        n = 1;
    // A sequence cut off by the end of the text counts as one byte, so nothing past `end` is read.
    if (p + n > end)
        n = 1;
    *length = n;
    switch (n) {
    case 1: return c;
    case 2: return char32_t(c & 0x1F) << 6 | (p[1] & 0x3F);
    case 3: return char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    default: return char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    }
}

// Adjacent literal pieces merge into one part and consecutive `*` collapse into one, as `**`
// matches what `*` does; each `?` stays its own part. Pieces "ab", `*`, `*`, "c" give Literal
// "ab", AnyRun, Literal "c". This lets of() and Glob::matches tell a shape by its count of parts.
Glob globOf(const ValuePattern::Pieces &pieces)
{
    Glob glob;
    for (const Piece &piece : pieces) {
        switch (piece.kind) {
        case Piece::Literal:
            if (!glob.parts.empty() && glob.parts.back().kind == Glob::Literal)
                glob.parts.back().bytes += piece.text.toUtf8().toStdString();
            else
                glob.parts.push_back({Glob::Literal, piece.text.toUtf8().toStdString()});
            break;
        case Piece::AnyRun:
            if (glob.parts.empty() || glob.parts.back().kind != Glob::AnyRun)
                glob.parts.push_back({Glob::AnyRun, {}});
            break;
        case Piece::AnyOne:
            glob.parts.push_back({Glob::AnyOne, {}});
            break;
        }
    }
    return glob;
}

bool holdsAny(const QString &text, std::initializer_list<char16_t> characters)
{
    for (char16_t c : characters)
        if (text.contains(QChar(c)))
            return true;
    return false;
}

} // namespace

bool FoldedPattern::Glob::matches(const char *textIn, size_t size) const
{
    const auto *text = reinterpret_cast<const unsigned char *>(textIn);
    const unsigned char *end = text + size;
    // The usual shapes at once.
    if (parts.size() == 1 && parts[0].kind == Literal)
        return parts[0].bytes.size() == size && std::memcmp(parts[0].bytes.data(), text, size) == 0;
    if (parts.size() == 2 && parts[0].kind == Literal && parts[1].kind == AnyRun)
        return parts[0].bytes.size() <= size && std::memcmp(parts[0].bytes.data(), text, parts[0].bytes.size()) == 0;
    if (parts.size() == 3 && parts[0].kind == AnyRun && parts[1].kind == Literal && parts[2].kind == AnyRun)
        return memmem(text, size, parts[1].bytes.data(), parts[1].bytes.size()) != nullptr;
    if (parts.size() == 1 && parts[0].kind == AnyRun)
        return true;

    // Wildcard matching with backtracking to the last `*` (a literal part is compared whole; it
    // begins and ends on character boundaries, as the text's characters do).
    size_t p = 0;
    const unsigned char *t = text;
    // starP is the last `*` part met and starT the text position its run reaches so far;
    // size_t(-1) means no `*` has been met yet.
    size_t starP = size_t(-1);
    const unsigned char *starT = nullptr;
    while (t < end) {
        // A `*` first matches nothing; the position is kept so that a later mismatch can widen its
        // run.
        if (p < parts.size() && parts[p].kind == AnyRun) {
            starP = p++;
            starT = t;
            continue;
        }
        bool step = false;
        if (p < parts.size()) {
            const Part &part = parts[p];
            // `?` takes exactly one code point, however many bytes it has.
            if (part.kind == AnyOne) {
                int n;
                decode(t, end, &n);
                t += n;
                ++p;
                step = true;
            } else if (size_t(end - t) >= part.bytes.size() && std::memcmp(t, part.bytes.data(), part.bytes.size()) == 0) {
                t += part.bytes.size();
                ++p;
                step = true;
            }
        }
        if (step)
            continue;
        // A mismatch with no earlier `*` cannot be recovered.
        if (starP == size_t(-1))
            return false;
        // The last `*` takes one more character and the parts after it are tried again from there.
        // For "*ab" on "aab": "ab" fails at offset 0, the star takes "a", "ab" matches at offset
        // 1, and every part is used.
        int n;
        decode(starT, end, &n);
        starT += n;
        t = starT;
        p = starP + 1;
    }
    // Trailing `*` parts match the empty rest of the text.
    while (p < parts.size() && parts[p].kind == AnyRun)
        ++p;
    return p == parts.size();
}

std::shared_ptr<const FoldedPattern> FoldedPattern::of(const ValuePattern &pattern)
{
    const auto &mods = pattern.modifiers();
    // Folded text has lost case and diacritics, so only a pattern that ignores both can be
    // answered from it.
    if (!mods.caseInsensitive || !mods.diacriticInsensitive)
        return nullptr;
    std::shared_ptr<FoldedPattern> folded(new FoldedPattern);
    if (!mods.wordBased) {
        // Stored text shows NUL and line feed as U+FFFD, so a literal holding any of the three
        // could match the wrong value.
        if (!storable(pattern.pieces()))
            return nullptr;
        folded->m_units = Units::Values;
        folded->m_whole = globOf(pattern.pieces());
        // Values are lines: a text that a value holds, or begins with, is found in the column.
        const auto &p = folded->m_whole.parts;
        // The literal holds no line feed, so any hit in the joined text lies inside one value.
        if (p.size() == 3 && p[0].kind == Glob::AnyRun && p[1].kind == Glob::Literal && p[2].kind == Glob::AnyRun) {
            folded->m_shape = Shape::Infix;
            folded->m_needle = p[1].bytes;
        } else if (p.size() == 2 && p[0].kind == Glob::Literal && p[1].kind == Glob::AnyRun) {
            folded->m_shape = Shape::Prefix;
            folded->m_start = p[0].bytes;
            folded->m_needle = '\n' + p[0].bytes;
        }
        return folded;
    }
    // Pattern words are tokens; a pattern of lone `*` alone would match values without tokens,
    // which the column does not keep.
    const ValuePattern::Pieces loneStar{{Piece::AnyRun, QString()}};
    // Lone `*` words would match a value without tokens, and those values are not in the column.
    if (std::all_of(pattern.words().begin(), pattern.words().end(),
                    [&](const ValuePattern::Pieces &word) { return word == loneStar; }))
        return nullptr;
    folded->m_units = Units::Tokens;
    if (pattern.words().size() == 1) {
        const Glob glob = globOf(pattern.words().front());
        const auto &p = glob.parts;
        // A single literal word must equal a whole token. Each token is followed by a line feed,
        // so "ab" looks for "ab\n" at the start or "\nab\n" anywhere; "abc\n" never matches.
        if (p.size() == 1 && p[0].kind == Glob::Literal) {
            folded->m_shape = Shape::Word;
            folded->m_start = p[0].bytes + '\n';
            folded->m_needle = '\n' + folded->m_start;
        } else if (p.size() == 2 && p[0].kind == Glob::Literal && p[1].kind == Glob::AnyRun) {
            folded->m_shape = Shape::Prefix;
            folded->m_start = p[0].bytes;
            folded->m_needle = '\n' + p[0].bytes;
        } else if (p.size() == 3 && p[0].kind == Glob::AnyRun && p[1].kind == Glob::Literal && p[2].kind == Glob::AnyRun) {
            folded->m_shape = Shape::Infix;
            folded->m_needle = p[1].bytes;
        }
    }
    for (const ValuePattern::Pieces &word : pattern.words()) {
        if (!storable(word))
            return nullptr;
        folded->m_words.push_back(globOf(word));
        // m_alone tells matchesRun which words are a `*` standing alone.
        folded->m_alone.push_back(word == loneStar);
    }
    return folded;
}

bool FoldedPattern::matchesValueTokens(const std::vector<std::pair<const char *, size_t>> &tokens) const
{
    // One ordinary word matches when any single token matches it.
    if (m_words.size() == 1 && !m_alone[0]) {
        for (const auto &[data, size] : tokens)
            if (m_words[0].matches(data, size))
                return true;
        return false;
    }
    // Several words, or a lone `*`, need a run of consecutive tokens, which
    // ValuePattern::matchesRun searches for with the per-token test given here.
    return ValuePattern::matchesRun(m_words.size(), tokens.size(), [&](size_t p) { return bool(m_alone[p]); },
                                    [&](size_t p, size_t v) { return m_words[p].matches(tokens[v].first, tokens[v].second); });
}

bool FoldedPattern::matches(const char *text, size_t size) const
{
    switch (m_shape) {
    case Shape::Infix:
        return memmem(text, size, m_needle.data(), m_needle.size()) != nullptr;
    case Shape::Word:
    case Shape::Prefix:
        return (size >= m_start.size() && std::memcmp(text, m_start.data(), m_start.size()) == 0)
            || memmem(text, size, m_needle.data(), m_needle.size()) != nullptr;
    case Shape::Other:
        break;
    }
    // Each line is one value and is tested whole; the last line has no line feed after it.
    if (m_units == Units::Values) {
        const char *end = text + size;
        for (const char *start = text;;) {
            const char *newline = static_cast<const char *>(std::memchr(start, '\n', size_t(end - start)));
            const char *stop = newline ? newline : end;
            if (m_whole.matches(start, size_t(stop - start)))
                return true;
            if (!newline)
                return false;
            start = newline + 1;
        }
    }
    // Tokens: each value's tokens in turn.
    std::vector<std::pair<const char *, size_t>> tokens;
    const char *end = text + size;
    const char *p = text;
    // `<=` lets the loop visit the empty remainder after a final line feed, which closes the last
    // value. In "a\nb\n\nc\n", a and b are tested together at the empty line, and c when the end
    // is reached.
    while (p <= end) {
        const char *newline = p < end ? static_cast<const char *>(std::memchr(p, '\n', size_t(end - p))) : nullptr;
        const char *stop = newline ? newline : end;
        if (stop > p) {
            tokens.emplace_back(p, size_t(stop - p));
        } else if (!tokens.empty() || !newline) {
            // An empty line, or the end: the value is complete.
            if (!tokens.empty() && matchesValueTokens(tokens))
                return true;
            tokens.clear();
        }
        if (!newline)
            break;
        p = newline + 1;
    }
    // Text ending without a line feed leaves its last value here, still untested.
    return !tokens.empty() && matchesValueTokens(tokens);
}

// Values are joined with line feeds after storable() has removed any line feed inside them, so one
// line holds exactly one value.
QString FoldedPattern::valuesText(const QStringList &normalizedValues)
{
    QString text;
    for (qsizetype i = 0; i < normalizedValues.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += storable(normalizedValues[i]);
    }
    return text;
}

QString FoldedPattern::storable(QString text)
{
    text.replace(QChar(u'\0'), QChar(u'\uFFFD'));
    text.replace(QLatin1Char('\n'), QChar(u'\uFFFD'));
    return text;
}

// U+FFFD is refused too, since in stored text it may stand for a NUL or a line feed.
bool FoldedPattern::storable(const ValuePattern::Pieces &pieces)
{
    for (const Piece &piece : pieces)
        if (piece.kind == Piece::Literal && holdsAny(piece.text, {u'\0', u'\n', u'\uFFFD'}))
            return false;
    return true;
}

// Values without tokens are left out; since each value's token text ends with a line feed, the one
// added here makes the empty line at which matches() closes a value. The result starts as a
// non-null empty string.
QString FoldedPattern::tokensText(const QStringList &valueTokenTexts)
{
    QString text(QLatin1String(""));
    for (const QString &tokens : valueTokenTexts) {
        if (tokens.isEmpty())
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += tokens;
    }
    return text;
}

} // namespace platform
