/*
 * Keeps the process's one file-list handle in a static slot guarded by a mutex. record takes a
 * shared copy of the handle under the lock and writes the line outside it, so a concurrent reset
 * cannot free the handle mid-write.
 */
#include "FileList.h"

#include <mutex>

namespace {

std::mutex &fileListLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<platform::LogFileHandle> &fileListSlot()
{
    static std::shared_ptr<platform::LogFileHandle> handle;
    return handle;
}

} // namespace

std::shared_ptr<platform::LogFileHandle> FileList::fileListHandle()
{
    const std::lock_guard<std::mutex> guard(fileListLock());
    return fileListSlot();
}

void FileList::setFileListHandle(std::shared_ptr<platform::LogFileHandle> handle)
{
    const std::lock_guard<std::mutex> guard(fileListLock());
    fileListSlot() = std::move(handle);
}

void FileList::record(const QString &path)
{
    // Nothing is written while no handle is set.
    if (const std::shared_ptr<platform::LogFileHandle> handle = fileListHandle())
        platform::logMessage(path, handle);
}
