#include "ResultsModel.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace quillmoor {
namespace {

// The positions in `rows` of a longest run of rows that ascend (not necessarily one after the
// other), in order.
std::vector<qsizetype> longestAscending(const std::vector<qsizetype> &rows)
{
    std::vector<qsizetype> ends;                       // ends[k]: where the best run of k + 1 ends
    std::vector<qsizetype> before(rows.size(), -1);    // the position before each in its run
    for (qsizetype i = 0; i < qsizetype(rows.size()); ++i) {
        const auto at = std::lower_bound(ends.begin(), ends.end(), rows[size_t(i)],
                                         [&rows](qsizetype end, qsizetype row) { return rows[size_t(end)] < row; });
        if (at != ends.begin())
            before[size_t(i)] = *(at - 1);
        if (at == ends.end())
            ends.push_back(i);
        else
            *at = i;
    }
    std::vector<qsizetype> run(ends.size());
    qsizetype i = ends.empty() ? -1 : ends.back();
    for (size_t k = run.size(); k > 0; i = before[size_t(i)])
        run[--k] = i;
    return run;
}

} // namespace

void ResultsModel::setResults(const QList<SearchItemPtr> &results)
{
    // Each new result matched to a shown row of the same item (a second showing of one item to
    // its second row, and so on).
    QHash<const SearchItem *, QList<qsizetype>> shownRows;
    for (qsizetype row = 0; row < m_results.size(); ++row)
        shownRows[m_results.at(row).get()].append(row);
    QHash<const SearchItem *, qsizetype> taken;
    std::vector<qsizetype> matchedRows;   // the shown rows matched, in the new order
    std::vector<qsizetype> matchedAt;     // where in `results` each of them stands
    for (qsizetype i = 0; i < results.size(); ++i) {
        const auto rows = shownRows.constFind(results.at(i).get());
        if (rows == shownRows.constEnd())
            continue;
        qsizetype &next = taken[results.at(i).get()];
        if (next < rows->size()) {
            matchedRows.push_back(rows->at(next++));
            matchedAt.push_back(i);
        }
    }
    // Of the matched rows, those that keep their order stay; a result that moved goes and comes.
    std::vector<bool> rowStays(size_t(m_results.size()), false);
    std::vector<bool> resultStays(size_t(results.size()), false);
    for (qsizetype k : longestAscending(matchedRows)) {
        rowStays[size_t(matchedRows[size_t(k)])] = true;
        resultStays[size_t(matchedAt[size_t(k)])] = true;
    }

    // The rows that go, the last ones first, a run of neighbours at a time.
    for (qsizetype last = m_results.size() - 1; last >= 0;) {
        if (rowStays[size_t(last)]) {
            --last;
            continue;
        }
        qsizetype first = last;
        while (first > 0 && !rowStays[size_t(first - 1)])
            --first;
        beginRemoveRows({}, int(first), int(last));
        m_results.remove(first, last - first + 1);
        endRemoveRows();
        last = first - 1;
    }
    // The rows that stay are now the results that stay, in order: the new ones go in between.
    for (qsizetype first = 0; first < results.size();) {
        if (resultStays[size_t(first)]) {
            ++first;
            continue;
        }
        qsizetype end = first;
        while (end < results.size() && !resultStays[size_t(end)])
            ++end;
        beginInsertRows({}, int(first), int(end - 1));
        m_results.insert(first, end - first, SearchItemPtr());
        std::copy(results.cbegin() + first, results.cbegin() + end, m_results.begin() + first);
        endInsertRows();
        first = end;
    }
}

SearchItem *ResultsModel::itemAt(const QModelIndex &index)
{
    return index.isValid() ? static_cast<SearchItem *>(index.internalPointer()) : nullptr;
}

QModelIndex ResultsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || column != 0 || row < 0 || row >= m_results.size())
        return {};
    return createIndex(row, column, m_results.at(row).get());
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_results.size());
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    const SearchItem *item = itemAt(index);
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item->fullTitle();
    case Qt::ToolTipRole:
    case PathRole:
        return item->itemPath().value_or(QString());
    case SubtitleRole:
        return item->fullSubtitle();
    case Qt::AccessibleDescriptionRole:
        return item->spokenSubtitle();
    case UidRole:
        return item->imageUID();
    default:
        return {};
    }
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex &index) const
{
    const SearchItem *item = itemAt(index);
    if (!item)
        return Qt::NoItemFlags;
    return item->isSelectable() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

} // namespace quillmoor
