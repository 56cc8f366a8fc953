#pragma once
// A comparison's pattern made ready for the store's folded columns, so that the store itself
// (an SQL function over a column's UTF-8 text) can tell a matching row without decoding it.
//
// Folded columns hold text normalised by SearchText (case and diacritics folded, composed):
// - values: the values of one or more attributes, each normalised whole, one per line;
// - tokens: the tokens of the values (SearchText::tokens), each followed by a line feed; the
//   values are separated by one more line feed (an empty line).
// A NUL or line feed inside a value is stored as U+FFFD (FTS5's trigram tokenizer ends a text at
// NUL): a pattern without them matches the stored text as it matches the value.
//
// Only patterns with both the `c` and `d` modifiers match folded text as they match the values
// themselves; of() gives none for the others, and for those that hold NUL, a line feed or U+FFFD.

#include "ValuePattern.h"

#include <QByteArray>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class FoldedPattern
{
public:
    enum class Units { Values, Tokens };

    // The pattern for columns of the given units: without `w` over values, with `w` over tokens.
    // None where the folded column cannot answer exactly.
    static std::shared_ptr<const FoldedPattern> of(const ValuePattern &pattern);

    Units units() const { return m_units; }
    // The text a matching column holds somewhere, when that is all the pattern asks ("*er*");
    // empty otherwise.
    QString infix() const { return m_shape == Shape::Infix ? QString::fromStdString(m_needle) : QString(); }

    // True when some value (some run of consecutive tokens of one value) of the column text
    // matches.
    bool matches(const char *text, size_t size) const;

    // The glob of one piece list as UTF-8: literal bytes and wildcards.
    struct Glob
    {
        enum Kind : unsigned char { Literal, AnyRun, AnyOne };
        struct Part
        {
            Kind kind;
            std::string bytes;
        };
        std::vector<Part> parts;
        bool matches(const char *text, size_t size) const;
    };

    // The column texts, as the store writes them.
    static QString valuesText(const QStringList &normalizedValues);
    static QString tokensText(const QStringList &valueTokenTexts);   // each SearchText::indexText
    // A value as it is stored (NUL and line feeds made U+FFFD), before it is tokenised or
    // joined; and whether literal pattern pieces can be looked for in stored text.
    static QString storable(QString text);
    static bool storable(const ValuePattern::Pieces &pieces);

private:
    FoldedPattern() = default;
    bool matchesValueTokens(const std::vector<std::pair<const char *, size_t>> &tokens) const;

    Units m_units = Units::Values;
    // A pattern (one pattern word) that is a text, begins with one or holds one: found in the
    // column's text as a whole, for values and tokens end with a line feed and begin after one
    // (or at the start), and the text holds none.
    enum class Shape { Other, Word, Prefix, Infix } m_shape = Shape::Other;
    std::string m_needle;               // the text, with the line feeds around it the shape needs
    std::string m_start;                // what the token text begins with when its first token matches
    Glob m_whole;                       // values
    std::vector<Glob> m_words;          // tokens: one per pattern word
    std::vector<bool> m_alone;          // the word is a `*` standing alone
};

} // namespace platform
