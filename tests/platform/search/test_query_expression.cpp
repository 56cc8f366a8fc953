/*
 * Tests QueryExpression by parsing query texts and evaluating them against a QVariantMap of
 * attributes. A term compares a named attribute, or * for every text attribute but the path and
 * the text content, with a quoted template. The suffix letters c, d and w ask for matching without
 * case, without diacritics and by words, as the table's rows show. parse() gives an empty optional
 * for text it cannot read. A parsed expression also reports which attributes it reads and whether
 * it needs the text content.
 */
#include "QueryExpression.h"

#include <QDateTime>
#include <gtest/gtest.h>

using platform::QueryExpression;

namespace {

// One item holding single- and multi-valued text attributes in several scripts, plus a date; every
// row of the matching table evaluates against it.
QVariantMap item()
{
    return {
        {"kMDItemPath", "/archive/Mail/INBOX.mbox/2013/7/2013-07-11 09.15.00Z  Invoice March.pdf"},
        {"kMDItemDisplayName", "2013-07-11 09.15.00Z  Invoice März Café.pdf"},
        {"kMDItemAuthors", QStringList{"Zoë Ångström"}},
        {"kMDItemAuthorEmailAddresses", QStringList{"zoe@example.org"}},
        {"kMDItemRecipients", QVariantList{"Bob Stone", "Anna Berg"}},
        {"kMDItemRecipientEmailAddresses", QStringList{"bob@example.com", "anna.berg@example.net"}},
        {"kMDItemKeywords", QStringList{"東京都に住んでいます", "x"}},
        {"kMDItemTextContent", "Please pay the enclosed invoice by Friday. Das Straßenfest war schön."},
        {"kMDItemContentCreationDate", QDateTime::currentDateTimeUtc()},
    };
}

// One table row: the query text and whether it must match item().
struct Case
{
    const char *query;
    bool matches;
};

class QueryMatching : public ::testing::TestWithParam<Case>
{};

TEST_P(QueryMatching, EvaluatesAgainstTheAttributes)
{
    // Every row must parse, so a parse failure is reported apart from a wrong match result.
    const auto expression = QueryExpression::parse(QString::fromUtf8(GetParam().query));
    ASSERT_TRUE(expression.has_value()) << GetParam().query;
    EXPECT_EQ(expression->matches(item()), GetParam().matches) << GetParam().query;
}

// Comments group the rows by the rule they exercise. For example, "2013-0?-11*" matches because ?
// takes one character and * the rest of the display name. "2013-07-11" has no wildcard, so it must
// equal the whole value and fails.
INSTANTIATE_TEST_SUITE_P(Table, QueryMatching, ::testing::Values(
    // Substrings, without regard to case and diacritics only when asked.
    Case{R"(( kMDItemDisplayName == "*invoice*"cd ))", true},
    Case{R"(kMDItemDisplayName == "*invoice*")", false},
    Case{R"(kMDItemDisplayName == "*Invoice*")", true},
    Case{R"(kMDItemDisplayName == "*marz*"c)", false},
    Case{R"(kMDItemDisplayName == "*marz*"cd)", true},
    Case{R"(kMDItemDisplayName == "*MÄRZ*"c)", true},
    Case{R"(kMDItemDisplayName == "*CAFE.PDF"cd)", true},
    Case{R"(kMDItemDisplayName == "*invoiced*"cd)", false},
    // Beginnings and whole values.
    Case{R"(( kMDItemDisplayName == "2*"cd ))", true},
    Case{R"(( kMDItemDisplayName == "i*"cd ))", false},
    Case{R"(kMDItemDisplayName == "2013-07-11 09.15.00Z  Invoice März Café.pdf")", true},
    Case{R"(kMDItemDisplayName == "2013-07-11")", false},
    Case{R"(kMDItemDisplayName == "2013-0?-11*")", true},
    Case{R"(kMDItemDisplayName == "2013-0?-1*Z*")", true},
    // Multi-valued attributes match when any value does.
    Case{R"(kMDItemRecipients == "*anna*"cd)", true},
    Case{R"(kMDItemRecipients == "a*"cd)", true},
    Case{R"(kMDItemRecipients == "s*"cd)", false},
    Case{R"(kMDItemAuthors == "*zoe*"cd)", true},
    Case{R"(kMDItemAuthors == "*zoe*"c)", false},
    Case{R"(( (kMDItemRecipients == "*example.net*"cd) || (kMDItemRecipientEmailAddresses == "*example.net*"cd) || (kMDItemAuthorEmailAddresses == "*example.net*"cd) || (kMDItemAuthors == "*example.net*"cd) ))", true},
    Case{R"(( (kMDItemRecipients == "*example.de*"cd) || (kMDItemRecipientEmailAddresses == "*example.de*"cd) || (kMDItemAuthorEmailAddresses == "*example.de*"cd) || (kMDItemAuthors == "*example.de*"cd) ))", false},
    // Word-based: word starts, whole words, CJK words, phrases, one-character words.
    Case{R"(( * == "ANGST*"cdw || kMDItemTextContent == "ANGST*"cdw ))", true},
    Case{R"(( * == "ngstrom*"cdw || kMDItemTextContent == "ngstrom*"cdw ))", false},
    Case{R"(( * == "enclos*"cdw || kMDItemTextContent == "enclos*"cdw ))", true},
    Case{R"(( * == "enclos*"cdw ))", false},
    Case{R"(kMDItemTextContent == "strassen*"cdw)", true},
    Case{R"(kMDItemTextContent == "schon"cdw)", true},
    Case{R"(kMDItemTextContent == "schon"cw)", false},
    Case{R"(kMDItemTextContent == "pay the encl*"cdw)", true},
    Case{R"(kMDItemTextContent == "pay encl*"cdw)", false},
    Case{R"(kMDItemTextContent == "pay * invoice"cdw)", true},
    Case{R"(kMDItemTextContent == "in*ce"cdw)", true},
    Case{R"(kMDItemTextContent == "*voice"cdw)", true},
    Case{R"(( * == "x"cdw ))", true},
    Case{R"(( * == "b"cdw ))", false},
    Case{R"(( * == "東京*"cdw || kMDItemTextContent == "東京*"cdw ))", true},
    Case{R"(( * == "住*"cdw ))", true},
    Case{R"(( * == "京*"cdw ))", false},
    Case{R"(( * == "東京都*"cdw ))", true},
    Case{R"(( * == "anna.berg@*"cdw ))", true},
    // `*` is every text attribute but the path and the text content.
    Case{R"(* == "*INBOX.mbox*"cd)", false},
    Case{R"(kMDItemPath == "*INBOX.mbox*"cd)", true},
    Case{R"(* == "*friday*"cd)", false},
    // An empty term and a lone wildcard.
    Case{R"(( * == "*"cdw || kMDItemTextContent == "*"cdw ))", true},
    Case{R"(( kMDItemDisplayName == "**"cd ))", true},
    Case{R"(kMDItemTitle == "*"cd)", false},
    // Escapes make wildcards and quotes ordinary characters.
    Case{R"(kMDItemDisplayName == "\*invoice*"cd)", false},
    Case{R"(kMDItemDisplayName == "*\?*"cd)", false},
    Case{R"(kMDItemDisplayName == "*\.pdf"cd)", true},
    Case{R"(kMDItemRecipients == 'bob stone'cd)", true},
    // Negation, grouping and precedence.
    Case{R"(kMDItemDisplayName != "*invoice*"cd)", false},
    Case{R"(kMDItemTitle != "*invoice*"cd)", true},
    Case{R"(!(kMDItemDisplayName == "*invoice*"cd))", false},
    Case{R"(! kMDItemDisplayName == "*zzz*"cd)", true},
    Case{R"(kMDItemDisplayName == "*zzz*"cd || kMDItemDisplayName == "*inv*"cd && kMDItemAuthors == "*zoe*"cd)", true},
    Case{R"((kMDItemDisplayName == "*zzz*"cd || kMDItemDisplayName == "*inv*"cd) && kMDItemAuthors == "*bob*"cd)", false},
    Case{R"(( kMDItemDisplayName == "*invoice*"cd ) && ( * == "march*"cdw || kMDItemTextContent == "march*"cdw ))", false},
    // Dates and other values that are not texts never match.
    Case{R"(kMDItemContentCreationDate == "*"cd)", false}));

// Texts parse() must refuse: empty or blank input, incomplete terms, an unterminated string, a
// single =, an unquoted value, an unknown option letter, unbalanced parentheses, a missing or
// dangling operator, a name starting with a digit, the < operator and a long run of opening
// parentheses.
class QueryParsing : public ::testing::TestWithParam<const char *>
{};

TEST_P(QueryParsing, RejectsTextsThatDoNotParse)
{
    // The query text goes into the failure message, so a failing row names itself.
    EXPECT_FALSE(QueryExpression::parse(QString::fromUtf8(GetParam())).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, QueryParsing, ::testing::Values(
    "", "   ", "kMDItemDisplayName", "kMDItemDisplayName ==", R"(kMDItemDisplayName == "x)",
    R"(( kMDItemDisplayName == "a\"cd ))", R"(kMDItemDisplayName = "x")", R"(kMDItemDisplayName == x)",
    R"(kMDItemDisplayName == "x"cdq)", R"(( kMDItemDisplayName == "x"cd)", R"(kMDItemDisplayName == "x"cd ))",
    R"(kMDItemDisplayName == "x" &&)", R"(&& kMDItemDisplayName == "x")", R"(kMDItemDisplayName == "x" kMDItemAuthors == "y")",
    R"(9a == "x")", R"(kMDItemDisplayName < "x")", "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("));

TEST(QueryExpression, TermsWithQuotesAndBackslashesParseAsTyped)
{
    // A backslash before the closing quote of a template escapes it: the value runs on.
    const auto e = QueryExpression::parse(QStringLiteral(R"(( kMDItemDisplayName == "*a\"*"cd ))"));
    // The escaped quote stays in the template: a value holding "a" and then a quote matches, while
    // one without it does not.
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->matches({{"kMDItemDisplayName", "Schema\" X"}}));
    EXPECT_FALSE(e->matches({{"kMDItemDisplayName", "say hi"}}));
}

