#pragma once
// Hidden files that stand beside a file while it is written: a PDF being printed and stamped
// (".print-<process id>-<n>…") and a file being replaced whole (".qm-save-<process id>-…").
// They are renamed into place once complete; a process that is killed leaves its own behind,
// and a later process removes them.

#include <QString>

namespace platform {

// A new part file in folder for this process: "<folder>/.print-<process id>-<n>.part".
QString newPartFilePath(const QString &folder);

// Removes the part files and replacement files in folder (not below it) of processes that no
// longer run. A replacement file of the older form that names no process goes once it is more
// than an hour old. Only entries of the folder itself are removed, never what a link points at.
void removeAbandonedPartFiles(const QString &folder);

// The same, once per process and folder: later calls for a folder already cleaned do nothing.
void removeAbandonedPartFilesOnce(const QString &folder);

// Whether a process of that number may be running (also one of another user).
bool processMayBeRunning(qint64 pid);

} // namespace platform
