#pragma once
// Captures what the process writes on standard error while the object lives (the system log's
// copy of its lines, among others), or on another descriptor given (standard output: the
// renderer's error lines). The text goes through a pipe into memory, so a capture also works
// while files cannot grow (a file-size limit).

#include <QByteArray>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

class StandardErrorCapture
{
public:
    explicit StandardErrorCapture(int fd = STDERR_FILENO) : fd_(fd)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        saved_ = ::dup(fd_);
        ::dup2(ends[1], fd_);
        ::close(ends[1]);
        readEnd_ = ends[0];
        reader_ = std::thread([this] { drain(); });
    }
    ~StandardErrorCapture() { restore(); }
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    // What was written so far; the capture goes on.
    QByteArray textSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

    // Ends the capture and answers what was written.
    QByteArray text()
    {
        restore();
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    // Reads until the capture ends and nothing more is waiting in the pipe. A child process
    // that inherited standard error may hold the pipe open after that: it is not waited for.
    void drain()
    {
        char buffer[4096];
        int readsAfterTheEnd = 0;
        for (;;) {
            pollfd p{readEnd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready > 0 && stopping_.load() && ++readsAfterTheEnd > 256)
                return;
            if (ready > 0) {
                const ssize_t n = ::read(readEnd_, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    text_.append(buffer, n);
                    continue;
                }
                if (n == 0)
                    return;
            }
            if (ready == 0 && stopping_.load())
                return;
        }
    }

    void restore()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
        if (reader_.joinable()) {
            stopping_.store(true);
            reader_.join();
        }
        if (readEnd_ >= 0) {
            ::close(readEnd_);
            readEnd_ = -1;
        }
    }

    int fd_;
    int saved_ = -1;
    int readEnd_ = -1;
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    QByteArray text_;
};

} // namespace testsupport
