#pragma once
// The history of a search window's searches, oldest first: each entry the three fields' texts and
// the search folder, a key present only when its value is not empty. A search equal to the last
// entry is not recorded again. canGoBack follows the number of entries.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

namespace quillmoor {

using HistoryEntry = QMap<QString, QString>;

class SearchHistory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY canGoBackChanged)
public:
    static constexpr const char *kSubjectSearch = "subjectSearch";
    static constexpr const char *kEmailAddressSearch = "emailAddressSearch";
    static constexpr const char *kEverywhereSearch = "everywhereSearch";
    static constexpr const char *kPathConstraint = "pathConstraint";

    using QObject::QObject;

    static HistoryEntry makeEntry(const QString &subject, const QString &email, const QString &everywhere, const QString &pathConstraint);

    // Appends the entry unless it equals the last one. True when appended.
    bool push(const HistoryEntry &entry);
    // Removes the last entry (nothing when empty).
    void removeLast();
    const QList<HistoryEntry> &entries() const { return m_entries; }
    int size() const { return int(m_entries.size()); }
    bool canGoBack() const { return m_entries.size() > 1; }
    void clear();

signals:
    // Sent after every push attempt and every removal.
    void canGoBackChanged(bool canGoBack);

private:
    QList<HistoryEntry> m_entries;
};

} // namespace quillmoor
