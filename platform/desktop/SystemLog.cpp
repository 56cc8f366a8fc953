#include "SystemLog.h"
#include "Platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray programName()
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty() && QCoreApplication::instance() == nullptr) {
        // Before the application object exists: the executable's own name.
        char buffer[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0)
            name = QFileInfo(QString::fromLocal8Bit(buffer, int(n))).fileName();
    }
    if (name.isEmpty())
        name = QStringLiteral("quillmoor");
    return name.toUtf8();
}

} // namespace

void systemLog(const QString &message)
{
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);

    // openlog keeps the pointer it is given: hold the name for the life of the process.
    static const QByteArray ident = programName();
    static bool opened = false;
    if (!opened) {
        ::openlog(ident.constData(), LOG_PID, LOG_USER);
        opened = true;
    }
    const QByteArray text = message.toUtf8();
    ::syslog(LOG_NOTICE, "%s", text.constData());

    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8()
        + ' ' + ident + '[' + QByteArray::number(qint64(::getpid())) + "] " + text + '\n';
    platform::writeAll(STDERR_FILENO, line);
}

} // namespace platform
