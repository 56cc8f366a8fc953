/*
 * Splits an mbox file into one .eml file per message. The file is memory-mapped through
 * MappedFile. createEmlFiles checks the file's size and leading "From ", takes the line end from
 * endOfLineForFileData and the separator text from fromStringForFileData, and then gets from
 * messageStarts the offsets where messages begin. Each slice between consecutive offsets is
 * written to its own file, all named with one time stamp.
 */
#include "MboxSplitter.h"

#include "SystemLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cstring>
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
        // Only regular files are mapped. The size is recorded even when the file is too large to
        // map, so the caller can tell a file of 4 GiB or more from an unreadable one.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            size = uint64_t(info.st_size);
            if (size > 0 && size < MboxSplitter::kMaximumSize) {
                // The mapping is read-only and private. Closing the descriptor below leaves it
                // valid until munmap.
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
    static const qint64 reference =
        QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const double seconds = double(QDateTime::currentMSecsSinceEpoch() - reference) / 1000.0;
    // Sixteen significant digits keep the fraction: 700000000.25 seconds prints as "700000000.25".
    return QString::number(seconds, 'g', 16);
}

} // namespace

std::optional<QByteArray> MboxSplitter::endOfLineForFileData(QByteArrayView data)
{
    const qsizetype window = std::min(data.size(), kEndOfLineWindow);
    for (qsizetype i = 0; i < window; ++i) {
        if (data[i] == '\n')
            return QByteArray("\n");
        // A carriage return counts as "\r\n" only when the next byte is still inside the window; a
        // carriage return at byte 999 of a longer file gives "\r".
        if (data[i] == '\r')
            return QByteArray(i + 1 < window && data[i + 1] == '\n' ? "\r\n" : "\r");
    }
    return std::nullopt;
}

QByteArray MboxSplitter::fromStringForFileData(QByteArrayView data)
{
    // At least 13 bytes are required, one more than the 12-byte prefix that is compared.
    if (data.size() >= 13 && data.first(kFromUnknown.size()) == kFromUnknown)
        return kFromUnknown.toByteArray();
    return kFrom.toByteArray();
}

QList<qsizetype> MboxSplitter::messageStarts(QByteArrayView data, QByteArrayView endOfLine,
                                             QByteArrayView fromText)
{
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
        if (n - position < length)
            break;
        if (std::memcmp(data.data() + position, separator.constData(), size_t(length)) == 0) {
            // The start skips the line end, so each message begins at its "From ". With "From
            // a\nbody\nFrom b", the "\n" at offset 11 matches and 12 is added.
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
    const MappedFile file(mboxPath);
    // A missing or unreadable file leaves size 0 and is then turned away by the empty-data check
    // below.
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
        // When there is no line break in the first 1000 bytes, "\n" is assumed.
        endOfLine = QByteArray("\n");
    }
    const QList<qsizetype> starts = messageStarts(data, *endOfLine, fromStringForFileData(data));

    QDir().mkpath(into);
    const QString stem = stemOfNow();
    QStringList written;
    written.reserve(starts.size());
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype begin = starts[i];
        // Each slice ends where the next message starts, so it carries the line break before the
        // next "From " line; the last slice runs to the end of the data.
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : data.size();
        const QString path = QDir(into).filePath(stem + QStringLiteral("_%1.eml").arg(i));
        QSaveFile out(path);
        if (out.open(QIODevice::WriteOnly)) {
            // A short write discards the temporary file, so no partial .eml file appears; the path
            // is still listed below.
            if (out.write(data.data() + begin, end - begin) == end - begin)
                out.commit();
            else
                out.cancelWriting();
        }
        written.append(path);
    }
    return written;
}
