/*
 * Checks the text folding used for search against fixed tables. normalize lowers case and drops
 * combining marks, and words splits text into normalized words. tokens and indexText keep
 * punctuation as tokens of their own, and fold applies case folding and mark folding separately.
 */
#include "SearchText.h"

#include <gtest/gtest.h>

using platform::SearchText;

namespace {

struct NormalizeCase
{
    const char *text;
    const char *normalized;
};

class SearchTextNormalize : public ::testing::TestWithParam<NormalizeCase>
{};

TEST_P(SearchTextNormalize, FoldsCaseAndTakesOffDiacritics)
{
    EXPECT_EQ(SearchText::normalize(QString::fromUtf8(GetParam().text)).toUtf8().toStdString(),
              std::string(GetParam().normalized));
}

// ß turns into two letters, and full-width letters are lowered but keep their width, so the result
// can be longer than the input and no width folding happens.
INSTANTIATE_TEST_SUITE_P(Table, SearchTextNormalize, ::testing::Values(
    NormalizeCase{"", ""},
    NormalizeCase{"Invoice", "invoice"},
    NormalizeCase{"CAFÉ", "cafe"},
    NormalizeCase{"Cafe\xCC\x81", "cafe"},           // decomposed é
    NormalizeCase{"Straße", "strasse"},
    NormalizeCase{"ΣΟΦΊΑ", "σοφια"},
    NormalizeCase{"Ångström Øre", "angstrom øre"}, // ø is a letter of its own, not o with a mark
    NormalizeCase{"がぎ", "がぎ"},                    // kana voicing marks stay
    NormalizeCase{"ＡＢＣ", "ａｂｃ"},
    NormalizeCase{"Dvořák", "dvorak"}));

struct WordsCase
{
    const char *text;
    std::vector<std::string> words;
};

class SearchTextWords : public ::testing::TestWithParam<WordsCase>
{};

TEST_P(SearchTextWords, SplitsAtWordBoundaries)
{
    std::vector<std::string> words;
    for (const QString &w : SearchText::words(QString::fromUtf8(GetParam().text)))
        words.push_back(w.toUtf8().toStdString());
    EXPECT_EQ(words, GetParam().words);
}

// Separators alone give no words. An apostrophe inside a word and the dots and @ of an address do
// not split, and Japanese and Chinese runs without spaces are still cut into several words.
INSTANTIATE_TEST_SUITE_P(Table, SearchTextWords, ::testing::Values(
    WordsCase{"", {}},
    WordsCase{"  ,.; ", {}},
    WordsCase{"Re: Your Invoice, #42!", {"re", "your", "invoice", "42"}},
    WordsCase{"Crème brûlée", {"creme", "brulee"}},
    WordsCase{"don't stop", {"don't", "stop"}},
    WordsCase{"x y", {"x", "y"}},
    WordsCase{"Anna.Berg@Example.com", {"anna.berg@example.com"}},
    WordsCase{"東京都に住んでいます", {"東京", "都", "に", "住", "んで", "い", "ます"}},
    WordsCase{"我们去北京", {"我们", "去", "北京"}}));

TEST(SearchText, TokensKeepPunctuationMarksAsTokensOfTheirOwn)
{
    EXPECT_EQ(SearchText::tokens(QStringLiteral("  From: Bob-Émile,\tWORLD ")),
              (QStringList{"from", ":", "bob", "-", "emile", ",", "world"}));
    // indexText joins the tokens with single spaces, so the comma after Hello becomes a word of
    // its own.
    EXPECT_EQ(SearchText::indexText(QStringLiteral("  Hello,  WORLD ")), QStringLiteral("hello , world"));
}

TEST(SearchText, FoldsCaseAndDiacriticsApart)
{
    const QString text = QStringLiteral("Ça Va");
    EXPECT_EQ(SearchText::fold(text, true, false), QStringLiteral("ça va"));
    EXPECT_EQ(SearchText::fold(text, false, true), QStringLiteral("Ca Va"));
    EXPECT_EQ(SearchText::fold(text, false, false), text);
    // The first flag folds case and the second takes off marks; even with both off, e followed by
    // a combining acute comes back as one composed é.
    EXPECT_EQ(SearchText::fold(QStringLiteral("e\u0301"), false, false), QStringLiteral("\u00e9"));
}

} // namespace
