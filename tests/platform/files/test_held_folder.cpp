// Folders made below a folder held open: only while it is there, and only below it.

#include "HeldFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace {

// A folder "WQ2" with "Mail" in it, held open.
class Held : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(root + "/Mail"));
        held = std::make_unique<const platform::HeldFolder>(root);
        ASSERT_TRUE(held->isOpen());
    }

    QTemporaryDir dir;
    const QString root = dir.filePath("WQ2");
    std::unique_ptr<const platform::HeldFolder> held;
};

} // namespace

TEST_F(Held, MakesTheFoldersBelowItThatAreMissing)
{
    EXPECT_EQ(held->makeFolders(root + "/Mail/INBOX.mbox/2013/7"), 0);
    EXPECT_TRUE(QFileInfo(root + "/Mail/INBOX.mbox/2013/7").isDir());
    // Folders that are there already, the folder itself, and its path with a separator at the end.
    EXPECT_EQ(held->makeFolders(root + "/Mail/INBOX.mbox/2013/7"), 0);
    EXPECT_EQ(held->makeFolders(root), 0);
    EXPECT_EQ(platform::HeldFolder(root + "/").makeFolders(root + "/Mail//x/"), 0);
    EXPECT_TRUE(QFileInfo(root + "/Mail/x").isDir());
}

TEST_F(Held, MakesNothingOutsideItNorOnAFile)
{
    ASSERT_TRUE(QFile(root + "/file").open(QIODevice::WriteOnly));

    struct Case
    {
        QString folder;
        int error;
    };
    const Case cases[] = {
        {dir.filePath("WQ2-other/x"), EINVAL},
        {dir.filePath("other"), EINVAL},
        {root + "/../elsewhere/x", EINVAL},
        {root + "/file/x", ENOTDIR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(held->makeFolders(c.folder), c.error) << c.folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("WQ2-other")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("other")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("elsewhere")));
}

TEST_F(Held, FollowsALinkBelowItToAFolderAsAPathWould)
{
    // A mailbox folder of the archive kept on another disk, linked in by its user.
    const QString elsewhere = dir.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir(root).rmdir("Mail"));
    ASSERT_TRUE(QFile::link(elsewhere, root + "/Mail"));
    EXPECT_EQ(held->makeFolders(root + "/Mail/INBOX.mbox/2013/7"), 0);
    EXPECT_TRUE(QFileInfo(elsewhere + "/INBOX.mbox/2013/7").isDir());
}

TEST_F(Held, OnceDeletedNothingIsMadeAgainEvenWhereAnotherFolderTookItsPath)
{
    EXPECT_FALSE(held->isGone());
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(held->isGone());
    EXPECT_EQ(held->makeFolders(root + "/Mail/INBOX.mbox"), ENOENT);
    EXPECT_EQ(held->makeFolders(root), ENOENT);
    EXPECT_FALSE(QFileInfo::exists(root));
    // A new folder under the same path is not the one held.
    ASSERT_TRUE(QDir().mkpath(root));
    EXPECT_EQ(held->makeFolders(root + "/Mail/INBOX.mbox"), ENOENT);
    EXPECT_TRUE(QDir(root).isEmpty());
    // A folder that was never there cannot be held.
    const platform::HeldFolder missing(dir.filePath("missing"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.makeFolders(dir.filePath("missing/x")), ENOENT);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}
