#pragma once
// The one normalisation of text for searching: the index's searchable columns and the query
// matcher both go through it, so that what a user types meets what the files hold.
//
// Normalising folds case the Unicode way ("Straße" and "STRASSE" become "strasse"), takes the
// diacritics off letters ("Café" becomes "cafe"; the voicing marks of Japanese kana stay, as they
// make different words) and composes what is left (NFC).
//
// Words are found by the Unicode word boundaries of ICU, whose dictionaries also split Japanese,
// Chinese and Thai text, which has no spaces, into words. A word holds at least one letter, digit
// or ideograph; spaces and punctuation between words are not words.

#include <QString>
#include <QStringList>

namespace platform {

class SearchText
{
public:
    // The text, case folded, without diacritics, composed.
    static QString normalize(const QString &text);

    // The words of the text in their order, each normalised.
    static QStringList words(const QString &text);

    // The words of the text, normalised, joined by single spaces: the text the index stores.
    static QString indexText(const QString &text);
};

} // namespace platform
