/*
 * Wraps the l*xattr calls for QString paths: each call first turns the path into file-system
 * bytes, giving EINVAL when that fails, then reports a failure as the errno the system call left.
 */
#include "ExtendedAttributes.h"

#include "FilePaths.h"

#include <QFile>
#include <cerrno>
#include <sys/types.h>
#include <sys/xattr.h>

namespace platform {

QByteArray ExtendedAttributes::systemName(const QString &name)
{
    // For example "title" becomes "user.title", UTF-8 encoded.
    return QByteArrayLiteral("user.") + name.toUtf8();
}

std::optional<QByteArray> ExtendedAttributes::fileSystemPath(const QString &path)
{
    // An embedded NUL would end the C string early and name a different path.
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return std::nullopt;
    return filePathBytes(path);
}

int ExtendedAttributes::set(const QString &path, const QByteArray &systemName, const QByteArray &value)
{
    const auto fsPath = fileSystemPath(path);
    if (!fsPath)
        return EINVAL;
    // Flags 0 let the call both create and replace the attribute.
    if (::lsetxattr(fsPath->constData(), systemName.constData(), value.constData(),
                    size_t(value.size()), 0) != 0)
        return errno;
    return 0;
}

int ExtendedAttributes::remove(const QString &path, const QByteArray &systemName)
{
    const auto fsPath = fileSystemPath(path);
    if (!fsPath)
        return EINVAL;
    if (::lremovexattr(fsPath->constData(), systemName.constData()) != 0)
        return errno;
    return 0;
}

std::optional<QByteArray> ExtendedAttributes::get(const QString &path, const QByteArray &systemName,
                                                  qsizetype maxSize, int *error)
{
    auto fail = [error](int e) -> std::optional<QByteArray> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    const auto fsPath = fileSystemPath(path);
    if (!fsPath)
        return fail(EINVAL);
    QByteArray buffer(maxSize, Qt::Uninitialized);
    // The buffer holds maxSize bytes, so a longer attribute fails with ERANGE instead of being
    // cut.
    const ssize_t n = ::lgetxattr(fsPath->constData(), systemName.constData(), buffer.data(),
                                  size_t(buffer.size()));
    if (n < 0)
        return fail(errno);
    if (error)
        *error = 0;
    // n is the attribute's actual length, so the unused tail is dropped.
    buffer.truncate(qsizetype(n));
    return buffer;
}

QList<QByteArray> ExtendedAttributes::list(const QString &path, int *error)
{
    if (error)
        *error = 0;
    const auto fsPath = fileSystemPath(path);
    if (!fsPath) {
        if (error)
            *error = EINVAL;
        return {};
    }
    // The list can grow between the two calls; try again while it does.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A null buffer asks only for the size the list needs now.
        const ssize_t size = ::llistxattr(fsPath->constData(), nullptr, 0);
        if (size < 0)
            break;
        QByteArray buffer(qsizetype(size), Qt::Uninitialized);
        const ssize_t n = ::llistxattr(fsPath->constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == ERANGE)
            continue;
        if (n < 0)
            break;
        buffer.truncate(qsizetype(n));
        QList<QByteArray> names;
        // Each name ends with a NUL and keeps its namespace prefix: "user.a\0user.b\0" gives two
        // names.
        for (const QByteArray &name : buffer.split('\0'))
            if (!name.isEmpty())
                names.append(name);
        return names;
    }
    // After five ERANGE retries errno is still ERANGE; otherwise it holds the failing call's
    // error.
    if (error)
        *error = errno;
    return {};
}

} // namespace platform
