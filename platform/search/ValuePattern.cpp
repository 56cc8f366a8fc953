/*
 * Compiles a query value into code-point globs and matches attribute values against them. The
 * constructor unescapes the raw value, folds its literal runs as the modifiers ask and flattens
 * the pieces into one glob. With word-based matching it also splits the literal text with
 * SearchText, attaches each wildcard to a token or keeps it alone, and builds one glob per pattern
 * word. matches either globs the whole folded value, or tokenises the value and lets matchesRun
 * find a run of consecutive tokens by memoised search.
 */
#include "ValuePattern.h"

#include "SearchText.h"

#include <functional>

namespace platform {

namespace {

// A pattern flattened to code points, for matching.
struct Glob
{
    // Both markers lie above U+10FFFF, so no code point of a text collides with them.
    enum : char32_t { AnyRun = 0xFFFFFFFF, AnyOne = 0xFFFFFFFE };
    std::u32string code;
};

Glob flatten(const ValuePattern::Pieces &pieces)
{
    Glob glob;
    for (const ValuePattern::Piece &piece : pieces) {
        switch (piece.kind) {
        case ValuePattern::Piece::Literal:
            for (char32_t c : piece.text.toUcs4())
                glob.code.push_back(c);
            break;
        case ValuePattern::Piece::AnyRun:
            // Consecutive `*` collapse into one, which matches the same texts with less
            // backtracking.
            if (glob.code.empty() || glob.code.back() != Glob::AnyRun)
                glob.code.push_back(Glob::AnyRun);
            break;
        case ValuePattern::Piece::AnyOne:
            glob.code.push_back(Glob::AnyOne);
            break;
        }
    }
    return glob;
}

// Wildcard matching of the whole text, with backtracking to the last `*` only (linear for
// patterns without `*`, quadratic at worst).
bool globMatch(const std::u32string &pattern, const std::u32string &text)
{
    // starP and starT remember the last `*` and where it began absorbing; on a mismatch the star
    // takes one more character and matching resumes after it. Example: "a*c" on "abc": "a"
    // matches, the star is recorded at t=1, "c" fails on "b", the star absorbs "b", and "c"
    // matches at t=2.
    size_t p = 0, t = 0, starP = std::u32string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == Glob::AnyRun) {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == Glob::AnyOne || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starP != std::u32string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // With the text used up only trailing `*` may remain, so an empty pattern matches only an
    // empty text.
    while (p < pattern.size() && pattern[p] == Glob::AnyRun)
        ++p;
    return p == pattern.size();
}

std::u32string toUcs4(const QString &text)
{
    std::u32string result;
    result.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            result.push_back(c.unicode());
        }
    }
    return result;
}

// One character of the raw value: a literal character or a wildcard.
struct RawChar
{
    QChar c;
    ValuePattern::Piece::Kind kind = ValuePattern::Piece::Literal;
};

QList<RawChar> unescape(const QString &raw)
{
    QList<RawChar> chars;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        // A trailing backslash with nothing after it stays a literal backslash; an escaped `*` or
        // `?` becomes a literal.
        if (c == QLatin1Char('\\') && i + 1 < raw.size())
            chars.append({raw.at(++i), ValuePattern::Piece::Literal});
        else if (c == QLatin1Char('*'))
            chars.append({c, ValuePattern::Piece::AnyRun});
        else if (c == QLatin1Char('?'))
            chars.append({c, ValuePattern::Piece::AnyOne});
        else
            chars.append({c, ValuePattern::Piece::Literal});
    }
    return chars;
}

} // namespace

