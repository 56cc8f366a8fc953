#pragma once
// The files the indexer is to read, in order: first those that a live query waits for (new and
// changed files in its scope), then the others as they came. A file is queued once.

#include <QHash>
#include <QString>
#include <deque>
#include <optional>

namespace platform {

class ReadQueue
{
public:
    // Queues a file; an urgent one goes after the urgent files queued before it and before all
    // others. A file already queued keeps its place, unless it becomes urgent.
    void push(const QString &path, bool urgent);
    // The next file, and whether it is urgent; none when the queue is empty.
    std::optional<QString> pop(bool *urgent = nullptr);

    bool contains(const QString &path) const { return m_queued.contains(path); }
    bool hasUrgent() const { return m_urgentCount > 0; }
    bool isEmpty() const { return m_queued.isEmpty(); }
    qsizetype size() const { return m_queued.size(); }
    void clear();

private:
    std::deque<QString> m_urgent, m_other;   // an entry whose file left or moved is skipped
    QHash<QString, bool> m_queued;           // path -> urgent
    qsizetype m_urgentCount = 0;
};

} // namespace platform
