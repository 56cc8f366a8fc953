// The store's prefilter of a query never loses a matching item, and where it claims to be exact
// (its FTS5 expressions alone, or with its check over the folded columns) it gives exactly the
// matching items: for every query of a table, reading the store through the prefilter gives what
// evaluating every row gives.
#include "QueryExpression.h"
#include "QueryPrefilter.h"
#include "SearchStore.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using platform::QueryExpression;
using platform::QueryPrefilter;
using platform::SearchStore;

namespace {

QVariantMap item(const QString &name, const QStringList &authors, const QStringList &recipients,
                 const QStringList &keywords, const QString &text, qint64 seconds)
{
    QVariantMap m{{"kMDItemDisplayName", name},
                  {"kMDItemContentCreationDate", QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)}};
    if (!authors.isEmpty()) {
        m.insert("kMDItemAuthors", authors.first());
        m.insert("kMDItemAuthorEmailAddresses", authors.mid(1));
    }
    if (!recipients.isEmpty()) {
        m.insert("kMDItemRecipients", recipients.first());
        m.insert("kMDItemRecipientEmailAddresses", recipients.mid(1));
    }
    if (!keywords.isEmpty())
        m.insert("kMDItemKeywords", keywords);
    if (!text.isNull())
        m.insert("kMDItemTextContent", text);
    return m;
}

class QueryPrefilterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        store = SearchStore::open(dir->filePath("store.sqlite")).release();
        ASSERT_TRUE(store);
        const QList<QVariantMap> items{
            item("2013-07-04 09.05.03Z  Invoice März.pdf", {"Zoë Ångström", "zoe@example.org"},
                 {"Bob Stone", "bob@example.com"}, {}, "Please pay the enclosed invoice by Friday.", 1372928703),
            item("2014-01-02 10.00.00Z  東京の会議.pdf", {"Anna Berg", "anna.berg@example.net"},
                 {"Carl", "carl@example.com"}, {"東京都に住んでいます"}, "東京都に住んでいます。 Meeting notes.", 1388656800),
            item("2015-05-06 08.00.00Z  Café crème.pdf", {"Xavier", "x@example.com"}, {"Dora", "dora@example.com"},
                 {"x"}, "Das Straßenfest. from: bob", 1430899200),
            // All of the trigrams of "unsett", and not the text itself.
            item("x.txt", {}, {}, {}, "nothing to see. sunset, settle", 1200000000),
            item("invoice copy.txt", {}, {}, {"ledger"}, "copy of the invoice-march", 1300000000),
            item("Re: Plan (Budget) \"Q3\".pdf", {"O'Neil, Pat", "pat@oneil.ie"}, {"Ann", "ann@example.com", "bob@example.org"},
                 {"plan", "q3"}, "budget: 42 % done — see *notes*", 1310000000),
            item("ΣΟΦΊΑ.pdf", {"Σοφία"}, {}, {}, "Ελληνικά κείμενα", 1320000000),
            item("no date.txt", {}, {}, {}, QString(), 0),
            // Words that hold joiners and soft hyphens are one word each.
            item("joiners.txt", {}, {}, {}, "soft\u00ADhyphen \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 a\u200Db", 1340000000),
            // Thai, Lao, Khmer and Burmese words, split by dictionaries that know them with their marks.
            item("ภาษาไทย.txt", {"สมชาย"}, {}, {},
                 "ภาษาไทยง่ายนิดเดียว สวัสดีครับ ພາສາລາວງ່າຍດີ ສະບາຍດີ ភាសាខ្មែរងាយស្រួល សួស្តី မြန်မာဘာသာစကား မင်္ဂလာပါ",
                 1350000000),
            // Line breaks and NUL inside values.
            item(QString("lines\nin name.txt"), {"Ann\nBob"}, {QString("Carl") + QChar(0) + "Dora"}, {},
                 QString("before") + QChar(0) + "after", 1360000000),
        };
        ASSERT_TRUE(store->begin());
        int n = 0;
        for (QVariantMap m : items) {
            const QString path = "/archive/f" + QString::number(n++) + "/" + m.value("kMDItemDisplayName").toString();
            m.insert("kMDItemPath", path);
            if (m.value("kMDItemContentCreationDate").toDateTime().toSecsSinceEpoch() == 0)
                m.remove("kMDItemContentCreationDate");
            ASSERT_TRUE(store->put(path, {n, 1, 1, 1}, m));
        }
        ASSERT_TRUE(store->commit());
    }
    static void TearDownTestSuite()
    {
        delete store;
        delete dir;
    }

    static QStringList read(const QueryExpression &e, const QList<SearchStore::Prefilter> &filters, bool evaluate,
                            const SearchStore::Check *check = nullptr)
    {
        QStringList paths;
        const bool ok = store->forEachItem({"/archive"}, filters, SearchStore::Attributes | SearchStore::Text,
                                           [&](const SearchStore::Row &row) {
                                               if (!evaluate || e.matches(row.attributes))
                                                   paths.append(row.path);
                                               return true;
                                           }, std::nullopt, check);
        EXPECT_TRUE(ok);
        return paths;
    }

    static QTemporaryDir *dir;
    static SearchStore *store;
};

