/*
 * Turns the field texts of a SearchRequest into a query string. Each field's text is split into
 * terms, each term fills the first or the second template of its field, and the clauses are
 * appended in a fixed order to the text built so far.
 */
#include "SearchQueryText.h"

#include <QSet>

namespace {

// Clause templates: the first for terms of exactly one UTF-16 code unit, the second for all
// others, the empty term included.
struct Templates
{
    const char *single;
    const char *other;
};

constexpr Templates kSubject{
    R"(( kMDItemDisplayName == "%@*"cd ))",
    R"(( kMDItemDisplayName == "*%@*"cd ))"};

constexpr Templates kEmailAddress{
    R"(( (kMDItemRecipients == "%@*"cd) || (kMDItemRecipientEmailAddresses == "%@*"cd) || (kMDItemAuthorEmailAddresses == "%@*"cd) || (kMDItemAuthors == "%@*"cd) ))",
    R"(( (kMDItemRecipients == "*%@*"cd) || (kMDItemRecipientEmailAddresses == "*%@*"cd) || (kMDItemAuthorEmailAddresses == "*%@*"cd) || (kMDItemAuthors == "*%@*"cd) ))"};

// A one-unit term gets no trailing wildcard; any other term gets one and is also tried against the
// text content.
constexpr Templates kEverywhere{
    R"(( * == "%@"cdw ))",
    R"(( * == "%@*"cdw || kMDItemTextContent == "%@*"cdw ))"};

// White space and line breaks: made on first use, kept for the life of the process.
const QSet<char16_t> &whiteStuff()
{
    // Built once under the language's thread-safe static initialisation. The loop adds every code
    // point up to U+FFFF in the space-separator category, such as U+0020 and U+00A0.
    static const QSet<char16_t> set = [] {
        QSet<char16_t> s{0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0085, 0x2028, 0x2029};
        for (char32_t c = 0; c <= 0xFFFF; ++c)
            if (QChar::category(c) == QChar::Separator_Space)
                s.insert(char16_t(c));
        return s;
    }();
    return set;
}

QString addClauses(const QString &query, const QString &fieldText, const Templates &templates)
{
    if (fieldText.isEmpty())
        return query;
    QString result = query;
    for (const QString &term : SearchQueryText::readSpaceAndQuoteDelimitedStringIntoArray(fieldText)) {
        // term.size() counts UTF-16 units, so a character outside the BMP, which takes two units,
        // gets the second template.
        QString clause = QString::fromUtf8(term.size() == 1 ? templates.single : templates.other);
        clause.replace(QStringLiteral("%@"), term);
        if (!result.isEmpty())
            result += QStringLiteral(" && ");
        result += clause;
    }
    return result;
}

} // namespace

QString SearchQueryText::trimWhiteStuff(const QString &text)
{
    const QSet<char16_t> &set = whiteStuff();
    qsizetype start = 0, end = text.size();
    while (start < end && set.contains(text.at(start).unicode()))
        ++start;
    while (end > start && set.contains(text.at(end - 1).unicode()))
        --end;
    return text.mid(start, end - start);
}

QStringList SearchQueryText::readSpaceAndQuoteDelimitedStringIntoArray(const QString &text)
{
    const QChar quote = QLatin1Char('"');
    QString spaced = text;
    // Padding each quote with blanks makes it a piece of its own: a "b c" splits into a, an empty
    // piece, a quote, b, c, a quote and an empty piece.
    spaced.replace(quote, QStringLiteral(" \" "));
    const QStringList pieces = spaced.split(QLatin1Char(' '));

    QStringList terms;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        if (piece.isEmpty())
            continue;
        if (!piece.contains(quote)) {
            terms.append(trimWhiteStuff(piece));
            continue;
        }
        // A phrase: the pieces after the opening quote, each with one blank after it, up to and
        // including the closing quote (or the last piece).
        QString phrase;
        qsizetype j = i + 1;
        // Empty pieces inside a phrase still add a blank, so runs of blanks in it are kept. With
        // no closing quote the phrase runs to the end and j ends at pieces.size(), which ends the
        // outer loop.
        for (; j < pieces.size(); ++j) {
            phrase += pieces.at(j);
            phrase += QLatin1Char(' ');
            if (pieces.at(j).contains(quote))
                break;
        }
        phrase.remove(quote);
        terms.append(trimWhiteStuff(phrase));
        // Skips past the closing quote: the outer ++i moves on to the piece after it.
        i = j;
    }

    QStringList joined;
    for (qsizetype i = 0; i < terms.size(); ++i) {
        if (terms.at(i).endsWith(QLatin1Char(':')) && i + 1 < terms.size()) {
            // The two terms are joined without a blank: from: and bob give from:bob. A colon term
            // that comes last stays alone.
            joined.append(terms.at(i) + terms.at(i + 1));
            ++i;
        } else {
            joined.append(terms.at(i));
        }
    }
    return joined;
}

QString SearchQueryText::addSubjectSearch(const QString &query) const
{
    return addClauses(query, m_request.subjectSearch, kSubject);
}

QString SearchQueryText::addEmailSearch(const QString &query) const
{
    return addClauses(query, m_request.emailAddressSearch, kEmailAddress);
}

QString SearchQueryText::addAllSearch(const QString &query) const
{
    return addClauses(query, m_request.everywhereSearch, kEverywhere);
}

QString SearchQueryText::currentQueryString() const
{
    return addAllSearch(addEmailSearch(addSubjectSearch(QString())));
}

QStringList SearchQueryText::currentSearchDirectories() const
{
    if (m_request.pathConstraint.isEmpty())
        return {};
    return {m_request.pathConstraint};
}
