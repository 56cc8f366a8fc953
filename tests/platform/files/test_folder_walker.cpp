// Walking folders: the order, hidden entries, and links that are never followed.
#include "FolderWalker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh temporary tree with visible and hidden folders, empty .eml files (one of
// them hidden inside a visible folder), and a symbolic link b/link pointing at the folder
// elsewhere.
class FolderWalkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // mkpath also makes any missing parents, so "a/inner" creates "a" as well.
        for (const char *folder : {"b", "a/inner", ".hidden", "elsewhere"})
            ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromUtf8(folder)));
        for (const char *file : {"b/2.eml", "a/1.eml", "a/inner/3.eml", ".hidden/4.eml", "a/.5.eml", "elsewhere/6.eml"}) {
            QFile f(dir.filePath(QString::fromUtf8(file)));
            // Opening for writing creates an empty file, which is closed when f leaves scope.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // A link to a folder with messages: listed as a link, never entered.
        ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("b/link"))));
    }
    // Gives the root as bytes in the local file name encoding, the form walkFolder reports paths
    // in, so its size is the exact prefix to strip.
    std::string root() const { return QFile::encodeName(dir.path()).toStdString(); }
    std::vector<std::string> walked(bool skipHidden) const
    {
        std::vector<std::string> paths;
        platform::walkFolder(root(), skipHidden, [&](const std::string &path, const std::string &, unsigned char type) {
            // Strips the root and its separator and marks the entry type, so "<root>/b/link" of
            // type DT_LNK becomes "b/link@". Returning true keeps the walk going.
            paths.push_back(path.substr(root().size() + 1) + (type == DT_DIR ? "/" : type == DT_LNK ? "@" : ""));
            return true;
        });
        return paths;
    }
    QTemporaryDir dir;
};

TEST_F(FolderWalkerTest, DepthFirstInTheOrderOfTheNamesBytesWithoutFollowingLinks)
{
    // "a/" sorts before "b/", and each folder's entries follow it directly. "elsewhere/6.eml"
    // appears once, under elsewhere, because the link is listed but never entered. With hidden
    // entries, ".hidden" comes first and "a/.5.eml" precedes "a/1.eml", since '.' sorts below
    // digits and letters.
    EXPECT_EQ(walked(true), (std::vector<std::string>{"a/", "a/1.eml", "a/inner/", "a/inner/3.eml", "b/", "b/2.eml",
                                                      "b/link@", "elsewhere/", "elsewhere/6.eml"}));
    EXPECT_EQ(walked(false), (std::vector<std::string>{".hidden/", ".hidden/4.eml", "a/", "a/.5.eml", "a/1.eml",
                                                       "a/inner/", "a/inner/3.eml", "b/", "b/2.eml", "b/link@",
                                                       "elsewhere/", "elsewhere/6.eml"}));
}

TEST_F(FolderWalkerTest, TheVisitStopsTheWalk)
{
    int seen = 0;
    // The visit returns true twice and false on the third call. walkFolder then returns false and
    // makes no further visits, so seen ends at exactly 3.
    EXPECT_FALSE(platform::walkFolder(root(), true, [&](const std::string &, const std::string &, unsigned char) {
        return ++seen < 3;
    }));
    EXPECT_EQ(seen, 3);
}

TEST_F(FolderWalkerTest, AFolderThatCannotBeListedHasNoEntries)
{
    // A missing folder lists as empty, and walking it returns true without calling the visit.
    EXPECT_TRUE(platform::listFolder(root() + "/missing").empty());
    EXPECT_TRUE(platform::walkFolder(root() + "/missing", true, [](const std::string &, const std::string &, unsigned char) {
        ADD_FAILURE() << "nothing to visit";
        return true;
    }));
}

} // namespace
