/*
 * Writes the whole message/rfc822 payload of a drag into one new .eml file in the given folder and
 * returns its path, or nothing when the drag carries no data or writing fails.
 */
#include "DroppedMessages.h"

#include <QDir>
#include <QTemporaryFile>

namespace DroppedMessages {

namespace {
QString kTemplate() { return QStringLiteral("Dropped message XXXXXX.eml"); }
}

bool carriesMessages(const QMimeData *data)
{
    return data && data->hasFormat(QString::fromLatin1(kMessageType))
        && !data->data(QString::fromLatin1(kMessageType)).isEmpty();
}

QStringList promisedNames(const QMimeData *data)
{
    if (!carriesMessages(data))
        return {};
    // The template itself; the file actually written has its XXXXXX part replaced by
    // QTemporaryFile.
    return {kTemplate()};
}

QStringList deliver(const QMimeData *data, const QString &folder)
{
    if (!carriesMessages(data))
        return {};
    const QByteArray message = data->data(QString::fromLatin1(kMessageType));
    // A new file of our own each time: nothing the drag says chooses its name or its folder.
    QTemporaryFile file(QDir(folder).filePath(kTemplate()));
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    if (file.write(message) != message.size() || !file.flush()) {
        // The file is removed when `file` goes out of scope, so a short write or failed flush
        // leaves nothing behind.
        file.setAutoRemove(true);
        return {};
    }
    // Readable and writable by the owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();
    return {file.fileName()};
}

} // namespace DroppedMessages
