#pragma once
// The desktop's file tags: the freedesktop attribute "user.xdg.tags", a comma-separated UTF-8
// list, as KDE's file metadata reads and writes it.
//
// A comma inside a tag is written as "%2C", so that other readers, which split at every comma,
// still see one tag. A "%" is written as "%25" only where it would otherwise be read back as an
// escape (before "2C" or "25", in either case), so ordinary tags such as "50%" stay as they are.
// Reading turns "%2C" (any case) into "," and "%25" into "%" and leaves every other "%" alone.
// Empty tags cannot be stored: they are dropped on writing and skipped on reading.

#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

class FileTags
{
public:
    FileTags() = delete;

    static constexpr const char *kAttributeName = "user.xdg.tags";

    // The tags of the file at the path (a symbolic link there is not followed): an empty list when
    // it has none; none with *error set to the errno value when they cannot be read.
    static std::optional<QStringList> read(const QString &path, int *error = nullptr);

    // Replaces the tags of the file at the path; an empty list removes them. Returns 0 or errno.
    static int write(const QString &path, const QStringList &tags);

    // The attribute text of a list of tags, and the list of an attribute text.
    static QString encode(const QStringList &tags);
    static QStringList decode(const QString &text);
};

} // namespace platform