QTemporaryDir *QueryPrefilterTest::dir = nullptr;
SearchStore *QueryPrefilterTest::store = nullptr;

struct Case
{
    const char *query;
    int found;        // matching items
    bool filtered;    // the store narrows the rows
    bool exact;
};

class PrefilterTable : public QueryPrefilterTest, public ::testing::WithParamInterface<Case>
{};

TEST_P(PrefilterTable, LosesNothingAndIsExactWhereItSays)
{
    const auto e = QueryExpression::parse(QString::fromUtf8(GetParam().query));
    ASSERT_TRUE(e.has_value()) << GetParam().query;
    const QueryPrefilter p = QueryPrefilter::of(*e);
    QStringList expressions;
    for (const auto &f : p.filters)
        expressions.append(f.expression);
    std::string shown = std::string(GetParam().query) + "  ->  " + expressions.join(" ; ").toStdString();

    const SearchStore::Check *check = p.check ? &*p.check : nullptr;
    if (check)
        shown += "  (checked)";
    const QStringList all = read(*e, {}, true);
    EXPECT_EQ(all.size(), GetParam().found) << shown << "\n" << all.join("\n").toStdString();
    EXPECT_EQ(read(*e, p.filters, true), all) << shown;
    EXPECT_EQ(read(*e, p.filters, true, check), all) << shown;
    if (p.exact) {
        EXPECT_EQ(read(*e, p.filters, false, check), all) << shown;
    }
    // The check alone, over every row, decides as the evaluation does.
    if (check) {
        EXPECT_EQ(read(*e, {}, false, check), all) << shown;
    }
    EXPECT_EQ(!p.filters.isEmpty(), GetParam().filtered) << shown;
    EXPECT_EQ(p.exact, GetParam().exact) << shown;
}

