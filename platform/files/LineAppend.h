#pragma once
// Appending a line to a log that several processes share: the line lands whole or not at all,
// so a full disk or a file-size limit never leaves half a line behind.

#include <QByteArrayView>

namespace platform {

// Appends bytes (a whole line, line break included) to the descriptor, which is open for
// appending. When only a part could be written (no room on the disk, the process's file-size
// limit), that part is taken back, so the file ends where it ended before. False (and errno)
// when the line is not in the file.
//
// The part is taken back only while nothing else has been appended after it; a writer that
// appended in that very moment keeps its line, and the part stays.
bool appendLine(int fd, QByteArrayView line);

// Whether errno, as a failed write leaves it, means that the file could not grow: the disk or
// the user's quota is full, or the file reached the process's size limit.
bool isNoRoomError(int error);

} // namespace platform
