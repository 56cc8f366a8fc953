#pragma once
// The status line's queue of texts: texts arrive in any number, the ticker shows one at a time.

#include <QStringList>

#include <optional>

class StatusQueue
{
public:
    // How many queued texts survive a tick at most (the oldest go first).
    static constexpr int kKeptAtTick = 5;

    // Queues a text (a null text is ignored).
    void append(const QString &text);
    // One tick: none when nothing is queued; otherwise drops the oldest texts beyond
    // kKeptAtTick and takes the oldest of the rest.
    std::optional<QString> takeForTick();

    const QStringList &texts() const { return m_texts; }

private:
    QStringList m_texts;
};
