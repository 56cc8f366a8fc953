// The store's prefilter of a query never loses a matching item, and where it claims to be exact
// it gives exactly the matching items: for every query of a table, reading the store through the
// prefilter gives what evaluating every row gives.
#include "QueryExpression.h"
#include "QueryPrefilter.h"
#include "SearchStore.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
            item("x.txt", {}, {}, {}, "nothing to see", 1200000000),
            item("invoice copy.txt", {}, {}, {"ledger"}, "copy of the invoice-march", 1300000000),
            item("Re: Plan (Budget) \"Q3\".pdf", {"O'Neil, Pat", "pat@oneil.ie"}, {"Ann", "ann@example.com", "bob@example.org"},
                 {"plan", "q3"}, "budget: 42 % done — see *notes*", 1310000000),
            item("ΣΟΦΊΑ.pdf", {"Σοφία"}, {}, {}, "Ελληνικά κείμενα", 1320000000),
            item("no date.txt", {}, {}, {}, QString(), 0),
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

    static QStringList read(const QueryExpression &e, const QList<SearchStore::Prefilter> &filters, bool evaluate)
    {
        QStringList paths;
        const bool ok = store->forEachItem({"/archive"}, filters, SearchStore::Attributes | SearchStore::Text,
                                           [&](const SearchStore::Row &row) {
                                               if (!evaluate || e.matches(row.attributes))
                                                   paths.append(row.path);
                                               return true;
                                           });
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
    const std::string shown = std::string(GetParam().query) + "  ->  " + expressions.join(" ; ").toStdString();

    const QStringList all = read(*e, {}, true);
    EXPECT_EQ(all.size(), GetParam().found) << shown << "\n" << all.join("\n").toStdString();
    EXPECT_EQ(read(*e, p.filters, true), all) << shown;
    if (p.exact) {
        EXPECT_EQ(read(*e, p.filters, false), all) << shown;
    }
    EXPECT_EQ(!p.filters.isEmpty(), GetParam().filtered) << shown;
    EXPECT_EQ(p.exact, GetParam().exact) << shown;
}

INSTANTIATE_TEST_SUITE_P(Table, PrefilterTable, ::testing::Values(
    // Subject clauses.
    Case{R"(( kMDItemDisplayName == "*invoice*"cd ))", 2, true, true},
    Case{R"(( kMDItemDisplayName == "*MARZ*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*東京*"cd ))", 1, false, false},
    Case{R"(( kMDItemDisplayName == "*東京の*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*\"q3\"*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*(budget)*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*σοφια*"cd ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "x*"cd ))", 1, true, false},
    Case{R"(( kMDItemDisplayName == "2*"cd ))", 3, true, false},
    Case{R"(( kMDItemDisplayName == "r*"cd ))", 1, true, false},
    Case{R"(( kMDItemDisplayName == "e*"cd ))", 0, true, false},
    Case{R"(( kMDItemDisplayName == "(*"cd ))", 0, false, false},
    Case{R"(( kMDItemDisplayName == "**"cd ))", 8, false, false},
    // Address clauses.
    Case{R"(( (kMDItemRecipients == "*bob*"cd) || (kMDItemRecipientEmailAddresses == "*bob*"cd) || (kMDItemAuthorEmailAddresses == "*bob*"cd) || (kMDItemAuthors == "*bob*"cd) ))", 2, true, true},
    Case{R"(( (kMDItemRecipients == "*o'neil*"cd) || (kMDItemRecipientEmailAddresses == "*o'neil*"cd) || (kMDItemAuthorEmailAddresses == "*o'neil*"cd) || (kMDItemAuthors == "*o'neil*"cd) ))", 1, true, true},
    Case{R"(( (kMDItemRecipients == "*e.org*"cd) || (kMDItemRecipientEmailAddresses == "*e.org*"cd) || (kMDItemAuthorEmailAddresses == "*e.org*"cd) || (kMDItemAuthors == "*e.org*"cd) ))", 2, true, true},
    Case{R"(( (kMDItemRecipients == "b*"cd) || (kMDItemRecipientEmailAddresses == "b*"cd) || (kMDItemAuthorEmailAddresses == "b*"cd) || (kMDItemAuthors == "b*"cd) ))", 2, true, false},
    Case{R"(( (kMDItemRecipients == "z*"cd) || (kMDItemRecipientEmailAddresses == "z*"cd) || (kMDItemAuthorEmailAddresses == "z*"cd) || (kMDItemAuthors == "z*"cd) ))", 1, true, false},
    Case{R"(kMDItemRecipients == "*bob*"cd)", 1, true, false},
    Case{R"(kMDItemAuthors == "*zoe*"c)", 0, true, false},
    // Everywhere clauses.
    Case{R"(( * == "enclos*"cdw || kMDItemTextContent == "enclos*"cdw ))", 1, true, true},
    Case{R"(( * == "closed*"cdw || kMDItemTextContent == "closed*"cdw ))", 0, true, true},
    Case{R"(( * == "東京*"cdw || kMDItemTextContent == "東京*"cdw ))", 1, true, true},
    Case{R"(( * == "東京都*"cdw || kMDItemTextContent == "東京都*"cdw ))", 1, true, false},
    Case{R"(( * == "strasse*"cdw || kMDItemTextContent == "strasse*"cdw ))", 1, true, true},
    Case{R"(( * == "from:bob*"cdw || kMDItemTextContent == "from:bob*"cdw ))", 1, true, false},
    Case{R"(( * == "invoice-march*"cdw || kMDItemTextContent == "invoice-march*"cdw ))", 1, true, false},
    Case{R"(( * == "*notes*"cdw || kMDItemTextContent == "*notes*"cdw ))", 2, false, false},
    Case{R"(( * == "x"cdw ))", 1, true, true},
    Case{R"(( * == "q"cdw ))", 0, true, true},
    Case{R"(( * == "σ"cdw ))", 0, true, true},
    Case{R"(( * == "*"cdw || kMDItemTextContent == "*"cdw ))", 8, false, false},
    Case{R"(( * == "o'neil*"cdw || kMDItemTextContent == "o'neil*"cdw ))", 1, true, true},
    Case{R"(( * == "42 %*"cdw || kMDItemTextContent == "42 %*"cdw ))", 1, true, false},
    Case{R"(kMDItemTextContent == "in*ce"cdw)", 2, true, false},
    Case{R"(kMDItemTextContent == "pay * invoice"cdw)", 1, true, false},
    // Several clauses, negation, alternatives.
    Case{R"(( kMDItemDisplayName == "*invoice*"cd ) && ( * == "ledger*"cdw || kMDItemTextContent == "ledger*"cdw ))", 1, true, true},
    Case{R"(( kMDItemDisplayName == "*invoice*"cd ) && ( kMDItemDisplayName == "*.t*"cd ))", 1, true, false},
    Case{R"(kMDItemDisplayName == "*invoice*"cd || kMDItemDisplayName == "*café*"cd)", 3, true, true},
    Case{R"(kMDItemDisplayName == "*invoice*"cd || kMDItemTextContent == "budget*"cdw)", 3, false, false},
    Case{R"(!(kMDItemDisplayName == "*invoice*"cd))", 6, false, false},
    Case{R"(kMDItemDisplayName != "*invoice*"cd && kMDItemTextContent == "see"cdw)", 2, true, false},
    Case{R"(kMDItemPath == "*/f1/*")", 1, false, false}));

} // namespace
