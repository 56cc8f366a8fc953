#pragma once
// A parsed text of the query language, and its exact evaluation against an item's attributes.
//
//   expression := or
//   or         := and ( "||" and )*
//   and        := unary ( "&&" unary )*
//   unary      := "!" unary | "(" expression ")" | comparison
//   comparison := attribute ( "==" | "!=" ) value
//   attribute  := a name of letters, digits and "_" (kMDItemDisplayName), or "*"
//   value      := "..." or '...' followed directly by modifier letters among c, d, w
//
// `*` as the attribute stands for every text attribute of the item except its path and its text
// content; kMDItemTextContent is searched only when named. `==` holds when any value of the
// attribute matches the pattern (ValuePattern); `!=` when none does, an item without the
// attribute included.

#include "ValuePattern.h"

#include <QSet>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class QueryExpression
{
public:
    static constexpr const char *kAnyAttribute = "*";
    static constexpr const char *kTextContent = "kMDItemTextContent";
    static constexpr const char *kPath = "kMDItemPath";

    enum class Kind { Compare, And, Or, Not };

    struct Node
    {
        Kind kind = Kind::Compare;
        // Compare
        QString attribute;
        bool equal = true;
        std::shared_ptr<ValuePattern> pattern;
        // And, Or (two or more), Not (one)
        std::vector<Node> children;
    };

    // The expression of a text, or none when the text does not parse (or is empty).
    static std::optional<QueryExpression> parse(const QString &text);

    const Node &root() const { return m_root; }

    // True when the item with these attributes matches. kMDItemTextContent is looked up in the
    // map like any other attribute.
    bool matches(const QVariantMap &attributes) const;

    // True when evaluating needs kMDItemTextContent.
    bool usesTextContent() const;

    // The attributes evaluating looks at, or none when it looks at every attribute (`*`).
    std::optional<QSet<QString>> attributeNames() const;

private:
    explicit QueryExpression(Node root) : m_root(std::move(root)) {}
    Node m_root;
};

} // namespace platform
