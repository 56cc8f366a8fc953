/*
 * Checks how SearchQueryText turns the subject, e-mail address and everywhere fields into one
 * query string, and how its helpers behave on their own. Each field's text is split into terms,
 * and each term is put into that field's template. The clauses are joined with " && " in a fixed
 * order: subject, then e-mail, then everywhere. The helper functions below rebuild those templates
 * so that each table row can spell out the whole expected string.
 */
#include "QueryExpression.h"
#include "SearchQueryText.h"

#include <gtest/gtest.h>

namespace {

// Subject template for a term whose length is not exactly one UTF-16 unit: there is an asterisk on
// each side of the term. subject1 is the one-unit form, with the asterisk only after the term.
QString subject(const QString &t) { return QStringLiteral(R"(( kMDItemDisplayName == "*%1*"cd ))").arg(t); }
QString subject1(const QString &t) { return QStringLiteral(R"(( kMDItemDisplayName == "%1*"cd ))").arg(t); }
// One term matches any of four address and author attributes, ORed with the same pattern; email1
// is this clause for a one-unit term.
QString email(const QString &t)
{
    return QStringLiteral(R"(( (kMDItemRecipients == "*%1*"cd) || (kMDItemRecipientEmailAddresses == "*%1*"cd) || (kMDItemAuthorEmailAddresses == "*%1*"cd) || (kMDItemAuthors == "*%1*"cd) ))").arg(t);
}
QString email1(const QString &t)
{
    return QStringLiteral(R"(( (kMDItemRecipients == "%1*"cd) || (kMDItemRecipientEmailAddresses == "%1*"cd) || (kMDItemAuthorEmailAddresses == "%1*"cd) || (kMDItemAuthors == "%1*"cd) ))").arg(t);
}
// For terms other than one unit long, the everywhere clause adds a text-content match beside the
// any-attribute prefix match. A one-unit term gets all1 instead: an exact word match with no
// asterisk and no text-content part.
QString all(const QString &t) { return QStringLiteral(R"(( * == "%1*"cdw || kMDItemTextContent == "%1*"cdw ))").arg(t); }
QString all1(const QString &t) { return QStringLiteral(R"(( * == "%1"cdw ))").arg(t); }
QString both(const QStringList &clauses) { return clauses.join(QStringLiteral(" && ")); }

// An empty QString leaves that field blank, and query is the whole expected text, which is empty
// when no field yields a term. name becomes the row's test name.
struct Case
{
    const char *name;
    QString subject, emailAddress, everywhere;
    QString query;
};

class QueryTextTable : public ::testing::TestWithParam<Case>
{};

TEST_P(QueryTextTable, BuildsTheQueryTextOfTheFields)
{
    SearchQueryText text;
    text.setSubjectSearch(GetParam().subject);
    text.setEmailAddressSearch(GetParam().emailAddress);
    text.setEverywhereSearch(GetParam().everywhere);
    EXPECT_EQ(text.currentQueryString().toStdString(), GetParam().query.toStdString());
}

const QString kPhrase = QStringLiteral("\"march invoice\" paid");

// The rows pin down the splitting. A lone tab yields one empty term, while four blanks yield none.
// Quotes group a phrase, which is trimmed but keeps its inner blanks, and an unclosed quote takes
// the rest of the text. A term ending in a colon takes in the next term once, so "a: b: c" gives
// "a:b:" and "c". "é" is one unit and gets the one-letter template, while e plus a combining
// accent and the emoji are two units each.
INSTANTIATE_TEST_SUITE_P(Table, QueryTextTable, ::testing::Values(
    Case{"AllEmpty", {}, {}, {}, {}},
    Case{"OnlyBlanks", QStringLiteral("    "), {}, {}, {}},
    Case{"OnlyATab", QStringLiteral("\t"), {}, {}, subject({})},
    Case{"OnlyATabEverywhere", {}, {}, QStringLiteral("\t"), all({})},
    Case{"TwoWords", QStringLiteral("invoice March"), {}, {}, both({subject("invoice"), subject("March")})},
    Case{"PhraseAndWord", kPhrase, {}, {}, both({subject("march invoice"), subject("paid")})},
    Case{"PhraseTouchingAWord", QStringLiteral("\"march invoice\"paid"), {}, {}, both({subject("march invoice"), subject("paid")})},
    Case{"PhraseKeepsTwoBlanks", QStringLiteral("\"march  invoice\""), {}, {}, subject("march  invoice")},
    Case{"PhraseTrimmed", QStringLiteral("\"  march \" x"), {}, {}, both({subject("march"), subject1("x")})},
    Case{"UnclosedPhrase", QStringLiteral("a \"b  c d  "), {}, {}, both({subject1("a"), subject("b  c d")})},
    Case{"EmptyQuotes", QStringLiteral("\"\""), {}, {}, subject({})},
    Case{"ColonJoins", QStringLiteral("from: bob"), {}, {}, subject("from:bob")},
    Case{"ColonJoinsOnce", QStringLiteral("a: b: c"), {}, {}, both({subject("a:b:"), subject1("c")})},
    Case{"ColonAtTheEnd", QStringLiteral("x to:"), {}, {}, both({subject1("x"), subject("to:")})},
    Case{"OneLetter", QStringLiteral("x"), {}, {}, subject1("x")},
    Case{"TwoLetters", QStringLiteral("xy"), {}, {}, subject("xy")},
    Case{"PrecomposedAccent", QStringLiteral("\u00e9"), {}, {}, subject1("\u00e9")},
    Case{"CombiningAccent", QStringLiteral("e\u0301"), {}, {}, subject("e\u0301")},
    Case{"OutsideTheBmp", QStringLiteral("\U0001F600"), {}, {}, subject("\U0001F600")},
    Case{"EmailOneLetterAndLonger", {}, QStringLiteral("a bob@example.com"), {}, both({email1("a"), email("bob@example.com")})},
    Case{"EverywhereOneLetterAndLonger", {}, {}, QStringLiteral("x 東京"), both({all1("x"), all("東京")})},
    Case{"SubjectComesFirst", QStringLiteral("invoice"), QStringLiteral("anna"), QStringLiteral("paid"),
         both({subject("invoice"), email("anna"), all("paid")})},
    Case{"EverywhereAndSubject", QStringLiteral("invoice"), {}, QStringLiteral("paid"), both({subject("invoice"), all("paid")})},
    Case{"AsteriskAndBackslashAsTyped", QStringLiteral("a*b c\\d"), {}, {}, both({subject("a*b"), subject("c\\d")})},
    Case{"TypographicQuotesAreCharacters", QStringLiteral("\u201cmarch invoice\u201d"), {}, {},
         both({subject("\u201cmarch"), subject("invoice\u201d")})},
    Case{"NoBreakSpaceIsNoSeparator", QStringLiteral("a\u00a0b"), {}, {}, subject("a\u00a0b")},
    Case{"LineBreaksTrimmed", QStringLiteral("\ninvoice\r\n"), {}, {}, subject("invoice")}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(SearchQueryText, TrimsWhiteSpaceAndLineBreaksAtBothEnds)
{
    // Tabs, the em space, the paragraph separator, NEL and vertical tab are all trimmed, but the
    // zero-width space is not. Text made only of white space comes back empty.
    EXPECT_EQ(SearchQueryText::trimWhiteStuff(QStringLiteral("\u2003\t a b \u2029\u0085\u000b")), QStringLiteral("a b"));
    EXPECT_EQ(SearchQueryText::trimWhiteStuff(QStringLiteral("\u200ba\u200b")), QStringLiteral("\u200ba\u200b"));
    EXPECT_EQ(SearchQueryText::trimWhiteStuff(QStringLiteral(" \t ")), QString());
}

TEST(SearchQueryText, TermsOfAFieldText)
{
    // The trailing blank and tab leave one empty term at the end, and "d:" followed by "e" shows
    // the colon joining at this level.
    EXPECT_EQ(SearchQueryText::readSpaceAndQuoteDelimitedStringIntoArray(QStringLiteral("  a   \"b c\"d: e \t ")),
              (QStringList{"a", "b c", "d:e", ""}));
    EXPECT_EQ(SearchQueryText::readSpaceAndQuoteDelimitedStringIntoArray(QString()), QStringList());
}

TEST(SearchQueryText, AFieldWithoutTermsLeavesTheTextAlone)
{
    SearchQueryText text;
    // addSubjectSearch returns the given text unchanged when the subject has no terms; otherwise
    // it appends " && " and the subject clause.
    EXPECT_EQ(text.addSubjectSearch(QStringLiteral("q")), QStringLiteral("q"));
    text.setSubjectSearch(QStringLiteral("   "));
    EXPECT_EQ(text.addSubjectSearch(QStringLiteral("q")), QStringLiteral("q"));
    text.setSubjectSearch(QStringLiteral("x"));
    EXPECT_EQ(text.addSubjectSearch(QStringLiteral("q")), QStringLiteral("q && ") + subject1("x"));
}

TEST(SearchQueryText, ScopeIsTheSearchFolderAlone)
{
    SearchQueryText text;
    EXPECT_EQ(text.currentSearchDirectories(), QStringList());
    text.setPathConstraint(QStringLiteral("/home/ann/Archive/Mail"));
    EXPECT_EQ(text.currentSearchDirectories(), QStringList{"/home/ann/Archive/Mail"});
}

// What the fields produce parses, unless a typed backslash escapes a template's closing quote.
TEST(SearchQueryText, QueryTextsParse)
{
    SearchQueryText text;
    text.setSubjectSearch(QStringLiteral("\"march invoice\" x é"));
    text.setEmailAddressSearch(QStringLiteral("anna@example.com b"));
    text.setEverywhereSearch(QStringLiteral("東京 * y? \t"));
    // Blanks, an asterisk and a question mark typed into the fields still parse; the string itself
    // goes into the failure message.
    EXPECT_TRUE(platform::QueryExpression::parse(text.currentQueryString()).has_value()) << text.currentQueryString().toStdString();
    text.setEverywhereSearch(QStringLiteral("\\"));
    EXPECT_FALSE(platform::QueryExpression::parse(text.currentQueryString()).has_value());
}

} // namespace
