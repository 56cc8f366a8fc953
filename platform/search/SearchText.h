#pragma once
// The one normalisation of text for searching: the index's searchable columns and the query
// matcher both go through it, so that what a user types meets what the files hold.
//
// Normalising folds case the Unicode way ("Straße" and "STRASSE" become "strasse"), takes the
// diacritics off letters ("Café" becomes "cafe"; the voicing marks of Japanese kana stay, as they
// make different words) and composes what is left (NFC).
//
// Tokens are the segments of a text between the Unicode word boundaries of ICU, whose
// dictionaries also split Japanese, Chinese, Thai, Lao, Khmer and Burmese text, which has no
// spaces, into words. The text is split as it stands and each segment is folded afterwards: the
// dictionaries know words with their marks, not without. Segments made only of white space are
// not tokens, nor are segments that folding empties; every other segment is, so a punctuation
// mark is a token of its own. Words are the tokens that hold a letter, digit or ideograph.
// The index stores the tokens, and word-based matching compares tokens, so both sides split text
// in exactly the same way. A token never holds a line feed (a word boundary always falls on
// both sides of one).

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

class SearchText
{
public:
    // The text, case folded, without diacritics, composed.
    static QString normalize(const QString &text);
    // The text composed, and case folded and/or without diacritics as asked.
    static QString fold(const QString &text, bool caseInsensitive, bool diacriticInsensitive);

    struct Span
    {
        qsizetype start = 0;
        qsizetype length = 0;
    };
    // The tokens of the text as it stands (nothing folded), as spans of UTF-16 code units.
    static QList<Span> segments(const QString &text);

    // The tokens of the text, each folded as asked (normalised by default), in order.
    static QStringList tokens(const QString &text, bool caseInsensitive = true, bool diacriticInsensitive = true);

    // The words of the text, normalised, in order.
    static QStringList words(const QString &text);

    // The normalised tokens of the text, each followed by a line feed (the store's token text).
    static QString indexText(const QString &text);

    // What decides how text is split and folded: the rules of this code, ICU's version (its
    // dictionaries and word-break rules) and Unicode's (case folding, marks). A store of tokens
    // made under another layout is made again.
    static QString tokenLayout();

    // True when the character is a letter, digit or ideograph.
    static bool isWordCharacter(char32_t c);
};

} // namespace platform
