/*
 * Checks that the test binary links against Qt by comparing the platform cache domain with its
 * expected literal.
 */
#include <gtest/gtest.h>
#include "Platform.h"
#include <QString>

TEST(Build, LinksAgainstQt) { EXPECT_EQ(QString::fromUtf8(platform::kCacheDomain), QStringLiteral("com.brindlewick.quillmoor")); }
