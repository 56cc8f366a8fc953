/*
 * Keeps the searches in one list and tells listeners after each change whether more than one is
 * held.
 */
#include "SearchHistory.h"

namespace quillmoor {

bool SearchHistory::push(const SearchRequest &entry)
{
    const bool append = m_entries.isEmpty() || m_entries.last() != entry;
    if (append)
        m_entries.append(entry);
    // Sent even when nothing was appended.
    emit canGoBackChanged(canGoBack());
    return append;
}

void SearchHistory::removeLast()
{
    if (!m_entries.isEmpty())
        m_entries.removeLast();
    emit canGoBackChanged(canGoBack());
}

void SearchHistory::clear()
{
    m_entries.clear();
    emit canGoBackChanged(false);
}

} // namespace quillmoor
