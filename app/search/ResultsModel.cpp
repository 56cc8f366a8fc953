#include "ResultsModel.h"

namespace quillmoor {

void ResultsModel::setResults(const QList<SearchItemPtr> &results)
{
    beginResetModel();
    m_results = results;
    endResetModel();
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