ValuePattern::ValuePattern(const QString &raw, Modifiers modifiers) : m_modifiers(modifiers)
{
    const QList<RawChar> chars = unescape(raw);
    // Pieces: literal runs folded as one text each, wildcards between them.
    QString literal;
    auto flush = [&] {
        if (!literal.isEmpty())
            m_pieces.append({Piece::Literal, fold(literal)});
        literal.clear();
    };
    for (const RawChar &rc : chars) {
        if (rc.kind == Piece::Literal) {
            literal.append(rc.c);
        } else {
            flush();
            m_pieces.append({rc.kind, QString()});
        }
    }
    flush();
    // Drops literals that folding emptied, such as a run of marks alone under diacritic folding.
    m_pieces.removeIf([](const Piece &p) { return p.kind == Piece::Literal && p.text.isEmpty(); });

    m_glob = flatten(m_pieces).code;
    // Without word matching only m_pieces and m_glob are built.
    if (!m_modifiers.wordBased)
        return;

    // Words: the literal text as written is split into tokens (as the index splits values);
    // each wildcard joins the token it touches (inside it, or at its end, or else at its start)
    // or stands alone. The literal parts of each word are folded afterwards.
    QString text;
    struct Wild
    {
        qsizetype at;
        Piece::Kind kind;
    };
    QList<Wild> wilds;
    // text is the unescaped literal text; each wildcard records the offset where it stood, the
    // index of the literal character after it.
    for (const RawChar &rc : chars) {
        if (rc.kind == Piece::Literal)
            text += rc.c;
        else
            wilds.append({text.size(), rc.kind});
    }
    const QList<SearchText::Span> spans = SearchText::segments(text);
    // Each token's wildcards, by position within the token.
    QList<QList<Wild>> tokenWilds(spans.size());
    QList<QPair<qsizetype, Piece::Kind>> alone;   // position, kind
    // Example: "inv* x" gives text "inv x" with the `*` at 3, the end of "inv", so it joins that
    // token; in "a*b" the `*` at 1 lies inside the single token "ab"; in "a * b" the `*` at 2
    // touches neither "a" nor "b" and stands alone.
    for (const Wild &w : wilds) {
        int owner = -1;
        for (int i = 0; i < spans.size() && owner < 0; ++i)
            if (w.at > spans[i].start && w.at < spans[i].start + spans[i].length)
                owner = i;
        for (int i = 0; i < spans.size() && owner < 0; ++i)
            if (w.at == spans[i].start + spans[i].length)
                owner = i;
        for (int i = 0; i < spans.size() && owner < 0; ++i)
            if (w.at == spans[i].start)
                owner = i;
        if (owner >= 0)
            tokenWilds[owner].append(w);
        else
            alone.append({w.at, w.kind});
    }
    // Walk tokens and lone wildcards in text order.
    qsizetype nextAlone = 0;
    const Pieces loneStar{{Piece::AnyRun, QString()}};
    // Lone wildcards go into both lists as one-piece words, keeping m_words and m_indexWords
    // parallel entry for entry.
    auto emitAloneBefore = [&](qsizetype position, bool inclusive) {
        while (nextAlone < alone.size()
               && (alone[nextAlone].first < position || (inclusive && alone[nextAlone].first == position))) {
            const Pieces lone{{alone[nextAlone].second, QString()}};
            m_words.append(lone);
            m_indexWords.append(lone);
            ++nextAlone;
        }
    };
    for (int i = 0; i < spans.size(); ++i) {
        const qsizetype start = spans[i].start, end = start + spans[i].length;
        emitAloneBefore(start, true);
        Pieces word, indexWord;
        auto addLiteral = [&](qsizetype from, qsizetype to) {
            const QString part = text.mid(from, to - from);
            if (QString f = fold(part); !f.isEmpty())
                word.append({Piece::Literal, f});
            if (QString n = SearchText::normalize(part); !n.isEmpty())
                indexWord.append({Piece::Literal, n});
        };
        qsizetype at = start;
        // Wildcards come in text order; qMax keeps at from moving back, and several wildcards at
        // one offset, as in "a**b", add no literal between them.
        for (const Wild &w : tokenWilds[i]) {
            if (w.at > at)
                addLiteral(at, w.at);
            at = qMax(at, w.at);
            word.append({w.kind, QString()});
            indexWord.append({w.kind, QString()});
        }
        if (end > at)
            addLiteral(at, end);
        // A token that folding empties is no token (as in the index).
        if (word.isEmpty())
            continue;
        m_words.append(word);
        m_indexWords.append(indexWord);
    }
    // Lone wildcard offsets never exceed text.size(), so this emits all that remain after the last
    // token.
    emitAloneBefore(text.size() + 1, false);
    // Neighbouring lone `*` are one.
    for (qsizetype i = m_words.size() - 1; i > 0; --i)
        if (m_words[i] == loneStar && m_words[i - 1] == loneStar) {
            // Going from the back keeps the lower indices valid; the same entry leaves
            // m_indexWords so the lists stay parallel.
            m_words.removeAt(i);
            m_indexWords.removeAt(i);
        }
    for (const Pieces &word : m_words) {
        m_wordGlobs.push_back(flatten(word).code);
        // Only a lone `*` counts as alone; a lone `?` is an ordinary word matching a token of
        // exactly one code point.
        m_wordAlone.push_back(word == loneStar);
    }
}

