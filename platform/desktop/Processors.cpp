#include "Processors.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <unistd.h>

namespace platform {
namespace {

// The processors of the calling thread's affinity; 0 when it cannot be had.
int affinityCount()
{
    // A set of the default size holds 1024 processors; larger machines need a larger one.
    for (int processors = CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
        cpu_set_t *set = CPU_ALLOC(processors);
        if (!set)
            return 0;
        const size_t bytes = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(bytes, set);
        const int result = ::sched_getaffinity(0, bytes, set);
        const int error = errno;
        const int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (result == 0 || error != EINVAL)
            return count;
    }
    return 0;
}

QList<QByteArray> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\n');
}

// A path of the mount table, whose blanks, tabs, line feeds and backslashes stand as octal
// escapes ("\040").
QString unescapedMountPath(const QByteArray &field)
{
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                path.append(char(code));
                i += 3;
                continue;
            }
        }
        path.append(field.at(i));
    }
    return QFile::decodeName(path);
}

// The whole processors' worth of time a "cpu.max" file grants ("<quota> <period>" in
// microseconds, or "max <period>"); none when it sets no limit or cannot be read.
std::optional<int> quotaIn(const QString &cpuMax)
{
    const QList<QByteArray> fields = linesOf(cpuMax).value(0).simplified().split(' ');
    if (fields.size() != 2)
        return std::nullopt;
    bool quotaOk = false, periodOk = false;
    const qint64 quota = fields.at(0).toLongLong(&quotaOk);
    const qint64 period = fields.at(1).toLongLong(&periodOk);
    if (!quotaOk || !periodOk || quota <= 0 || period <= 0)
        return std::nullopt;
    return int(std::min<qint64>((quota + period - 1) / period, 1 << 20));
}

} // namespace

std::optional<int> cgroupProcessorQuota(const QString &cgroupFile, const QString &mountInfoFile)
{
    // The group of the unified hierarchy: the line "0::<path>".
    QByteArray group;
    for (const QByteArray &line : linesOf(cgroupFile))
        if (line.startsWith("0::"))
            group = line.mid(3);
    if (!group.startsWith('/'))
        return std::nullopt;

    // Where that hierarchy is mounted, and which of its groups is the mount's root:
    // "<id> <parent> <dev> <root> <mount point> <options> [optional fields] - cgroup2 <source> <options>".
    QString mountPoint, mountRoot;
    for (const QByteArray &line : linesOf(mountInfoFile)) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (separator < 5 || separator + 1 >= fields.size() || fields.at(separator + 1) != "cgroup2")
            continue;
        mountRoot = unescapedMountPath(fields.at(3));
        mountPoint = unescapedMountPath(fields.at(4));
        break;
    }
    const QString path = QFile::decodeName(group);
    if (mountPoint.isEmpty() || !(path == mountRoot || mountRoot == QLatin1String("/")
                                  || path.startsWith(mountRoot + QLatin1Char('/'))))
        return std::nullopt;

    // The group's own quota and those of the groups above it, up to the mount's root: the
    // smallest of them holds.
    QString folder = mountPoint + (mountRoot == QLatin1String("/") ? path : path.mid(mountRoot.size()));
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    std::optional<int> least;
    for (;;) {
        if (const std::optional<int> quota = quotaIn(folder + QStringLiteral("/cpu.max")))
            least = least ? std::min(*least, *quota) : *quota;
        if (folder.size() <= mountPoint.size())
            break;
        folder.truncate(std::max(folder.lastIndexOf(QLatin1Char('/')), qsizetype(mountPoint.size())));
    }
    return least;
}

int processorsAvailable()
{
    int count = affinityCount();
    if (count <= 0)
        count = int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    if (const std::optional<int> quota = cgroupProcessorQuota())
        count = std::min(count, *quota);
    return std::max(count, 1);
}

} // namespace platform
