#pragma once
// The history of a search window's searches, oldest first. A search equal to the last one is not
// recorded again. canGoBack follows the number of searches.

#include "SearchRequest.h"

#include <QList>
#include <QObject>

namespace quillmoor {

class SearchHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY canGoBackChanged)
public:
    using QObject::QObject;

    // Appends the search unless it equals the last one. True when appended.
    bool push(const SearchRequest &entry);
    // Removes the last search (nothing when empty).
    void removeLast();
    const QList<SearchRequest> &entries() const { return m_entries; }
    int size() const { return int(m_entries.size()); }
    bool canGoBack() const { return m_entries.size() > 1; }
    void clear();

signals:
    // Sent after every push attempt and every removal.
    void canGoBackChanged(bool canGoBack);

private:
    QList<SearchRequest> m_entries;
};

} // namespace quillmoor
