#pragma once
// The image browser's list model over a search window's results, in display order.

#include "SearchItem.h"

#include <QAbstractListModel>
#include <QList>

namespace quillmoor {

class ResultsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { PathRole = Qt::UserRole + 1, SubtitleRole, UidRole };

    using QAbstractListModel::QAbstractListModel;

    // Shows `results` in place of the shown ones, row by row: results that stay (the same items,
    // in the same order among themselves) keep their rows, the others are removed and the new ones
    // inserted where they stand. A view thus keeps its selection and the objects of the rows that
    // stay, and hears of each row that comes or goes once.
    void setResults(const QList<SearchItemPtr> &results);
    const QList<SearchItemPtr> &results() const { return m_results; }

    // The item of an index of this model, or null.
    static SearchItem *itemAt(const QModelIndex &index);

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = {}) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<SearchItemPtr> m_results;
};

} // namespace quillmoor
