#include "MboxSplitter.h"
#include "Platform.h"

#include "ReferenceDate.h"

#include "SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView kFrom("From ");
constexpr QByteArrayView kFromUnknown("From ???@???");

// A read-only memory mapping of a whole file, released with the object.
class MappedFile
{
public:
    // Maps the file, or leaves the mapping empty: `size` tells the file's length as found.
    explicit MappedFile(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info = {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            size = uint64_t(info.st_size);
            if (size > 0 && size < MboxSplitter::kMaximumSize) {
                void *p = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
                if (p != MAP_FAILED) {
                    base = static_cast<const char *>(p);
                    ::madvise(p, size_t(size), MADV_SEQUENTIAL);
                }
            }
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (base != nullptr)
            ::munmap(const_cast<char *>(base), size_t(size));
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // Gives the pages before `offset` back to the system: the mapping stays readable (a later
    // read brings a page in again), but what was read no longer counts as the process's memory.
    void release(qsizetype offset)
    {
        static const qsizetype page = qsizetype(::sysconf(_SC_PAGESIZE));
        const qsizetype end = offset / page * page;
        if (base != nullptr && end > 0)
            ::madvise(const_cast<char *>(base), size_t(end), MADV_DONTNEED);
    }

    QByteArrayView data() const
    {
        return base != nullptr ? QByteArrayView(base, qsizetype(size)) : QByteArrayView();
    }

    uint64_t size = 0;

private:
    const char *base = nullptr;
};

// The seconds since 1 January 2001 UTC, as a number prints with its fraction.
QString stemOfNow()
{
    static const qint64 reference = platform::kReferenceDateUnixSeconds * 1000;
    const double seconds = double(QDateTime::currentMSecsSinceEpoch() - reference) / 1000.0;
    return QString::number(seconds, 'g', 16);
}

QByteArray hiddenName(const QByteArray &name)
{
    return '.' + name + ".part";
}

// Writes the bytes into the hidden file of `name` in the folder; false (and no file) on failure.
// A link at the hidden name is not followed (the write fails).
bool writeHidden(int folder, const QByteArray &name, QByteArrayView bytes)
{
    const QByteArray hidden = hiddenName(name);
    const int fd = ::openat(folder, hidden.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = platform::writeAll(fd, bytes);
    const bool ok = ::close(fd) == 0 && written;
    if (!ok)
        ::unlinkat(folder, hidden.constData(), 0);
    return ok;
}

} // namespace

std::optional<QByteArray> MboxSplitter::endOfLineForFileData(QByteArrayView data)
{
    const qsizetype window = std::min(data.size(), kEndOfLineWindow);
    for (qsizetype i = 0; i < window; ++i) {
        if (data[i] == '\n')
            return QByteArray("\n");
        if (data[i] == '\r')
            return QByteArray(i + 1 < window && data[i + 1] == '\n' ? "\r\n" : "\r");
    }
    return std::nullopt;
}

QByteArray MboxSplitter::fromStringForFileData(QByteArrayView data)
{
    if (data.size() >= 13 && data.first(kFromUnknown.size()) == kFromUnknown)
        return kFromUnknown.toByteArray();
    return kFrom.toByteArray();
}

QList<qsizetype> MboxSplitter::messageStarts(QByteArrayView data, QByteArrayView endOfLine,
                                             QByteArrayView fromText,
                                             const std::function<void(qsizetype)> &passedBytes)
{
    qsizetype reported = 0;
    QList<qsizetype> starts{0};
    const QByteArray separator = endOfLine.toByteArray() + fromText.toByteArray();
    const qsizetype length = separator.size();
    const qsizetype n = data.size();
    if (length == 0)
        return starts;
    const char first = separator[0];
    qsizetype at = 0;
    while (at < n) {
        const void *hit = std::memchr(data.data() + at, first, size_t(n - at));
        if (hit == nullptr)
            break;
        const qsizetype position = static_cast<const char *>(hit) - data.data();
        if (passedBytes && position - reported >= kReleaseStep) {
            passedBytes(position);
            reported = position;
        }
        if (n - position < length)
            break;
        if (std::memcmp(data.data() + position, separator.constData(), size_t(length)) == 0) {
            const qsizetype start = position + endOfLine.size();
            starts.append(start);
            at = start + length;
        } else {
            at = position + 1;
        }
    }
    return starts;
}

QStringList MboxSplitter::createEmlFiles(const QString &mboxPath, const QString &into)
{
    MappedFile file(mboxPath);
    if (file.size >= kMaximumSize) {
        platform::systemLog(QStringLiteral("mbox file of 4 GiB or more is not split: %1").arg(mboxPath));
        return {};
    }
    const QByteArrayView data = file.data();
    if (data.size() < 6 || !data.startsWith(kFrom))
        return {};

    std::optional<QByteArray> endOfLine = endOfLineForFileData(data);
    if (!endOfLine) {
        platform::systemLog(QStringLiteral("could not determine eol for file: %1").arg(mboxPath));
        endOfLine = QByteArray("\n");
    }
    const QList<qsizetype> starts = messageStarts(data, *endOfLine, fromStringForFileData(data),
                                                  [&file](qsizetype passed) { file.release(passed); });
    file.release(data.size());

    QDir().mkpath(into);
    const QString stem = stemOfNow();
    const int folder = ::open(QFile::encodeName(into).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    // Every slice goes into a hidden file beside its final name first (a walk of the folder passes
    // hidden files over); once all are written they reach the disk together and are renamed into
    // place, so that a split file never shows half written.
    QStringList written;
    written.reserve(starts.size());
    std::vector<QByteArray> pending;
    pending.reserve(size_t(starts.size()));
    qsizetype released = 0;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype begin = starts[i];
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : data.size();
        const QString name = stem + QStringLiteral("_%1.eml").arg(i);
        written.append(QDir(into).filePath(name));
        const QByteArray encoded = QFile::encodeName(name);
        pending.push_back(encoded);
        if (folder < 0 || !writeHidden(folder, encoded, data.sliced(begin, end - begin)))
            pending.back().clear();
        if (end - released >= kReleaseStep) {
            file.release(end);
            released = end;
        }
    }
    if (folder >= 0) {
        ::syncfs(folder);
        for (const QByteArray &name : pending)
            if (!name.isEmpty() && ::renameat(folder, hiddenName(name).constData(), folder, name.constData()) != 0)
                ::unlinkat(folder, hiddenName(name).constData(), 0);
        ::close(folder);
    }
    return written;
}
