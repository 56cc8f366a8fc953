#pragma once
// The two files of a folder, export or mbox run in its destination: the log file "Quillmoor
// Log.txt" (the run's summary and fallback lines, and the renderer processes' standard output)
// and the file list "Quillmoor File List.txt" (one line per written file). The log owns both
// files; they are emptied when set up and closed with it. Used by the run's thread.

#include "FileListWriter.h"

#include <QString>

#include <memory>

class RunLog
{
public:
    static constexpr const char *kLogFileName = "Quillmoor Log.txt";
    static constexpr const char *kFileListName = "Quillmoor File List.txt";

    RunLog() = default;
    ~RunLog();
    RunLog(const RunLog &) = delete;
    RunLog &operator=(const RunLog &) = delete;

    // Creates the destination folder and an empty log file in it (an earlier one is removed);
    // without one the log's lines are dropped.
    void setupErrorFile(const QString &destination);
    // Appends the line and a line feed in UTF-8, whole or not at all, and flushes it to the
    // disk. False when the line is not in the log (no log file, or the write failed).
    bool writeToErrorFile(const QString &line);
    // The path of the log file; empty without one.
    QString errorFilePath() const { return errorPath_; }
    // Lines that could not be written into an open log, and the reason of the first (errno).
    int lostLines() const { return lostLines_; }
    int firstWriteError() const { return firstWriteError_; }
    // The log file's descriptor (the renderer processes' standard output); -1 without one.
    int errorFileDescriptor() const { return errorFd_; }

    // Creates the destination folder and an empty file list in it, open for appending.
    void setupRecordingFile(const QString &destination);
    // One file-list line.
    void addLineToRecordingFile(const QString &line);
    // Flushes the file list to the disk.
    void synchronizeRecordingFile();

private:
    int errorFd_ = -1;
    QString errorPath_;
    int lostLines_ = 0;
    int firstWriteError_ = 0;
    std::shared_ptr<platform::LogFileHandle> fileList_;
};
