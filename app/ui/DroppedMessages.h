#pragma once
// Mail dragged in as data rather than as files (a "message/rfc822" drag, as mail programs
// offer it): each message is delivered as a ".eml" file into a folder, and from then on it is
// an opened file like any other.

#include <QMimeData>
#include <QString>
#include <QStringList>

namespace DroppedMessages {

inline constexpr const char *kMessageType = "message/rfc822";

// Whether the drag carries message data.
bool carriesMessages(const QMimeData *data);
// The names the delivered files will have: each ends in ".eml".
QStringList promisedNames(const QMimeData *data);
// Writes each message into `folder` under a new name ending in ".eml" and returns the files'
// paths, in order; a message that cannot be written is left out.
QStringList deliver(const QMimeData *data, const QString &folder);

} // namespace DroppedMessages