INSTANTIATE_TEST_SUITE_P(Table, PrefilterTable, ::testing::Values(
    // Subject clauses.
    Case{R"(( kMDItemDisplayName == "*invoice*"cd ))", 2, true, true},
    Case{R"(( kMDItemDisplayName == "*MARZ*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*東京*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*no*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*東京の*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*\"q3\"*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*(budget)*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*σοφια*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "x*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "2*"cd ))", 3, true, true},
    Case{R"(( kMDItemDisplayName == "r*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "e*"cd ))", 0, true, true},
    Case{R"(( kMDItemDisplayName == "(*"cd ))", 0, true, true},
    Case{R"(( kMDItemDisplayName == "ré*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "ภ*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "**"cd ))", 11, false, true},
    // Address clauses.
    Case{R"(( (kMDItemRecipients == "*bob*"cd) || (kMDItemRecipientEmailAddresses == "*bob*"cd) || (kMDItemAuthorEmailAddresses == "*bob*"cd) || (kMDItemAuthors == "*bob*"cd) ))", 3, true, true},
    Case{R"(( (kMDItemRecipients == "*o'neil*"cd) || (kMDItemRecipientEmailAddresses == "*o'neil*"cd) || (kMDItemAuthorEmailAddresses == "*o'neil*"cd) || (kMDItemAuthors == "*o'neil*"cd) ))", 1, true, true},
    Case{R"(( (kMDItemRecipients == "*e.org*"cd) || (kMDItemRecipientEmailAddresses == "*e.org*"cd) || (kMDItemAuthorEmailAddresses == "*e.org*"cd) || (kMDItemAuthors == "*e.org*"cd) ))", 2, true, true},
    Case{R"(( (kMDItemRecipients == "b*"cd) || (kMDItemRecipientEmailAddresses == "b*"cd) || (kMDItemAuthorEmailAddresses == "b*"cd) || (kMDItemAuthors == "b*"cd) ))", 2, true, true},
    Case{R"(( (kMDItemRecipients == "z*"cd) || (kMDItemRecipientEmailAddresses == "z*"cd) || (kMDItemAuthorEmailAddresses == "z*"cd) || (kMDItemAuthors == "z*"cd) ))", 1, true, true},
    Case{R"(kMDItemRecipients == "*bob*"cd)", 1, true, false},
    Case{R"(( (kMDItemRecipients == "*ob*"cd) || (kMDItemRecipientEmailAddresses == "*ob*"cd) || (kMDItemAuthorEmailAddresses == "*ob*"cd) || (kMDItemAuthors == "*ob*"cd) ))", 3, true, true},
    Case{R"(kMDItemAuthors == "*zoe*"c)", 0, true, false},
    // Everywhere clauses.
    Case{R"(( * == "enclos*"cdw || kMDItemTextContent == "enclos*"cdw ))", 1, true, true},
    Case{R"(( * == "closed*"cdw || kMDItemTextContent == "closed*"cdw ))", 0, true, true},
    Case{R"(( * == "東京*"cdw || kMDItemTextContent == "東京*"cdw ))", 1, true, true},
    Case{R"(( * == "東京都*"cdw || kMDItemTextContent == "東京都*"cdw ))", 1, true, true},
    Case{R"(( * == "strasse*"cdw || kMDItemTextContent == "strasse*"cdw ))", 1, true, true},
    Case{R"(( * == "from:bob*"cdw || kMDItemTextContent == "from:bob*"cdw ))", 1, true, true},
    Case{R"(( * == "invoice-march*"cdw || kMDItemTextContent == "invoice-march*"cdw ))", 1, true, true},
    Case{R"(( * == "*notes*"cdw || kMDItemTextContent == "*notes*"cdw ))", 2, true, true},
    Case{R"(( * == "x"cdw ))", 1, true, true},
    Case{R"(( * == "q"cdw ))", 0, true, true},
    Case{R"(( * == "σ"cdw ))", 0, true, true},
    Case{R"(( * == "*"cdw || kMDItemTextContent == "*"cdw ))", 11, false, false},
    Case{R"(( * == "o'neil*"cdw || kMDItemTextContent == "o'neil*"cdw ))", 1, true, true},
    Case{R"(( * == "42 %*"cdw || kMDItemTextContent == "42 %*"cdw ))", 1, true, true},
    Case{R"(kMDItemTextContent == "in*ce"cdw)", 2, true, true},
    Case{R"(kMDItemTextContent == "pay * invoice"cdw)", 1, true, true},
    // One answer whether the index or the evaluation decides: a soft hyphen, a zero-width
    // non-joiner or joiner does not end a word.
    Case{"( * == \"hyphen\"cdw || kMDItemTextContent == \"hyphen\"cdw )", 0, true, true},
    Case{"( * == \"soft\u00ADhyphen*\"cdw || kMDItemTextContent == \"soft\u00ADhyphen*\"cdw )", 1, true, true},
    Case{"kMDItemTextContent == \"\u062E\u0648\u0627\u0647\u0645\"cdw", 0, true, true},
    Case{"kMDItemTextContent == \"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645\"cdw", 1, true, true},
    Case{"kMDItemTextContent == \"b\"cdw", 0, true, true},
    // Thai, Lao, Khmer and Burmese words, with and without their marks.
    Case{R"(( * == "ไทย*"cdw || kMDItemTextContent == "ไทย*"cdw ))", 1, true, true},
    Case{R"(( * == "ง่าย*"cdw || kMDItemTextContent == "ง่าย*"cdw ))", 1, true, true},
    Case{R"(( * == "งาย*"cdw || kMDItemTextContent == "งาย*"cdw ))", 1, true, true},
    Case{R"(( * == "สวัสดี*"cdw || kMDItemTextContent == "สวัสดี*"cdw ))", 1, true, true},
    Case{R"(kMDItemTextContent == "ง่าย"cw)", 1, true, false},
    Case{R"(kMDItemTextContent == "ไทย"w)", 1, true, false},
    Case{R"(( * == "ສະບາຍດີ*"cdw || kMDItemTextContent == "ສະບາຍດີ*"cdw ))", 1, true, true},
    Case{R"(( * == "ងាយស្រួល*"cdw || kMDItemTextContent == "ងាយស្រួល*"cdw ))", 1, true, true},
    Case{R"(( * == "မင်္ဂလာ*"cdw || kMDItemTextContent == "မင်္ဂလာ*"cdw ))", 1, true, true},
    Case{R"(( * == "สมชาย"cdw ))", 1, true, true},
    // Patterns over the folded columns: any one character, line breaks and NUL in values,
    // phrases that would span two values.
    Case{R"(( kMDItemDisplayName == "*caf? cr*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*in name*"cd ))", 1, true, true},
    Case{"( kMDItemDisplayName == \"*s\nin*\"cd )", 1, false, false},
    Case{R"(( (kMDItemRecipients == "bob*"cd) || (kMDItemRecipientEmailAddresses == "bob*"cd) || (kMDItemAuthorEmailAddresses == "bob*"cd) || (kMDItemAuthors == "bob*"cd) ))", 2, true, true},
    Case{R"(( (kMDItemRecipients == "dora"cd) || (kMDItemRecipientEmailAddresses == "dora"cd) || (kMDItemAuthorEmailAddresses == "dora"cd) || (kMDItemAuthors == "dora"cd) ))", 1, true, true},
    Case{R"(( (kMDItemRecipients == "angstrom zoe"cdw) || (kMDItemRecipientEmailAddresses == "angstrom zoe"cdw) || (kMDItemAuthorEmailAddresses == "angstrom zoe"cdw) || (kMDItemAuthors == "angstrom zoe"cdw) ))", 0, true, true},
    Case{R"(( (kMDItemRecipients == "zoe angstrom"cdw) || (kMDItemRecipientEmailAddresses == "zoe angstrom"cdw) || (kMDItemAuthorEmailAddresses == "zoe angstrom"cdw) || (kMDItemAuthors == "zoe angstrom"cdw) ))", 1, true, true},
    Case{R"(kMDItemTextContent == "before after"cdw)", 0, true, true},
    Case{R"(( * == "after*"cdw || kMDItemTextContent == "after*"cdw ))", 1, true, true},
    Case{R"(kMDItemTextContent == "東京都 * notes"cdw)", 1, true, true},
    // Leading wildcards and infixes of three characters or more go through trigrams.
    Case{R"(( * == "?nvoice*"cdw || kMDItemTextContent == "?nvoice*"cdw ))", 2, true, true},
    Case{R"(( * == "*zqzq*"cdw || kMDItemTextContent == "*zqzq*"cdw ))", 0, true, true},
    Case{R"(( * == "*voi*"cdw || kMDItemTextContent == "*voi*"cdw ))", 2, true, true},
    Case{R"(( * == "*e d*"cdw || kMDItemTextContent == "*e d*"cdw ))", 0, true, true},
    Case{R"(kMDItemTextContent == "*enclosed*"cd)", 1, true, true},
    Case{R"(kMDItemTextContent == "*the enclosed inv*"cd)", 1, true, false},
    Case{R"(( kMDItemDisplayName == "**zqzq*"cd ))", 0, true, true},
    // Infixes of two characters in texts go through the pairs within tokens; where no word
    // boundary can fall inside the infix, the tokens decide exactly.
    Case{R"(kMDItemTextContent == "*zq*"cd)", 0, true, true},
    Case{R"(kMDItemTextContent == "*ay*"cd)", 1, true, true},
    Case{R"(kMDItemTextContent == "*AS*"cd)", 2, true, true},
    Case{R"(kMDItemTextContent == "*ss*"cd)", 1, true, true},
    Case{R"(kMDItemTextContent == "*都に*"cd)", 1, false, false},
    Case{R"(kMDItemTextContent == "*ft*"cd)", 2, true, true},
    Case{R"(kMDItemTextContent == "*e e*"cd)", 1, false, false},
    Case{R"(kMDItemTextContent == "*ee*"c)", 3, true, false},
    Case{R"(kMDItemTextContent == "*ee*"cd)", 3, true, true},
    Case{R"(kMDItemTextContent == "*ay"cd)", 0, true, false},
    // The text content's own pairs and trigrams, not those of the names and addresses ("Zoë
    // Ångström"); a longer infix whose trigrams lie in several tokens is checked.
    Case{R"(kMDItemTextContent == "*zo*"cd)", 0, true, true},
    Case{R"(kMDItemTextContent == "*str*"cd)", 1, true, true},
    Case{R"(kMDItemTextContent == "*zo*"cdw)", 0, true, true},
    Case{R"(kMDItemTextContent == "*unsett*"cd)", 0, true, true},
    Case{R"(( * == "*ic*"cdw || kMDItemTextContent == "*ic*"cdw ))", 2, true, true},
    Case{R"(( * == "*ng*"cdw || kMDItemTextContent == "*ng*"cdw ))", 3, true, true},
    Case{R"(kMDItemKeywords == "*dg*"cd)", 1, true, false},
    Case{R"(kMDItemKeywords == "*an*"cd)", 1, true, false},
    Case{R"(( * == "*oice*"cdw || kMDItemTextContent == "*oice*"cdw ))", 2, true, true},
    // Several clauses, negation, alternatives.
    Case{R"(( kMDItemDisplayName == "*invoice*"cd ) && ( * == "ledger*"cdw || kMDItemTextContent == "ledger*"cdw ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*invoice*"cd ) && ( kMDItemDisplayName == "*.t*"cd ))", 1, true, true},
    Case{R"(kMDItemDisplayName == "*invoice*"cd || kMDItemDisplayName == "*café*"cd)", 3, true, true},
    Case{R"(kMDItemDisplayName == "*invoice*"cd || kMDItemTextContent == "budget*"cdw)", 3, false, true},
    Case{R"(!(kMDItemDisplayName == "*invoice*"cd))", 9, false, true},
    Case{R"(kMDItemDisplayName != "*invoice*"cd && kMDItemTextContent == "see"cdw)", 2, true, true},
    Case{R"(kMDItemPath == "*/f1/*")", 1, false, false}));

} // namespace

// A store of a few thousand rows, where some terms are in most rows (the store then reads the
// rows newest first with the check alone) and others in a few (read through the indexes): either
// way the rows read through the prefilter are exactly the matching ones, newest first.
class ManyRowsTest : public ::testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        store = SearchStore::open(dir->filePath("store.sqlite")).release();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->begin());
        for (int n = 0; n < 3000; ++n) {
            // Most names and addresses hold "er", every text "ee"; one row in 500 "zq"; more than
            // a store spells out of words begin with "pro". Of the texts with "zqx", every other
            // one holds "zqxe" and the rest "qxe" in another word. Two in five texts hold "burst",
            // in runs of twelve rows, and one row in four lies in another folder.
            const QString number = QString::number(n);
            const QString name = (n % 7 ? QStringLiteral("Meeting Berta ") : QStringLiteral("Call ")) + number
                + (n % 500 == 3 ? QStringLiteral(" zq") : QString()) + QStringLiteral(".pdf");
            const QString person = n % 5 ? QStringLiteral("Werner") : QStringLiteral("Anna");
            const QString domain = n % 3 ? QStringLiteral("post.example.at") : QStringLiteral("example.com");
            const QString text = QStringLiteral("the meeting of pro") + QString::number(n % 900, 36) + QStringLiteral(" and ")
                + (n % 1000 == 7 ? QStringLiteral("zqxeed ") : n % 500 == 7 ? QStringLiteral("zqx aqxed ") : QString())
                + (n % 30 < 12 ? QStringLiteral("burst ") : QString()) + QStringLiteral("feedback");
            QVariantMap m = item(name, {person, person.toLower() + "@" + domain}, {}, {}, text, 1300000000 + n * 60);
            const QString path = (n % 4 == 1 ? "/archive/other/" : "/archive/m/") + number + ".pdf";
            m.insert("kMDItemPath", path);
            ASSERT_TRUE(store->put(path, {n, 1, 1, 1}, m));
        }
        ASSERT_TRUE(store->commit());
    }
    static void TearDownTestSuite()
    {
        delete store;
        delete dir;
    }

    static QTemporaryDir *dir;
    static SearchStore *store;
};

QTemporaryDir *ManyRowsTest::dir = nullptr;
SearchStore *ManyRowsTest::store = nullptr;

TEST_P(ManyRowsTest, ReadsExactlyTheMatchingRowsNewestFirst)
{
    const auto e = QueryExpression::parse(QString::fromUtf8(GetParam().query));
    ASSERT_TRUE(e.has_value()) << GetParam().query;
    const QueryPrefilter p = QueryPrefilter::of(*e);
    QStringList all;
    ASSERT_TRUE(store->forEachItem({"/archive"}, {}, SearchStore::Attributes | SearchStore::Text,
                                   [&](const SearchStore::Row &row) {
                                       if (e->matches(row.attributes))
                                           all.append(row.path);
                                       return true;
                                   }));
    // The matching rows read through the prefilter, stopping after `cap` of them (0: none); an
    // exact prefilter's rows also without their values, as a query reads them.
    const auto readThroughPrefilter = [&](qsizetype cap, const QString &folder = "/archive", int fields = SearchStore::Attributes | SearchStore::Text) {
        QStringList read;
        EXPECT_TRUE(store->forEachItem({folder}, p.filters, fields,
                                       [&](const SearchStore::Row &row) {
                                           if (p.exact || e->matches(row.attributes))
                                               read.append(row.path);
                                           return cap == 0 || read.size() < cap;
                                       }, std::nullopt, p.check ? &*p.check : nullptr));
        return read;
    };
    const QStringList read = readThroughPrefilter(0);
    EXPECT_EQ(all.size(), GetParam().found) << GetParam().query;
    EXPECT_EQ(read, all) << GetParam().query;
    EXPECT_EQ(!p.filters.isEmpty(), GetParam().filtered) << GetParam().query;
    EXPECT_EQ(p.exact, GetParam().exact) << GetParam().query;
    // The first rows alone, as a query with a cap reads them.
    EXPECT_EQ(readThroughPrefilter(10), all.mid(0, 10)) << GetParam().query;
    if (p.exact) {
        EXPECT_EQ(readThroughPrefilter(0, "/archive", 0), all) << GetParam().query;
        const QStringList inFolder = all.filter(QStringLiteral("/archive/m/"));
        EXPECT_EQ(readThroughPrefilter(0, "/archive/m", 0), inFolder) << GetParam().query;
        EXPECT_EQ(readThroughPrefilter(10, "/archive/m", 0), inFolder.mid(0, 10)) << GetParam().query;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ManyRowsTest, ::testing::Values(
    // Dense: in most rows.
    Case{R"(( kMDItemDisplayName == "*er*"cd ))", 2571, true, true},
    Case{R"(( (kMDItemRecipients == "*er*"cd) || (kMDItemRecipientEmailAddresses == "*er*"cd) || (kMDItemAuthorEmailAddresses == "*er*"cd) || (kMDItemAuthors == "*er*"cd) ))", 2400, true, true},
    Case{R"(( (kMDItemRecipients == "*.example.at*"cd) || (kMDItemRecipientEmailAddresses == "*.example.at*"cd) || (kMDItemAuthorEmailAddresses == "*.example.at*"cd) || (kMDItemAuthors == "*.example.at*"cd) ))", 2000, true, true},
    Case{R"(kMDItemTextContent == "*ee*"cd)", 3000, true, true},
    Case{R"(kMDItemTextContent == "*eed*"cd)", 3000, true, true},
    Case{R"(( * == "pro*"cdw || kMDItemTextContent == "pro*"cdw ))", 3000, true, true},
    Case{R"(( * == "meet*"cdw || kMDItemTextContent == "meet*"cdw ))", 3000, true, true},
    Case{R"(( * == "berta"cdw || kMDItemTextContent == "berta"cdw ))", 2571, true, true},
    // In runs of rows, longer than the rows stepped over between two.
    Case{R"(kMDItemTextContent == "*urs*"cd)", 1200, true, true},
    Case{R"(( * == "burst"cdw || kMDItemTextContent == "burst"cdw ))", 1200, true, true},
    // Trigrams in most rows, and a check that most of them pass too (in runs, in the second).
    Case{R"(kMDItemTextContent == "*eedb*"cd)", 3000, true, true},
    Case{R"(kMDItemTextContent == "*urst*"cd)", 1200, true, true},
    // Sparse: in a few rows.
    Case{R"(( kMDItemDisplayName == "*zq*"cd ))", 6, true, true},
    Case{R"(kMDItemTextContent == "*zq*"cd)", 6, true, true},
    Case{R"(kMDItemTextContent == "*zqx*"cd)", 6, true, true},
    Case{R"(( * == "zq*"cdw || kMDItemTextContent == "zq*"cdw ))", 12, true, true},
    Case{R"(( * == "pro1a*"cdw || kMDItemTextContent == "pro1a*"cdw ))", 4, true, true},
    // Trigrams of one text, each in as few rows as all of them: one leads, the check decides.
    Case{R"(kMDItemTextContent == "*zqxe*"cd)", 3, true, true},
    // Several prefilters, the fewest rows leading; a check that does not decide alone.
    Case{R"(( kMDItemDisplayName == "*er*"cd ) && ( kMDItemTextContent == "*zq*"cd ))", 5, true, true},
    Case{R"(( kMDItemDisplayName == "*zq*"cd ) && ( * == "meet*"cdw || kMDItemTextContent == "meet*"cdw ))", 6, true, true},
    Case{R"(( kMDItemDisplayName == "*er*"cd ) && ( kMDItemTextContent == "pro1*"cd ))", 0, true, false},
    Case{R"(kMDItemTextContent == "*ee*"c)", 3000, true, false}));
