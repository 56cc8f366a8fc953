#pragma once
// The value of a comparison in the query language, made ready for matching attribute values.
//
// In the value `*` stands for any run of characters and `?` for any one character; a backslash
// makes the character after it an ordinary one (`\*`, `\?`, `\"`, `\\`).
//
// Modifiers: `c` matches without regard to case (Unicode case folding), `d` without regard to
// diacritics, `w` word by word: the pattern's words must equal consecutive words of the value
// (words by ICU word boundaries, so Japanese, Chinese and Thai text has words too; the value and
// the pattern are split as written, and each word folded afterwards), a wildcard at
// either end of a pattern word matching the rest of that value word ("inv*" matches a word that
// begins with "inv"), and a `*` standing alone matching any run of words. Without `w` the
// pattern must match the whole value ("*voice*" matches values that contain "voice").

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <string>
#include <vector>

namespace platform {

class ValuePattern
{
public:
    struct Modifiers
    {
        bool caseInsensitive = false;
        bool diacriticInsensitive = false;
        bool wordBased = false;
    };

    // One piece of a pattern: literal text (already folded as the modifiers ask) or a wildcard.
    struct Piece
    {
        enum Kind { Literal, AnyRun, AnyOne } kind = Literal;
        QString text;
        bool operator==(const Piece &) const = default;
    };
    using Pieces = QList<Piece>;

    // `raw` is the value as written between the quotes, escapes and all.
    ValuePattern(const QString &raw, Modifiers modifiers);

    const Modifiers &modifiers() const { return m_modifiers; }
    // Without `w`: the whole pattern. With `w`: one entry per pattern word, in order; an entry
    // holding a single AnyRun alone is a `*` standing alone.
    const QList<Pieces> &words() const { return m_words; }
    // The words with their literal parts normalised (case and diacritics folded) whatever the
    // modifiers: what the index holds. One entry per entry of words().
    const QList<Pieces> &indexWords() const { return m_indexWords; }
    const Pieces &pieces() const { return m_pieces; }

    // True when the text (one value) matches.
    bool matches(const QString &value) const;
    // True when any value matches: a text, or each text of a list (multi-valued attributes).
    // Values that are not texts (dates, numbers) never match.
    bool matchesAny(const QVariant &value) const;

    // The value folded as the modifiers ask.
    QString fold(const QString &text) const;

    // Whether `words` pattern words match consecutive tokens (of `tokens`) from some token on:
    // alone(p) tells that word p is a `*` standing alone, which takes any run of tokens;
    // matches(p, v) whether word p matches token v. Each (p, v) is worked out once, so lone
    // wildcards cannot make the search explode.
    static bool matchesRun(size_t words, size_t tokens, const std::function<bool(size_t)> &alone,
                           const std::function<bool(size_t, size_t)> &matches);

private:
    bool matchesWords(const QStringList &valueWords) const;

    Modifiers m_modifiers;
    Pieces m_pieces;
    QList<Pieces> m_words;
    QList<Pieces> m_indexWords;
    // Ready for matching: the pattern, and each pattern word, as code points with wildcards.
    std::u32string m_glob;
    std::vector<std::u32string> m_wordGlobs;
    std::vector<bool> m_wordAlone;
};

} // namespace platform
