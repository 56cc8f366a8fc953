/*
 * Parses the query language into a tree of nodes and evaluates that tree against an item's
 * attribute map. Parser is recursive descent: `||` chains hold `&&` chains, and those hold unary
 * terms. A unary term is a `!`, a parenthesised expression or one comparison. Any error, or text
 * left over after the expression, fails the whole parse. Evaluation walks the tree: a comparison
 * asks its ValuePattern about the attribute's values, And and Or stop at the first child that
 * decides, and Not inverts. Two further walks report whether text content is compared and which
 * attribute names are compared.
 */
#include "QueryExpression.h"

namespace platform {

namespace {

class Parser
{
public:
    explicit Parser(const QString &text) : m_text(text) {}

    std::optional<QueryExpression::Node> parseAll()
    {
        auto node = parseOr();
        skipSpace();
        // The whole text must be consumed, so `a == "x")` yields none even though its prefix
        // parses.
        if (!node || m_pos != m_text.size())
            return std::nullopt;
        return node;
    }

private:
    using Node = QueryExpression::Node;
    using Kind = QueryExpression::Kind;

    void skipSpace()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    // A plain prefix match with no word boundary: take("!") would also consume the first character
    // of `!=`, which is why parseUnary peeks before taking.
    bool take(const char *token)
    {
        skipSpace();
        const QLatin1StringView t(token);
        if (QStringView(m_text).mid(m_pos).startsWith(t)) {
            m_pos += t.size();
            return true;
        }
        return false;
    }

    bool peekIs(const char *token)
    {
        skipSpace();
        return QStringView(m_text).mid(m_pos).startsWith(QLatin1StringView(token));
    }

    std::optional<Node> parseOr() { return parseChain(Kind::Or, "||", &Parser::parseAnd); }

    std::optional<Node> parseAnd() { return parseChain(Kind::And, "&&", &Parser::parseUnary); }

    // Operands parsed by `operand` joined by `op` into one node of `kind`; a single operand
    // stands for itself.
    std::optional<Node> parseChain(Kind kind, const char *op, std::optional<Node> (Parser::*operand)())
    {
        auto first = (this->*operand)();
        if (!first)
            return std::nullopt;
        // The fields are kind, attribute, equal, pattern and children; only Compare nodes use the
        // middle three.
        Node node{kind, {}, true, {}, {}};
        node.children.push_back(std::move(*first));
        while (take(op)) {
            auto next = (this->*operand)();
            if (!next)
                return std::nullopt;
            node.children.push_back(std::move(*next));
        }
        // A single operand is returned unwrapped, so `a == "x"` becomes one Compare node rather
        // than a one-child Or holding a one-child And.
        if (node.children.size() == 1)
            return std::move(node.children.front());
        return node;
    }

    std::optional<Node> parseUnary()
    {
        // Both `!` and parentheses recurse through here, so this counts nesting; past 200 levels
        // the parse fails, which bounds the recursion depth.
        if (++m_depth > kMaxDepth)
            return std::nullopt;
        std::optional<Node> result;
        if (peekIs("!") && !peekIs("!=")) {
            take("!");
            if (auto operand = parseUnary()) {
                result = Node{Kind::Not, {}, true, {}, {}};
                result->children.push_back(std::move(*operand));
            }
        } else if (take("(")) {
            result = parseOr();
            if (result && !take(")"))
                result.reset();
        } else {
            result = parseComparison();
        }
        --m_depth;
        return result;
    }

