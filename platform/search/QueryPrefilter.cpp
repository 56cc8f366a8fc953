#include "QueryPrefilter.h"

#include "MetadataItem.h"
#include "SearchText.h"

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
    bool multiValued = false;   // a column joins several values (phrases may span two)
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
    c.multiValued = people || other;
    return c;
}

struct Filter
{
    QList<SearchStore::Prefilter> parts;
    bool exact = false;
};

bool onlySubstringColumns(const QStringList &columns)
{
    for (const QString &c : columns)
        if (c != kName && c != kPeople)
            return false;
    return true;
}

std::optional<Filter> compareFilter(const QSet<QString> &attributes, const ValuePattern &pattern)
{
    const auto columns = columnsOf(attributes);
    if (!columns || columns->names.isEmpty())
        return std::nullopt;
    const auto &mods = pattern.modifiers();
    // The index folds case and diacritics: without both modifiers, its rows are a superset.
    const bool foldsLikeIndex = mods.caseInsensitive && mods.diacriticInsensitive;

    if (!mods.wordBased) {
        const ValuePattern::Pieces &p = pattern.pieces();
        // "*text*": the column contains the text (trigrams, three characters at least).
        if (p.size() == 3 && p[0].kind == Piece::AnyRun && p[1].kind == Piece::Literal && p[2].kind == Piece::AnyRun
            && onlySubstringColumns(columns->names)) {
            const QString text = SearchText::normalize(p[1].text);
            if (text.toUcs4().size() >= 3 && !text.contains(QLatin1Char('\n'))) {
                Filter f;
                f.parts.append({SearchStore::Index::Substrings, FtsExpression::term(text, false, columns->names)});
                f.exact = foldsLikeIndex && columns->covered;
                return f;
            }
            return std::nullopt;
        }
        // "text..." : the value begins with the text, so its first token begins with the
        // text's first character when that is a letter, digit or ideograph.
        if (!p.isEmpty() && p[0].kind == Piece::Literal) {
            const QString text = SearchText::normalize(p[0].text);
            const QList<uint> ucs = text.toUcs4();
            if (ucs.isEmpty() || !SearchText::isWordCharacter(char32_t(ucs.first())))
                return std::nullopt;
            const QString first = QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs.constData()), 1);
            const bool initial = columns->names == QStringList{kName};
            Filter f;
            f.parts.append({SearchStore::Index::Words, FtsExpression::term(first, true, columns->names, initial)});
            return f;
        }
        return std::nullopt;
    }

    // Word-based: each pattern word is one token of the index.
    const QList<ValuePattern::Pieces> &words = pattern.words();
    if (words.isEmpty())
        return std::nullopt;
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
        if (auto l = literalOf(words[i])) {
            tokens.append(*l);
        } else if (auto pr = prefixOf(words[i]); pr && i == words.size() - 1) {
            tokens.append(*pr);
            prefix = true;
        } else {
            phrase = false;
        }
    }
    auto normalizedTokens = [](const QStringList &list) {
        QStringList out;
        for (const QString &t : list)
            out.append(SearchText::tokens(t));
        return out;
    };
    if (phrase) {
        const QStringList folded = normalizedTokens(tokens);
        if (folded.isEmpty())
            return std::nullopt;
        Filter f;
        f.parts.append({SearchStore::Index::Words, FtsExpression::term(folded.join(QLatin1Char(' ')), prefix, columns->names)});
        f.exact = foldsLikeIndex && columns->covered && folded == tokens
                  && (folded.size() == 1 || !columns->multiValued);
        return f;
    }
    // Otherwise every pattern word that begins with text narrows the rows.
    Filter f;
    for (const ValuePattern::Pieces &w : words) {
        if (w.isEmpty() || w[0].kind != Piece::Literal)
            continue;
        const bool whole = w.size() == 1;
        const QStringList folded = normalizedTokens({w[0].text});
        if (folded.isEmpty())
            continue;
        // Only the first token of the literal is certain to begin a token of the value.
        f.parts.append({SearchStore::Index::Words,
                        FtsExpression::term(whole ? folded.join(QLatin1Char(' ')) : folded.first(), !whole, columns->names)});
    }
    if (f.parts.isEmpty())
        return std::nullopt;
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

std::optional<Filter> filterOf(const Node &node)
{
    switch (node.kind) {
    case Kind::Compare:
        if (!node.equal)
            return std::nullopt;
        return compareFilter({node.attribute}, *node.pattern);
    case Kind::Not:
        return std::nullopt;
    case Kind::And: {
        Filter f;
        f.exact = true;
        for (const Node &child : node.children) {
            if (auto c = filterOf(child)) {
                f.parts += c->parts;
                f.exact = f.exact && c->exact;
            } else {
                f.exact = false;
            }
        }
        if (f.parts.isEmpty())
            return std::nullopt;
        return f;
    }
    case Kind::Or: {
        if (node.children.front().kind == Kind::Compare && sameComparisons(node)) {
            QSet<QString> attributes;
            for (const Node &child : node.children)
                attributes.insert(child.attribute);
            return compareFilter(attributes, *node.children.front().pattern);
        }
        // Each alternative must narrow on the same index, in one expression.
        QStringList expressions;
        bool exact = true;
        std::optional<SearchStore::Index> index;
        for (const Node &child : node.children) {
            auto c = filterOf(child);
            if (!c)
                return std::nullopt;
            if (c->parts.size() != 1) {
                // Several parts on one index join into one expression; across indexes they cannot.
                QStringList inner;
                for (const auto &part : c->parts) {
                    if (part.index != c->parts.front().index)
                        return std::nullopt;
                    inner.append(part.expression);
                }
                c->parts = {{c->parts.front().index, FtsExpression::both(inner)}};
            }
            if (index && *index != c->parts.front().index)
                return std::nullopt;
            index = c->parts.front().index;
            expressions.append(c->parts.front().expression);
            exact = exact && c->exact;
        }
        Filter f;
        f.parts.append({*index, FtsExpression::either(expressions)});
        f.exact = exact;
        return f;
    }
    }
    return std::nullopt;
}

} // namespace

QueryPrefilter QueryPrefilter::of(const QueryExpression &expression)
{
    QueryPrefilter result;
    if (auto f = filterOf(expression.root())) {
        result.filters = f->parts;
        result.exact = f->exact;
    }
    return result;
}

} // namespace platform
