/*
 * Reads a message file once, after refusing any symbolic link that leaves its folder, and turns a
 * read error into the refusal text that Contents carries.
 */
#include "MessageFile.h"

#include "FileEntries.h"
#include "MailMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Whether a symbolic link at path leads to a file inside the folder the path names.
bool linkStaysInItsFolder(const QString &path)
{
    const QFileInfo info(path);
    const QString target = info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // Comparing against the folder plus "/" keeps a sibling folder sharing the prefix (/a/bc for
    // /a/b) from counting as inside.
    return !target.isEmpty() && !folder.isEmpty() && target.startsWith(folder + QLatin1Char('/'));
}

QString refusalFor(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("it does not exist");
    case ENODEV:
        return QStringLiteral("it is not a regular file");
    case EFBIG:
        return QStringLiteral("it is too large");
    default:
        // Any other error carries the system's own description of it.
        return QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

} // namespace

MessageFile::Contents MessageFile::read(const QString &path)
{
    Contents contents;
    struct stat st {};
    // lstat looks at the link itself; a link that stays in its folder falls through to the regular
    // read.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode) && !linkStaysInItsFolder(path)) {
        // A dangling link has no canonical path, so it is reported as missing.
        contents.refusal = QFileInfo(path).canonicalFilePath().isEmpty()
            ? refusalFor(ENOENT)
            : QStringLiteral("it is a symbolic link out of its folder");
        return contents;
    }
    platform::RegularFileContents file = platform::readRegularFile(path, MailMessage::kMaxMessageFileSize);
    // Bytes are kept only when the reader reports no error.
    if (file.error != 0)
        contents.refusal = refusalFor(file.error);
    else
        contents.bytes = std::move(file.bytes);
    return contents;
}
