// The results a search window shows, changed row by row: results that stay keep their rows, the
// others go and the new ones come, each once, so that a view (and assistive technology, which
// hears of each row that comes or goes) that follows the rows has the new results.
#include "ResultsModel.h"

#include <QAbstractItemModelTester>
#include <QHash>

#include <gtest/gtest.h>

using quillmoor::ResultsModel;
using quillmoor::SearchItem;
using quillmoor::SearchItemPtr;

namespace {

// The rows of a model as one that follows its signals sees them, and what it heard.
class RowFollower
{
public:
    explicit RowFollower(ResultsModel &model) : m_model(model)
    {
        for (const SearchItemPtr &item : model.results())
            rows.append(item.get());
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, &model, [this](const QModelIndex &, int first, int last) {
            for (int row = last; row >= first; --row) {
                gone.append(ResultsModel::itemAt(m_model.index(row)));
                rows.removeAt(row);
            }
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                came.append(ResultsModel::itemAt(m_model.index(row)));
                rows.insert(row, came.last());
            }
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { ++resets; });
    }

    QList<const SearchItem *> rows;
    QList<const SearchItem *> came;
    QList<const SearchItem *> gone;
    int resets = 0;

private:
    ResultsModel &m_model;
};

// Results named by letters: the same letter is the same item, whatever list it is in.
class Letters
{
public:
    QList<SearchItemPtr> list(const QString &letters)
    {
        QList<SearchItemPtr> items;
        for (const QChar letter : letters) {
            SearchItemPtr &item = m_items[letter];
            if (!item)
                item = std::make_shared<SearchItem>();
            items.append(item);
        }
        return items;
    }
    QString of(const QList<const SearchItem *> &items) const
    {
        QString letters;
        for (const SearchItem *item : items)
            for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
                if (it.value().get() == item)
                    letters += it.key();
        return letters;
    }

private:
    QHash<QChar, SearchItemPtr> m_items;
};

} // namespace

TEST(ResultsModel, ChangesRowByRowSoThatRowsThatStayStay)
{
    struct Case
    {
        const char *before;
        const char *after;
        const char *came; // in the order heard
        const char *gone; // in the order heard
    };
    const Case cases[] = {
        {"", "abc", "abc", ""},
        {"abc", "", "", "cba"},
        {"ace", "abcde", "bd", ""},         // a live search that grows in between
        {"abcde", "ace", "", "db"},         // and loses results
        {"abc", "xbz", "xz", "ca"},         // neighbours replaced
        {"abc", "abc", "", ""},             // a refresh that changes nothing
        {"abcd", "dabc", "d", "d"},         // one result moved: it goes and comes
        {"abcd", "dcba", "dcb", "dcb"},     // reversed: one stays
        {"aab", "ab", "", "a"},             // the same item twice, then once
        {"ab", "aba", "a", ""},             // and again
        {"abc", "cxa", "cx", "cb"},
    };
    for (const Case &c : cases) {
        Letters letters;
        ResultsModel model;
        model.setResults(letters.list(QString::fromLatin1(c.before)));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        RowFollower follower(model);
        model.setResults(letters.list(QString::fromLatin1(c.after)));
        const QString label = QStringLiteral("%1 -> %2").arg(QLatin1String(c.before), QLatin1String(c.after));
        EXPECT_EQ(letters.of(follower.rows), QString::fromLatin1(c.after)) << label.toStdString();
        EXPECT_EQ(letters.of(follower.came), QString::fromLatin1(c.came)) << label.toStdString();
        EXPECT_EQ(letters.of(follower.gone), QString::fromLatin1(c.gone)) << label.toStdString();
        EXPECT_EQ(follower.resets, 0) << label.toStdString();
        QList<const SearchItem *> shown;
        for (const SearchItemPtr &item : model.results())
            shown.append(item.get());
        EXPECT_EQ(shown, follower.rows) << label.toStdString();
    }
}

TEST(ResultsModel, AGrowingListOfTenThousandIsFollowedRowByRow)
{
    // As a gathering search grows: every other result first, then the rest in between.
    QList<SearchItemPtr> all;
    for (int i = 0; i < 10000; ++i)
        all.append(std::make_shared<SearchItem>());
    QList<SearchItemPtr> half;
    for (int i = 0; i < all.size(); i += 2)
        half.append(all.at(i));
    ResultsModel model;
    model.setResults(half);
    RowFollower follower(model);
    model.setResults(all);
    EXPECT_EQ(follower.gone.size(), 0);
    EXPECT_EQ(follower.came.size(), 5000);
    ASSERT_EQ(follower.rows.size(), all.size());
    for (int i = 0; i < all.size(); ++i)
        ASSERT_EQ(follower.rows.at(i), all.at(i).get()) << i;
}
