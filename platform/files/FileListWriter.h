#pragma once
// The file-list writer both programs use: an appending handle on the file list, and one whole
// line per written file, "<path>,\t\t,<now as 2013-07-05 10:00:00 +0000>\n", in one write under
// one process-wide lock, so lines of several threads and processes never interleave.

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

// An appending handle on the file list: owns a descriptor opened write-only, append, create.
// Closed by close() or when the last owner lets go. Safe to share between threads.
class LogFileHandle
{
public:
    explicit LogFileHandle(int fd);
    ~LogFileHandle();
    LogFileHandle(const LogFileHandle &) = delete;
    LogFileHandle &operator=(const LogFileHandle &) = delete;
    // Flushes the written lines to the disk (fsync); false when that fails or it is closed.
    bool synchronize();
    // Closes the descriptor now; later lines are dropped.
    void close();
    bool isOpen() const;
    int fileDescriptor() const;

private:
    friend void logMessage(const QString &message, LogFileHandle *handle);
    int m_fd;
};

// Opens path for appending, creating the file with mode (0 stands for 0644) when missing;
// never truncates. Null for a null path or when the open fails.
std::shared_ptr<LogFileHandle> fileHandleForLoggingAtPath(const QString &path, uint16_t mode);
// Appends "<message>,\t\t,<now as 2013-07-05 10:00:00 +0000>\n" in one write, under one
// process-wide lock. An empty message or a null handle writes nothing; errors are dropped.
void logMessage(const QString &message, LogFileHandle *handle);
void logMessage(const QString &message, const std::shared_ptr<LogFileHandle> &handle);

} // namespace platform
