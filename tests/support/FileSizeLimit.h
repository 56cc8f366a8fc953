#pragma once
// A full disk without privileges: while the object lives, no file this process (or a child it
// starts) writes may grow beyond a size, as RLIMIT_FSIZE makes it. A write that reaches the
// limit writes what fits and the next fails with EFBIG; SIGXFSZ is ignored meanwhile, so the
// process is not ended by it.

#include <csignal>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Whether the limit is in force.
    bool isSet() const { return set_; }
    // Ends the limit now.
    void lift()
    {
        if (!lifted_) {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            std::signal(SIGXFSZ, savedHandler_);
            lifted_ = true;
        }
    }

    // For a child process, between its fork and its exec (QProcess::setChildProcessModifier):
    // the limit alone; the child's program decides what SIGXFSZ does to it.
    static void limitThisProcess(rlim_t bytes)
    {
        rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = SIG_DFL;
    bool set_ = false;
    bool lifted_ = false;
};

} // namespace testsupport
