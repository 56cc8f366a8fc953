// The processors this process may use: its affinity, and the CPU quota of its control group.

#include "Processors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <sched.h>

namespace {

// Creates the parent folders first: section(…, 0, -2) drops the last path part, so "/t/cgroup
// fs/a/cpu.max" gives "/t/cgroup fs/a". Returns true only when every byte was written.
bool writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The processors of the calling thread's affinity, in order.
std::vector<int> affinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    // Pid 0 means the calling thread. If the call fails, the vector stays empty, which the test
    // rejects with an assertion.
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                processors.push_back(cpu);
    return processors;
}

// Pins the calling thread to exactly the listed processors. Returns false if the kernel refuses
// the set.
bool runOn(const std::vector<int> &processors)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : processors)
        CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace

TEST(Processors, TheAffinityOfTheThreadIsCounted)
{
    const std::vector<int> all = affinity();
    ASSERT_FALSE(all.empty());
    // A quota can lower the count below the affinity size but never to 0.
    const int before = platform::processorsAvailable();
    EXPECT_GE(before, 1);
    EXPECT_LE(before, int(all.size()));
    // As under "taskset -c <one processor>": one processor, whatever the machine has.
    ASSERT_TRUE(runOn({all.front()}));
    const int one = platform::processorsAvailable();
    std::optional<int> two;
    // The first and last entries are two different processors whenever at least two are allowed.
    if (all.size() >= 2 && runOn({all.front(), all.back()}))
        two = platform::processorsAvailable();
    // All measurements are taken first; then the thread gets its full affinity back for the checks
    // and for later tests.
    ASSERT_TRUE(runOn(all));
    EXPECT_EQ(one, 1);
    if (two)
        EXPECT_EQ(*two, std::min(2, before));
    EXPECT_EQ(platform::processorsAvailable(), before);
}

TEST(Processors, TheSmallestCpuQuotaOfTheControlGroupAndThoseAboveItHolds)
{
    struct Case
    {
        const char *name;
        QByteArray cgroup;                          // /proc/self/cgroup
        QByteArray mountRoot;                       // the mount's root group, as the mount table names it
        std::vector<std::pair<QString, QByteArray>> cpuMax; // group folder below the mount point -> cpu.max
        std::optional<int> expected;
    };
    // cpu.max holds "quota period". The count is quota/period rounded up, at least 1:
    // 150000/100000 gives 2 and 10000/100000 gives 1. Only groups on the process's path count, and
    // the smallest wins: a/b/c allows 4, a allows 3, so 3. A quota of "max", unparsable text, or
    // only a version 1 line gives nullopt. With mount root /ns, the group /ns/q lives in folder q.
    const Case cases[] = {
        {"no quota anywhere", "0::/app.slice/q.scope\n", "/", {{"app.slice", "max 100000\n"}}, std::nullopt},
        {"two processors", "0::/app.slice/q.scope\n", "/", {{"app.slice/q.scope", "200000 100000\n"}}, 2},
        {"a part of a processor counts whole", "0::/q\n", "/", {{"q", "150000 100000\n"}}, 2},
        {"less than one processor is one", "0::/q\n", "/", {{"q", "10000 100000\n"}}, 1},
        {"a group above grants less", "0::/a/b/c\n", "/", {{"a/b/c", "400000 100000\n"}, {"a", "300000 100000\n"}}, 3},
        {"a group below grants less", "0::/a/b\n", "/", {{"a/b", "100000 100000\n"}, {"a", "300000 100000\n"}}, 1},
        {"a group outside the path does not count", "0::/a/b\n", "/", {{"a/c", "100000 100000\n"}}, std::nullopt},
        {"control groups of version 1 only", "4:cpu,cpuacct:/q\n", "/", {{"q", "100000 100000\n"}}, std::nullopt},
        {"a cpu.max that is no quota", "0::/q\n", "/", {{"q", "lots\n"}}, std::nullopt},
        {"the mount's root is a group of its own (a container's namespace)", "0::/ns/q\n", "/ns",
         {{"q", "200000 100000\n"}}, 2},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // The blank in the folder name exercises the mount table's \040 escape.
        const QString mount = dir.filePath(QStringLiteral("cgroup fs"));
        ASSERT_TRUE(QDir().mkpath(mount));
        for (const auto &[group, text] : c.cpuMax)
            ASSERT_TRUE(writeText(mount + QLatin1Char('/') + group + QStringLiteral("/cpu.max"), text));
        // The mount table writes a blank in a path as "\040".
        const QByteArray mountInfo = "24 30 0:22 / /proc rw - proc proc rw\n"
                                     "35 30 0:30 " + c.mountRoot + " " + QFile::encodeName(mount).replace(" ", "\\040")
            + " rw,nosuid shared:9 - cgroup2 cgroup2 rw\n";
        // The mount table holds a proc line, which must be passed over, and a cgroup2 line giving
        // the mount's root and its mount point.
        ASSERT_TRUE(writeText(dir.filePath(QStringLiteral("mountinfo")), mountInfo));
        ASSERT_TRUE(writeText(dir.filePath(QStringLiteral("cgroup")), c.cgroup));
        // Both the group file and the mount table are read from the given paths, so the files
        // written above decide the result.
        EXPECT_EQ(platform::cgroupProcessorQuota(dir.filePath(QStringLiteral("cgroup")), dir.filePath(QStringLiteral("mountinfo"))),
                  c.expected)
            << c.name;
    }
}
