#pragma once
// Lets file permissions bind the calling thread while the object lives, also for the superuser:
// the capabilities that override them are lowered from the thread's effective set and raised
// again at the end. For tests of writes into read-only folders, which the superuser would
// otherwise make. Other threads, and processes started meanwhile, keep theirs.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

class PermissionsBind
{
public:
    PermissionsBind()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof saved_);
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~PermissionsBind()
    {
        if (lowered_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    PermissionsBind(const PermissionsBind &) = delete;
    PermissionsBind &operator=(const PermissionsBind &) = delete;

    // Whether permissions bind now: the thread had nothing to lower, or lowered it.
    bool holds() const { return lowered_ || (saved_[0].effective & (1u << CAP_DAC_OVERRIDE)) == 0; }

private:
    __user_cap_header_struct header_ {};
    __user_cap_data_struct saved_[2] {};
    bool lowered_ = false;
};

} // namespace testsupport
