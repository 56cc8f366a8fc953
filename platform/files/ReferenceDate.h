#pragma once
// The reference date: 1 January 2001, 00:00:00 UTC. Property-list dates count seconds from it,
// a message without any date gets it, and the time stamps of work folders count from it.

#include <QDateTime>
#include <QTimeZone>

namespace platform {

inline constexpr qint64 kReferenceDateUnixSeconds = 978307200;

inline QDateTime referenceDate()
{
    return QDateTime::fromSecsSinceEpoch(kReferenceDateUnixSeconds, QTimeZone::utc());
}

} // namespace platform
