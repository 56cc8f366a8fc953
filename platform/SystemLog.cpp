/*
 * Writes each message once, as UTF-8, to syslog at notice level and to standard error.
 */
#include "SystemLog.h"

#include <cstdio>
#include <syslog.h>

namespace platform {

void systemLog(const QString &message)
{
    const QByteArray line = message.toUtf8();
    // The "%s" format keeps any percent signs in the message from being read as conversions.
    syslog(LOG_NOTICE, "%s", line.constData());
    std::fprintf(stderr, "%s\n", line.constData());
}

} // namespace platform
