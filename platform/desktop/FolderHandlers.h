#pragma once
// The programs of this desktop that open folders (the MIME type "inode/directory"), in the order
// the desktop's MIME settings give them: the default first, then the recommended ones, then the
// others. Read through GIO, which follows the freedesktop MIME application rules.

#include <QList>
#include <QString>

namespace platform::FolderHandlers {

struct Handler
{
    QString desktopId;  // the desktop entry, "org.example.Files.desktop"
    QString executable; // the program its Exec line starts
};

QList<Handler> all();
// Whether the handler is the running program itself (its desktop entry, or its executable).
bool isThisProgram(const Handler &handler);
// Opens the folder with the program of that desktop entry; false when it could not be started.
bool open(const QString &desktopId, const QString &folder);

} // namespace platform::FolderHandlers