QString ValuePattern::fold(const QString &text) const
{
    return SearchText::fold(text, m_modifiers.caseInsensitive, m_modifiers.diacriticInsensitive);
}

bool ValuePattern::matches(const QString &value) const
{
    if (!m_modifiers.wordBased)
        return globMatch(m_glob, toUcs4(fold(value)));
    // The value's tokens are folded with the same modifiers as the pattern's literal parts.
    return matchesWords(SearchText::tokens(value, m_modifiers.caseInsensitive, m_modifiers.diacriticInsensitive));
}

bool ValuePattern::matchesWords(const QStringList &valueWords) const
{
    // A pattern with no words matches only a value with no tokens.
    if (m_words.isEmpty())
        return valueWords.isEmpty();
    const std::vector<std::u32string> &patterns = m_wordGlobs;
    const std::vector<bool> &alone = m_wordAlone;
    std::vector<std::u32string> words;
    for (const QString &w : valueWords)
        words.push_back(toUcs4(w));

    return matchesRun(patterns.size(), words.size(), [&](size_t p) { return bool(alone[p]); },
                      [&](size_t p, size_t v) { return globMatch(patterns[p], words[v]); });
}

bool ValuePattern::matchesRun(size_t words, size_t tokens, const std::function<bool(size_t)> &alone,
                              const std::function<bool(size_t, size_t)> &matches)
{
    const size_t columns = tokens + 1;
    // memo holds -1 for unknown and 0 or 1 for a settled (pattern word, token) state; v runs up to
    // tokens inclusive, hence tokens + 1 columns per row.
    std::vector<signed char> memo((words + 1) * columns, -1);
    std::function<bool(size_t, size_t)> from = [&](size_t p, size_t v) -> bool {
        // All pattern words are placed; tokens after the run may remain, so the run need not reach
        // the value's end.
        if (p == words)
            return true;
        signed char &known = memo[p * columns + v];
        if (known >= 0)
            return known;
        bool result = false;
        if (alone(p)) {
            // A lone `*` may take zero tokens (next == v) up to all remaining ones.
            for (size_t next = v; next <= tokens && !result; ++next)
                result = from(p + 1, next);
        } else {
            result = v < tokens && matches(p, v) && from(p + 1, v + 1);
        }
        known = result ? 1 : 0;
        return result;
    };
    // The memo is shared across start positions, so each state is settled once. Example: words
    // `*`, "b" over tokens "a", "b": from(0,0) tries from(1,0), which fails on "a", then
    // from(1,1), which matches "b" and reaches from(2,2).
    for (size_t start = 0; start <= tokens; ++start)
        if (from(0, start))
            return true;
    return false;
}

bool ValuePattern::matchesAny(const QVariant &value) const
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return matches(value.toString());
    case QMetaType::QStringList:
        for (const QString &s : value.toStringList())
            if (matches(s))
                return true;
        return false;
    case QMetaType::QVariantList:
        // Only string elements of a variant list are tried; others, nested lists included, are
        // skipped.
        for (const QVariant &v : value.toList())
            if (v.typeId() == QMetaType::QString && matches(v.toString()))
                return true;
        return false;
    default:
        return false;
    }
}

} // namespace platform