    std::optional<Node> parseComparison()
    {
        skipSpace();
        QString attribute;
        // `*` compares every attribute and is stored under kAnyAttribute.
        if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('*')) {
            attribute = QString::fromLatin1(QueryExpression::kAnyAttribute);
            ++m_pos;
        } else {
            const qsizetype start = m_pos;
            while (m_pos < m_text.size()
                   && (m_text.at(m_pos).isLetterOrNumber() || m_text.at(m_pos) == QLatin1Char('_')))
                ++m_pos;
            // Names are letters, digits and underscores and must not start with a digit, so `2x ==
            // "a"` fails.
            if (m_pos == start || m_text.at(start).isDigit())
                return std::nullopt;
            attribute = m_text.mid(start, m_pos - start);
        }
        bool equal;
        if (take("=="))
            equal = true;
        else if (take("!="))
            equal = false;
        else
            return std::nullopt;
        skipSpace();
        if (m_pos >= m_text.size())
            return std::nullopt;
        // Either quote character opens the value, and only the same one closes it, so `"it's"`
        // keeps its apostrophe.
        const QChar quote = m_text.at(m_pos);
        if (quote != QLatin1Char('"') && quote != QLatin1Char('\''))
            return std::nullopt;
        ++m_pos;
        QString raw;
        bool closed = false;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos++);
            // A backslash and the character after it are both kept in raw, so `\"` does not close
            // the value; raw is handed to ValuePattern unchanged. A backslash at the very end is
            // kept as plain text, and the value then stays unclosed.
            if (c == QLatin1Char('\\') && m_pos < m_text.size()) {
                raw.append(c);
                raw.append(m_text.at(m_pos++));
            } else if (c == quote) {
                closed = true;
                break;
            } else {
                raw.append(c);
            }
        }
        if (!closed)
            return std::nullopt;
        ValuePattern::Modifiers modifiers;
        // Modifiers must follow the closing quote with no space between. Any of c, d and w may
        // appear, in any order and repeated, as in `"x"cd`; any other letter fails the parse.
        while (m_pos < m_text.size() && m_text.at(m_pos).isLetter()) {
            switch (m_text.at(m_pos).unicode()) {
            case 'c': modifiers.caseInsensitive = true; break;
            case 'd': modifiers.diacriticInsensitive = true; break;
            case 'w': modifiers.wordBased = true; break;
            default: return std::nullopt;
            }
            ++m_pos;
        }
        Node node{Kind::Compare, attribute, equal, std::make_shared<ValuePattern>(raw, modifiers), {}};
        return node;
    }

    static constexpr int kMaxDepth = 200;
    const QString &m_text;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

bool compareMatches(const QueryExpression::Node &node, const QVariantMap &attributes)
{
    bool any = false;
    // For `*`, the path and text content are skipped, and the loop stops at the first attribute
    // whose values match.
    if (node.attribute == QLatin1StringView(QueryExpression::kAnyAttribute)) {
        for (auto it = attributes.cbegin(); it != attributes.cend() && !any; ++it) {
            if (it.key() == QLatin1StringView(QueryExpression::kPath)
                || it.key() == QLatin1StringView(QueryExpression::kTextContent))
                continue;
            any = node.pattern->matchesAny(it.value());
        }
    } else {
        const auto it = attributes.constFind(node.attribute);
        any = it != attributes.cend() && node.pattern->matchesAny(it.value());
    }
    // `!=` is the negation of "some value matches", so an item lacking the attribute satisfies
    // `!=` but never `==`.
    return node.equal ? any : !any;
}

bool nodeMatches(const QueryExpression::Node &node, const QVariantMap &attributes)
{
    switch (node.kind) {
    case QueryExpression::Kind::Compare:
        return compareMatches(node, attributes);
    case QueryExpression::Kind::And:
        for (const auto &child : node.children)
            if (!nodeMatches(child, attributes))
                return false;
        return true;
    case QueryExpression::Kind::Or:
        for (const auto &child : node.children)
            if (nodeMatches(child, attributes))
                return true;
        return false;
    case QueryExpression::Kind::Not:
        // The parser builds each Not with exactly one child.
        return !nodeMatches(node.children.front(), attributes);
    }
    return false;
}

bool usesText(const QueryExpression::Node &node)
{
    // A `*` comparison does not count here, matching compareMatches, which skips text content for
    // `*`.
    if (node.kind == QueryExpression::Kind::Compare)
        return node.attribute == QLatin1StringView(QueryExpression::kTextContent);
    for (const auto &child : node.children)
        if (usesText(child))
            return true;
    return false;
}

// Adds the attributes the node compares; false when one of them is `*`.
bool collectNames(const QueryExpression::Node &node, QSet<QString> &names)
{
    if (node.kind == QueryExpression::Kind::Compare) {
        if (node.attribute == QLatin1StringView(QueryExpression::kAnyAttribute))
            return false;
        names.insert(node.attribute);
        return true;
    }
    for (const auto &child : node.children)
        if (!collectNames(child, names))
            return false;
    return true;
}

} // namespace

// None means the expression uses `*`, so no finite set of names covers what it reads.
std::optional<QSet<QString>> QueryExpression::attributeNames() const
{
    QSet<QString> names;
    if (!collectNames(m_root, names))
        return std::nullopt;
    return names;
}

std::optional<QueryExpression> QueryExpression::parse(const QString &text)
{
    Parser parser(text);
    auto root = parser.parseAll();
    if (!root)
        return std::nullopt;
    return QueryExpression(std::move(*root));
}

bool QueryExpression::matches(const QVariantMap &attributes) const
{
    return nodeMatches(m_root, attributes);
}

bool QueryExpression::usesTextContent() const
{
    return usesText(m_root);
}

} // namespace platform
