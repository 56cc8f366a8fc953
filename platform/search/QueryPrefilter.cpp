#include "QueryPrefilter.h"

#include "FoldedPattern.h"
#include "MetadataItem.h"
#include "SearchText.h"

#include <unicode/uchar.h>

#include <QSet>

namespace platform {

namespace {

using Node = QueryExpression::Node;
using Kind = QueryExpression::Kind;
using Piece = ValuePattern::Piece;

// Columns of the store's indexes.
const QString kName = QStringLiteral("name");
const QString kPeople = QStringLiteral("people");
const QString kOther = QStringLiteral("other");
const QString kContent = QStringLiteral("content");

const QStringList &peopleAttributes()
{
    static const QStringList names{QString::fromLatin1(MetadataItem::kAuthors),
                                   QString::fromLatin1(MetadataItem::kAuthorEmailAddresses),
                                   QString::fromLatin1(MetadataItem::kRecipients),
                                   QString::fromLatin1(MetadataItem::kRecipientEmailAddresses)};
    return names;
}

// Where the texts of a set of attributes are indexed, and whether those columns hold nothing
// but these attributes.
struct Columns
{
    QStringList names;   // in the store's order
    bool covered = true;
};

std::optional<Columns> columnsOf(const QSet<QString> &attributes)
{
    const QString any = QString::fromLatin1(QueryExpression::kAnyAttribute);
    bool name = false, people = false, other = false, content = false;
    bool peopleCovered = false, otherCovered = false;
    int peopleCount = 0;
    for (const QString &a : attributes) {
        if (a == any) {
            name = people = other = true;
            peopleCovered = otherCovered = true;
        } else if (a == QLatin1StringView(QueryExpression::kPath)) {
            return std::nullopt;   // not indexed
        } else if (a == QLatin1StringView(MetadataItem::kDisplayName)) {
            name = true;
        } else if (a == QLatin1StringView(QueryExpression::kTextContent)) {
            content = true;
        } else if (peopleAttributes().contains(a)) {
            people = true;
            ++peopleCount;
        } else {
            other = true;
        }
    }
    if (peopleCount == peopleAttributes().size())
        peopleCovered = true;
    Columns c;
    if (name)
        c.names.append(kName);
    if (people)
        c.names.append(kPeople);
    if (other)
        c.names.append(kOther);
    if (content)
        c.names.append(kContent);
    c.covered = (!people || peopleCovered) && (!other || otherCovered);
    return c;
}

struct Filter
{
    QList<SearchStore::Prefilter> parts;   // all of them hold for every matching item
    bool ftsExact = false;                 // the parts alone give exactly the matching items
    std::optional<SearchStore::Check> check;   // gives exactly the matching items
};

bool onlySubstringColumns(const QStringList &columns)
{
    for (const QString &c : columns)
        if (c != kName && c != kPeople)
            return false;
    return true;
}

// A text the index can look for as it stands (FoldedPattern::storable).
bool searchable(const QString &text)
{
    return FoldedPattern::storable({{Piece::Literal, text}});
}

qsizetype characters(const QString &text)
{
    return text.toUcs4().size();
}

// The runs of a folded text that no word boundary can cross: letters and digits of the scripts
// written with spaces (between two of them ICU never breaks; the dictionary scripts and
// ideographs it may). Inside a token of the value wherever the text occurs in a value.
QStringList unbrokenRuns(const QString &text)
{
    QStringList runs;
    QString run;
    for (char32_t c : text.toUcs4()) {
        const int wb = u_getIntPropertyValue(UChar32(c), UCHAR_WORD_BREAK);
        if (wb == U_WB_ALETTER || wb == U_WB_HEBREW_LETTER || wb == U_WB_NUMERIC) {
            run += QString::fromUcs4(&c, 1);
        } else if (!run.isEmpty()) {
            runs.append(run);
            run.clear();
        }
    }
    if (!run.isEmpty())
        runs.append(run);
    return runs;
}

// The trigrams of the longest of these texts that has three characters or more (or the pair of
// one of two characters), on `grams`, in these of its columns.
std::optional<SearchStore::Prefilter> gramsOf(const QStringList &texts, const QStringList &columns)
{
    QString longest;
    for (const QString &t : texts)
        if (searchable(t) && characters(t) > characters(longest))
            longest = t;
    if (characters(longest) < 2)
        return std::nullopt;
    const bool all = columns == QStringList{kName, kPeople, kOther, kContent};
    return SearchStore::Prefilter{SearchStore::Index::Grams, FtsExpression::trigrams(longest, all ? QStringList() : columns)};
}

// The check of a pattern over the folded columns of these index columns, when it decides
// exactly.
std::optional<SearchStore::Check> checkOf(const Columns &columns, const ValuePattern &pattern)
{
    using Column = SearchStore::Column;
    if (!columns.covered)
        return std::nullopt;
    const auto folded = FoldedPattern::of(pattern);
    if (!folded)
        return std::nullopt;
    const bool words = folded->units() == FoldedPattern::Units::Tokens;
    if (!words && !onlySubstringColumns(columns.names))
        return std::nullopt;
    SearchStore::Check any{SearchStore::Check::Any, Column::NameValue, nullptr, {}};
    for (const QString &name : columns.names) {
        Column column;
        if (name == kName)
            column = words ? Column::NameTokens : Column::NameValue;
        else if (name == kPeople)
            column = words ? Column::PeopleTokens : Column::PeopleValues;
        else if (name == kOther)
            column = Column::OtherTokens;
        else
            column = Column::ContentTokens;
        any.children.append({SearchStore::Check::Match, column, folded, {}});
    }
    if (any.children.size() == 1)
        return any.children.front();
    return any;
}

Filter compareFilter(const QSet<QString> &attributes, const ValuePattern &pattern)
{
    Filter f;
    const auto columns = columnsOf(attributes);
    if (!columns || columns->names.isEmpty())
        return f;
    f.check = checkOf(*columns, pattern);
    const auto &mods = pattern.modifiers();
    // The index folds case and diacritics: without both modifiers, its rows are a superset.
    const bool foldsLikeIndex = mods.caseInsensitive && mods.diacriticInsensitive;

    if (!mods.wordBased) {
        const ValuePattern::Pieces &p = pattern.pieces();
        QStringList literals;
        for (const Piece &piece : p)
            if (piece.kind == Piece::Literal)
                literals.append(SearchText::normalize(piece.text));
        if (onlySubstringColumns(columns->names)) {
            // Each literal of three characters or more lies inside the value: trigrams, with
            // positions, of the values.
            QString longest;
            for (const QString &l : std::as_const(literals))
                if (searchable(l) && characters(l) > characters(longest))
                    longest = l;
            // "*text*": the column contains the text.
            const bool contains = foldsLikeIndex && columns->covered && p.size() == 3 && p[0].kind == Piece::AnyRun
                                  && p[1].kind == Piece::Literal && p[2].kind == Piece::AnyRun;
            if (characters(longest) >= 3) {
                f.parts.append({SearchStore::Index::Substrings, FtsExpression::term(longest, false, columns->names)});
                f.ftsExact = contains;
                return f;
            }
            // Two characters: the pairs of one column.
            if (characters(longest) == 2 && columns->names.size() == 1) {
                f.parts.append({columns->names.front() == kName ? SearchStore::Index::NamePairs
                                                                : SearchStore::Index::PeoplePairs,
                                FtsExpression::quote(longest)});
                f.ftsExact = contains;
                return f;
            }
        } else {
            // Texts and other attributes keep their tokens only: the runs of a literal that lie
            // inside one token have their trigrams there.
            QStringList runs;
            for (const QString &l : std::as_const(literals))
                runs += unbrokenRuns(l);
            if (auto grams = gramsOf(runs, columns->names)) {
                f.parts.append(*grams);
                // "*text*" over the text content alone, where no word boundary can fall inside
                // the text: the text holds it exactly when one of its tokens does, and so the
                // content's pairs and trigrams tell exactly for a text of two or three characters.
                const bool contains = foldsLikeIndex && p.size() == 3 && p[0].kind == Piece::AnyRun
                                      && p[1].kind == Piece::Literal && p[2].kind == Piece::AnyRun;
                if (contains && columns->names == QStringList{kContent} && runs == QStringList{literals.first()}) {
                    if (const auto folded = FoldedPattern::of(pattern); folded && !folded->infix().isEmpty()) {
                        f.check = SearchStore::Check{SearchStore::Check::Match, SearchStore::Column::ContentTokens,
                                                     folded, {}};
                        f.ftsExact = characters(runs.first()) <= 3;
                    }
                }
                return f;
            }
        }
        // "text...": a value of the column begins with the text's first character (the pair
        // index of that one column knows), and so does its first token when that character is
        // a letter, digit or ideograph.
        if (!p.isEmpty() && p[0].kind == Piece::Literal) {
            const QList<uint> ucs = literals.first().toUcs4();
            if (!ucs.isEmpty() && columns->names.size() == 1 && onlySubstringColumns(columns->names)
                && searchable(literals.first())) {
                const QString first = QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs.constData()), 1);
                f.parts.append({columns->names.front() == kName ? SearchStore::Index::NamePairs
                                                                : SearchStore::Index::PeoplePairs,
                                FtsExpression::quote(QLatin1Char('\n') + first)});
                // "x*": a value begins with the character.
                f.ftsExact = foldsLikeIndex && columns->covered && p.size() == 2 && p[1].kind == Piece::AnyRun
                             && ucs.size() == 1;
                return f;
            }
            if (ucs.isEmpty() || !SearchText::isWordCharacter(char32_t(ucs.first())))
                return f;
            const QString first = QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs.constData()), 1);
            const bool initial = columns->names == QStringList{kName};
            f.parts.append({SearchStore::Index::Words, FtsExpression::term(first, true, columns->names, initial)});
        }
        return f;
    }

    // Word-based: each pattern word is one token of the index.
    const QList<ValuePattern::Pieces> &words = pattern.indexWords();
    if (words.isEmpty())
        return f;
    auto literalOf = [](const ValuePattern::Pieces &w) -> std::optional<QString> {
        if (w.size() == 1 && w[0].kind == Piece::Literal)
            return w[0].text;
        return std::nullopt;
    };
    auto prefixOf = [](const ValuePattern::Pieces &w) -> std::optional<QString> {
        if (w.size() == 2 && w[0].kind == Piece::Literal && w[1].kind == Piece::AnyRun)
            return w[0].text;
        return std::nullopt;
    };
    // A phrase of literal words, the last of which may end in `*`.
    bool phrase = true;
    QStringList tokens;
    bool prefix = false;
    for (qsizetype i = 0; i < words.size() && phrase; ++i) {
        if (auto l = literalOf(words[i]); l && searchable(*l)) {
            tokens.append(*l);
        } else if (auto pr = prefixOf(words[i]); pr && searchable(*pr) && i == words.size() - 1) {
            tokens.append(*pr);
            prefix = true;
        } else {
            phrase = false;
        }
    }
    if (phrase) {
        f.parts.append({SearchStore::Index::Words, FtsExpression::phrase(tokens, prefix, columns->names)});
        f.ftsExact = foldsLikeIndex && columns->covered && pattern.words().size() == words.size();
        return f;
    }
    // Otherwise every pattern word that begins with text narrows the rows, and the longest text
    // inside a word, through its trigrams.
    QStringList inner;
    for (const ValuePattern::Pieces &w : words) {
        for (const Piece &piece : w)
            if (piece.kind == Piece::Literal)
                inner.append(piece.text);
        if (w.isEmpty() || w[0].kind != Piece::Literal || !searchable(w[0].text))
            continue;
        const bool whole = w.size() == 1;
        f.parts.append({SearchStore::Index::Words, FtsExpression::term(w[0].text, !whole, columns->names)});
    }
    if (auto grams = gramsOf(inner, columns->names)) {
        f.parts.append(*grams);
        // "*ab*" or "*abc*" over columns of `grams` that hold nothing else: a row holds the pair
        // or trigram exactly when a token of those columns holds the characters.
        const ValuePattern::Pieces &w = words.front();
        const qsizetype length = w.size() == 3 ? characters(w[1].text) : 0;
        f.ftsExact = foldsLikeIndex && columns->covered && words.size() == 1 && w.size() == 3 && w[0].kind == Piece::AnyRun
                     && w[1].kind == Piece::Literal && w[2].kind == Piece::AnyRun && (length == 2 || length == 3)
                     && searchable(w[1].text) && pattern.words().size() == words.size();
    }
    return f;
}

