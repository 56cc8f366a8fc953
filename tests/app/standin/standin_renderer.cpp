// A stand-in for vantorel in the tests and benchmarks of the archiving run. It reads its job like
// vantorel and does what its environment asks:
//   STANDIN_RECORD=file    appends one line per job: "<count>\t<path>|<path>...\t<sorted keys>"
//   STANDIN_KILL=text      kills itself (SIGKILL) when a path of the job contains text
//   STANDIN_FAIL=text      exits with 17 when a path of the job contains text
//   STANDIN_FAIL_BATCH=1   exits with 17 when the job holds more than one message
//   STANDIN_SLEEP=seconds  sleeps this long before going on
//   STANDIN_EXEC=program   then runs the real renderer with the same argument
// With none of these it exits with 0 at once.

#include "Coding.h"
#include "PropertyList.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QVariantMap>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 47;
    std::optional<QVariant> plist;
    try {
        plist = platform::propertyListFromData(dataWithBase64EncodedString(QString::fromLatin1(argv[1])));
    } catch (...) {
    }
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return 49;
    const QVariantMap job = plist->toMap();
    const QStringList files = job.value(QStringLiteral("emlFiles")).toStringList();

    if (const char *record = std::getenv("STANDIN_RECORD")) {
        QStringList keys = job.keys();
        keys.sort();
        const QByteArray line = QByteArray::number(files.size()) + '\t' + files.join('|').toUtf8() + '\t'
            + keys.join(',').toUtf8() + '\n';
        const int fd = ::open(record, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd >= 0) {
            (void)!::write(fd, line.constData(), size_t(line.size()));
            ::close(fd);
        }
    }
    auto anyPathHolds = [&](const char *var) {
        const char *text = std::getenv(var);
        if (!text || !*text)
            return false;
        for (const QString &f : files)
            if (f.contains(QString::fromUtf8(text)))
                return true;
        return false;
    };
    if (const char *sleep = std::getenv("STANDIN_SLEEP"))
        ::usleep(useconds_t(std::atof(sleep) * 1e6));
    if (anyPathHolds("STANDIN_KILL"))
        ::raise(SIGKILL);
    if (anyPathHolds("STANDIN_FAIL"))
        return 17;
    if (std::getenv("STANDIN_FAIL_BATCH") && files.size() > 1)
        return 17;
    if (const char *real = std::getenv("STANDIN_EXEC")) {
        if (*real) {
            ::execl(real, real, argv[1], static_cast<char *>(nullptr));
            return 127;
        }
    }
    return 0;
}