// attributeNames() collects every attribute in the tree, negated terms included, and gives nullopt
// once a * term appears, because that term reads any text attribute.
TEST(QueryExpression, NamesTheAttributesItLooksAt)
{
    const struct
    {
        const char *text;
        std::optional<QSet<QString>> names;
    } cases[] = {
        {R"(kMDItemDisplayName == "*er*"cd)", QSet<QString>{"kMDItemDisplayName"}},
        {R"((kMDItemAuthors == "m*"cd) || !(kMDItemRecipients != "x") && kMDItemTextContent == "y")",
         QSet<QString>{"kMDItemAuthors", "kMDItemRecipients", "kMDItemTextContent"}},
        {R"(kMDItemTitle == "a" && (* == "b"cdw))", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QueryExpression::parse(QString::fromUtf8(c.text))->attributeNames(), c.names) << c.text;
}

TEST(QueryExpression, KnowsWhetherItNeedsTheTextContent)
{
    // A * term alone does not count as using the text content; only a term naming
    // kMDItemTextContent does.
    EXPECT_TRUE(QueryExpression::parse(QStringLiteral(R"(* == "x"cdw || kMDItemTextContent == "x*"cdw)"))->usesTextContent());
    EXPECT_FALSE(QueryExpression::parse(QStringLiteral(R"(* == "x"cdw)"))->usesTextContent());
}

} // namespace

namespace {

// Many lone wildcards over a long text answer at once.
TEST(QueryExpression, LoneWildcardsDoNotExplode)
{
    // Eight lone * words between the a's, over a text of 400 a's, leave a great many ways to place
    // the words. The matcher must still answer for both the failing text and the one ending in b.
    const auto e = QueryExpression::parse(QStringLiteral(R"(kMDItemTextContent == "a * a * a * a * a * a * a * a * b"cdw)"));
    ASSERT_TRUE(e.has_value());
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("a ");
    EXPECT_FALSE(e->matches({{"kMDItemTextContent", text}}));
    EXPECT_TRUE(e->matches({{"kMDItemTextContent", text + QStringLiteral("b")}}));
}

} // namespace
