/*
 * Keeps each path once in a hash from path to urgency, which is the only record of what is queued,
 * plus two deques that give the order. Promoting a path adds it to the urgent deque and leaves its
 * old entry in the other deque, so pop drops deque entries that the hash no longer backs.
 */
#include "ReadQueue.h"

namespace platform {

void ReadQueue::push(const QString &path, bool urgent)
{
    const auto it = m_queued.find(path);
    if (it != m_queued.end()) {
        if (!urgent || it.value())
            return;
        it.value() = true;    // its entry among the others is skipped from now on
    } else {
        m_queued.insert(path, urgent);
        if (!urgent) {
            m_other.push_back(path);
            return;
        }
    }
    // Reached both for a new urgent path and for a promotion. The count lets hasUrgent answer
    // without scanning the deque.
    ++m_urgentCount;
    m_urgent.push_back(path);
}

std::optional<QString> ReadQueue::pop(bool *urgent)
{
    while (!m_urgent.empty()) {
        QString path = std::move(m_urgent.front());
        m_urgent.pop_front();
        // A false result means the path has already left the queue, so this entry is dropped.
        if (m_queued.remove(path)) {
            --m_urgentCount;
            if (urgent)
                *urgent = true;
            return path;
        }
    }
    while (!m_other.empty()) {
        QString path = std::move(m_other.front());
        m_other.pop_front();
        const auto it = m_queued.constFind(path);
        if (it == m_queued.constEnd() || it.value())
            continue;    // taken as urgent
        m_queued.erase(it);
        if (urgent)
            *urgent = false;
        return path;
    }
    return std::nullopt;
}

void ReadQueue::clear()
{
    m_urgent.clear();
    m_other.clear();
    m_queued.clear();
    m_urgentCount = 0;
}

} // namespace platform
