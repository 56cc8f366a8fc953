#pragma once
// The process's file list: the log file in which every written PDF and attachment gets a line.

#include "FileListWriter.h"

#include <QString>

#include <memory>

class FileList
{
public:
    // The handle opened at launch; none when the file list could not be opened (nothing is
    // recorded then).
    static std::shared_ptr<platform::LogFileHandle> fileListHandle();
    static void setFileListHandle(std::shared_ptr<platform::LogFileHandle> handle);
    // One line for path, when there is a file list.
    static void record(const QString &path);
};
