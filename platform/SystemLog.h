#pragma once
// The system log: a line to syslog(3) and the same line on standard error.

#include <QString>

namespace platform {

void systemLog(const QString &message);

} // namespace platform
