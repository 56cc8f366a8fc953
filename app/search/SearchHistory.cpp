#include "SearchHistory.h"

namespace quillmoor {

HistoryEntry SearchHistory::makeEntry(const QString &subject, const QString &email, const QString &everywhere, const QString &pathConstraint)
{
    HistoryEntry entry;
    if (!subject.isEmpty())
        entry.insert(QLatin1String(kSubjectSearch), subject);
    if (!email.isEmpty())
        entry.insert(QLatin1String(kEmailAddressSearch), email);
    if (!everywhere.isEmpty())
        entry.insert(QLatin1String(kEverywhereSearch), everywhere);
    if (!pathConstraint.isEmpty())
        entry.insert(QLatin1String(kPathConstraint), pathConstraint);
    return entry;
}

bool SearchHistory::push(const HistoryEntry &entry)
{
    const bool append = m_entries.isEmpty() || m_entries.last() != entry;
    if (append)
        m_entries.append(entry);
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
