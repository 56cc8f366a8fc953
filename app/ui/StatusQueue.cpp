/*
 * Buffers status texts. A tick drops all but the newest five, then takes the oldest left, so 8
 * queued leaves 4 after one tick.
 */
#include "StatusQueue.h"

void StatusQueue::append(const QString &text)
{
    if (!text.isNull())
        m_texts.append(text);
}

std::optional<QString> StatusQueue::takeForTick()
{
    if (m_texts.isEmpty())
        return std::nullopt;
    while (m_texts.size() > kKeptAtTick)
        m_texts.removeFirst();
    return m_texts.takeFirst();
}