bool sameComparisons(const Node &node)
{
    const Node &first = node.children.front();
    for (const Node &child : node.children) {
        if (child.kind != Kind::Compare || !child.equal)
            return false;
        if (child.pattern->pieces() != first.pattern->pieces() || child.pattern->words() != first.pattern->words())
            return false;
        const auto &a = child.pattern->modifiers();
        const auto &b = first.pattern->modifiers();
        if (a.caseInsensitive != b.caseInsensitive || a.diacriticInsensitive != b.diacriticInsensitive
            || a.wordBased != b.wordBased)
            return false;
    }
    return true;
}

Filter filterOf(const Node &node)
{
    switch (node.kind) {
    case Kind::Compare: {
        if (node.equal)
            return compareFilter({node.attribute}, *node.pattern);
        // `!=`: no candidates; the check of `==`, negated.
        Filter f;
        if (Filter equal = compareFilter({node.attribute}, *node.pattern); equal.check)
            f.check = SearchStore::Check{SearchStore::Check::Not, {}, nullptr, {*equal.check}};
        return f;
    }
    case Kind::Not: {
        Filter f;
        if (Filter child = filterOf(node.children.front()); child.check)
            f.check = SearchStore::Check{SearchStore::Check::Not, {}, nullptr, {*child.check}};
        return f;
    }
    case Kind::And: {
        Filter f;
        f.ftsExact = true;
        SearchStore::Check all{SearchStore::Check::All, {}, nullptr, {}};
        bool checked = true;
        for (const Node &child : node.children) {
            Filter c = filterOf(child);
            f.ftsExact = f.ftsExact && c.ftsExact && !c.parts.isEmpty();
            f.parts += c.parts;
            if (c.check)
                all.children.append(*c.check);
            else
                checked = false;
        }
        f.ftsExact = f.ftsExact && !f.parts.isEmpty();
        if (checked)
            f.check = all;
        return f;
    }
    case Kind::Or: {
        if (node.children.front().kind == Kind::Compare && sameComparisons(node)) {
            QSet<QString> attributes;
            for (const Node &child : node.children)
                attributes.insert(child.attribute);
            return compareFilter(attributes, *node.children.front().pattern);
        }
        Filter f;
        SearchStore::Check any{SearchStore::Check::Any, {}, nullptr, {}};
        bool checked = true;
        // Each alternative must narrow on the same index, in one expression.
        QStringList expressions;
        bool exact = true, narrows = true;
        std::optional<SearchStore::Index> index;
        for (const Node &child : node.children) {
            Filter c = filterOf(child);
            if (c.check)
                any.children.append(*c.check);
            else
                checked = false;
            if (!narrows || c.parts.isEmpty()) {
                narrows = false;
                continue;
            }
            // Several parts on one index join into one expression; across indexes they cannot.
            QStringList inner;
            for (const auto &part : c.parts) {
                if (part.index != c.parts.front().index)
                    narrows = false;
                inner.append(part.expression);
            }
            if (!narrows || (index && *index != c.parts.front().index)) {
                narrows = false;
                continue;
            }
            index = c.parts.front().index;
            expressions.append(inner.size() == 1 ? inner.front() : FtsExpression::both(inner));
            exact = exact && c.ftsExact;
        }
        if (narrows && index) {
            f.parts.append({*index, FtsExpression::either(expressions)});
            f.ftsExact = exact;
        }
        if (checked)
            f.check = any;
        return f;
    }
    }
    return {};
}

} // namespace

QueryPrefilter QueryPrefilter::of(const QueryExpression &expression)
{
    QueryPrefilter result;
    Filter f = filterOf(expression.root());
    result.filters = f.parts;
    if (f.ftsExact && !f.parts.isEmpty())
        result.exact = true;
    if (f.check) {
        // The check decides alone; the store may read by it instead of the prefilters.
        result.check = std::move(f.check);
        result.check->alone = true;
        result.check->orPrefilters = result.exact;
        result.exact = true;
    }
    return result;
}

} // namespace platform
