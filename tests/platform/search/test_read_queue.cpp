// The indexer's queue of files: urgent files (new and changed ones a live query waits for) first,
// each file once.
#include "ReadQueue.h"

#include <gtest/gtest.h>

using platform::ReadQueue;

namespace {

QStringList drain(ReadQueue &queue)
{
    QStringList order;
    while (const auto path = queue.pop())
        order.append(*path);
    return order;
}

} // namespace

TEST(ReadQueue, UrgentFilesGoFirstAndEachFileOnce)
{
    ReadQueue queue;
    queue.push("/a/1", false);
    queue.push("/a/2", false);
    queue.push("/live/new", true);
    queue.push("/a/3", false);
    queue.push("/a/1", false);       // already queued: keeps its place
    queue.push("/a/2", true);        // becomes urgent: after the urgent file before it
    queue.push("/live/changed", true);
    queue.push("/live/new", true);
    EXPECT_EQ(queue.size(), 5);
    EXPECT_TRUE(queue.hasUrgent());
    EXPECT_TRUE(queue.contains("/a/3"));

    bool urgent = false;
    EXPECT_EQ(queue.pop(&urgent), QString("/live/new"));
    EXPECT_TRUE(urgent);
    EXPECT_EQ(drain(queue), QStringList({"/a/2", "/live/changed", "/a/1", "/a/3"}));
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(queue.hasUrgent());
    EXPECT_FALSE(queue.pop());

    // A file taken and queued again is queued anew.
    queue.push("/a/1", false);
    queue.push("/a/4", false);
    queue.push("/a/1", true);
    EXPECT_EQ(drain(queue), QStringList({"/a/1", "/a/4"}));
}
