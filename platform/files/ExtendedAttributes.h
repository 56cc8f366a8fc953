#pragma once
// Extended attributes of files in the "user." namespace. Every call acts on the path itself and
// never follows a symbolic link there (the l*xattr family).

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace platform {

class ExtendedAttributes
{
public:
    ExtendedAttributes() = delete;

    // The attribute name on this system for a portable attribute name: "user." followed by the
    // name, so "com.apple.metadata:kMDItemAuthors" is stored as
    // "user.com.apple.metadata:kMDItemAuthors" (as files copied from a Mac carry it).
    static QByteArray systemName(const QString &name);

    // The bytes the system gets for a path, or none when the path is empty or cannot be
    // represented (it holds a NUL character).
    static std::optional<QByteArray> fileSystemPath(const QString &path);

    // Sets an attribute, creating or replacing it. Returns 0, or the errno value of the failure
    // (EINVAL for a path without a file-system representation).
    static int set(const QString &path, const QByteArray &systemName, const QByteArray &value);

    // Removes an attribute. Returns 0, or the errno value (ENODATA when it does not exist).
    static int remove(const QString &path, const QByteArray &systemName);

    // Reads an attribute of at most maxSize bytes. Returns its bytes (empty for an attribute of
    // zero length), or none with *error set to the errno value: ENODATA when it does not exist,
    // ERANGE when it is longer than maxSize.
    static std::optional<QByteArray> get(const QString &path, const QByteArray &systemName,
                                         qsizetype maxSize, int *error = nullptr);

    // The names of the path's attributes in the system's order, or an empty list and *error.
    static QList<QByteArray> list(const QString &path, int *error = nullptr);
};

} // namespace platform
