#pragma once
// How many processors this process may use: those its affinity lets it run on (taskset, a
// container's cpuset), fewer when the CPU quota of its control group (cgroup v2 "cpu.max", as a
// container limited to some processors has it) grants less time than that, rounded up to whole
// processors. The control groups of version 1 are not read.

#include <QString>

#include <optional>

namespace platform {

// The processors the calling thread may run on, at most as many as its control group's quota
// grants; at least 1. Asked anew at every call.
int processorsAvailable();

// The whole processors' worth of time that the quotas of a control group and of the groups above
// it grant (the smallest, rounded up); none when no quota limits it. `cgroupFile` and
// `mountInfoFile` are /proc/self/cgroup and /proc/self/mountinfo, or files of the same form.
std::optional<int> cgroupProcessorQuota(const QString &cgroupFile = QStringLiteral("/proc/self/cgroup"),
                                        const QString &mountInfoFile = QStringLiteral("/proc/self/mountinfo"));

} // namespace platform
