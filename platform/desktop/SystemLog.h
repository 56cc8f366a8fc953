#pragma once
// The programs' system-log channel: one line to syslog(3) and the same line on standard error.

#include <QString>

namespace platform {

// Writes `message` to the system log (facility user, level notice) under the program's name,
// and as one line "<date> <program>[<pid>] <message>" on standard error.
void systemLog(const QString &message);

} // namespace platform
