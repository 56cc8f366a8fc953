// Quillmoor's settings: default sources, the excluded folders and their cache under concurrent
// readers, the Mail folder repair, the older edition's settings file, the archive root and what
// the destination chooser does when the user confirms a folder.

#include "AppTestSupport.h"

#include <atomic>
#include <thread>

using namespace apptest;

namespace {

class Settings : public EngineTest
{
protected:
    // The raw stored value, with no default applied; an invalid QVariant means the key was never
    // written, which the getters would hide.
    QVariant stored(const QString &key) const { return settings().objectForKey(key); }
    // Each path is taken below home(), so a test can build the Mail tree the repairs look for
    // inside its own home folder.
    void mkdirs(const QStringList &relativeToHome)
    {
        for (const QString &p : relativeToHome)
            ASSERT_TRUE(QDir().mkpath(home() + "/" + p));
    }
};

// Reading the source list while nothing is stored writes the default back, so the raw key holds it
// afterwards; reading the exclusion list writes nothing.
TEST_F(Settings, FirstLaunchStoresTheDefaultSourceAndExcludesNothing)
{
    EXPECT_FALSE(stored("foldersToScan").isValid());
    EXPECT_EQ(QuillmoorSettings::foldersToScan(), QStringList{"~/Library/Mail"});
    EXPECT_EQ(stored("foldersToScan").toStringList(), QStringList{"~/Library/Mail"});
    EXPECT_TRUE(QuillmoorSettings::foldersToExclude().isEmpty());
    EXPECT_FALSE(stored("foldersToExclude").isValid());
}

// An empty list is a stored value, not a missing one, so the default must not take its place.
TEST_F(Settings, AStoredEmptySourceListStaysEmpty)
{
    settings().setObject(QStringList{}, "foldersToScan");
    EXPECT_TRUE(QuillmoorSettings::foldersToScan().isEmpty());
    EXPECT_TRUE(stored("foldersToScan").toStringList().isEmpty());
}

// The home prefix is stored as "~", and adding the same folder again in either form leaves a
// single entry; the getter expands "~" back to home().
TEST_F(Settings, AnExcludedFolderIsStoredAbbreviatedOnceAndReadExpanded)
{
    const QString junk = home() + "/Library/Mail/V2/Junk";
    QuillmoorSettings::addExcludeFolder(junk);
    EXPECT_EQ(stored("foldersToExclude").toStringList(), QStringList{"~/Library/Mail/V2/Junk"});
    QuillmoorSettings::addExcludeFolder(junk);
    QuillmoorSettings::addExcludeFolder("~/Library/Mail/V2/Junk");
    EXPECT_EQ(stored("foldersToExclude").toStringList(), QStringList{"~/Library/Mail/V2/Junk"});
    EXPECT_EQ(QuillmoorSettings::foldersToExclude(), QStringList{junk});

    // Outside the home folder a path is stored as it is.
    QuillmoorSettings::addExcludeFolder("/srv/mail/Spam");
    // New entries are appended, so the stored order is the order of the adds.
    EXPECT_EQ(stored("foldersToExclude").toStringList(),
              (QStringList{"~/Library/Mail/V2/Junk", "/srv/mail/Spam"}));
    EXPECT_EQ(QuillmoorSettings::foldersToExclude(), (QStringList{junk, "/srv/mail/Spam"}));
}

// The exclusion list is served from a cache: a write straight to the store is not seen until the
// cache is cleared, and a list already handed out keeps its old contents.
TEST_F(Settings, TheExclusionCacheHoldsUntilItIsCleared)
{
    QuillmoorSettings::addExcludeFolder("~/A");
    const QStringList held = QuillmoorSettings::foldersToExclude();
    settings().setObject(QStringList{"~/B"}, "foldersToExclude");
    EXPECT_EQ(QuillmoorSettings::foldersToExclude(), QStringList{home() + "/A"});
    QuillmoorSettings::clearCachedExcludeFolders();
    EXPECT_EQ(QuillmoorSettings::foldersToExclude(), QStringList{home() + "/B"});
    EXPECT_EQ(held, QStringList{home() + "/A"}); // a list handed out stays valid
}

// Six readers call the getter while the main thread adds 60 entries, clearing the cache after each
// add; a torn or partly built list would put a wrong entry at some index and count as bad.
TEST_F(Settings, ReadersOnOtherThreadsSeeWholeListsWhileTheMainThreadAddsAndClears)
{
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> reads{0};
    const QString prefix = home() + "/excluded-";
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const QStringList l = QuillmoorSettings::foldersToExclude();
                // Entries are added in order 0, 1, 2, ...: a whole list is that sequence.
                for (int i = 0; i < l.size(); ++i)
                    if (l[i] != prefix + QString::number(i))
                        ++bad;
                ++reads;
            }
        });
    // Clearing after each add makes readers rebuild the cache from a store that keeps growing.
    for (int i = 0; i < 60; ++i) {
        QuillmoorSettings::addExcludeFolder(prefix + QString::number(i));
        QuillmoorSettings::clearCachedExcludeFolders();
    }
    // At least 1000 reads keep the readers checking lists after the adds, even if the adds finish
    // before the threads get going.
    while (reads.load() < 1000)
        QThread::msleep(1);
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // After the last clear the cache is rebuilt from the store, which holds all 60 entries.
    EXPECT_EQ(QuillmoorSettings::foldersToExclude().size(), 60);
}

// The folders made here are the candidates that exist; for "~/Library/Mail/INBOX.imapmbox",
// inserting V2 gives V2/INBOX.imapmbox, which is missing, and changing the suffix then gives
// V2/INBOX.mbox, which exists and is taken. For Kept, V2/Kept.imapmbox already exists, so the
// suffix step is never reached.
TEST_F(Settings, TheMailFolderRepairTriesV2ThenMboxSuffixesThenTheGmailFolder)
{
    mkdirs({"Library/Mail/V2/INBOX.mbox", "Library/Mail/V2/IMAP-ann/[Gmail].mbox/Sent.mbox",
            "Library/Mail/V2/Old.mbox", "Library/Mail/V2/Kept.imapmbox", "Library/Mail/V2/Feed.mbox"});
    struct Case
    {
        const char *what;
        QString entry;
        QString repaired;
    };
    const Case cases[] = {
        {"suffix after V2", "~/Library/Mail/INBOX.imapmbox", "~/Library/Mail/V2/INBOX.mbox"},
        {"Gmail after suffix", "~/Library/Mail/IMAP-ann/[Gmail]/Sent.imapmbox",
         "~/Library/Mail/V2/IMAP-ann/[Gmail].mbox/Sent.mbox"},
        {"V2 already there skips the V2 step", "~/Library/Mail/V2/Old.imapmbox", "~/Library/Mail/V2/Old.mbox"},
        {"the first existing candidate wins", "~/Library/Mail/Kept.imapmbox", "~/Library/Mail/V2/Kept.imapmbox"},
        {"rss suffix", "~/Library/Mail/Feed.rssmbox", "~/Library/Mail/V2/Feed.mbox"},
        {"absolute paths too", home() + "/Library/Mail/INBOX.imapmbox", home() + "/Library/Mail/V2/INBOX.mbox"},
        {"the default entry has no /Library/Mail/ inside", "~/Library/Mail", "~/Library/Mail"},
        {"nothing exists", "~/Library/Mail/Gone.imapmbox", "~/Library/Mail/Gone.imapmbox"},
    };
    for (const Case &c : cases) {
        QStringList list{c.entry};
        // The returned flag says whether any entry changed, so it must be false exactly when the
        // expected path equals the entry.
        const bool changed = QuillmoorSettings::possiblyFixMailFoldersForLion(list);
        EXPECT_EQ(list, QStringList{c.repaired}) << c.what;
        EXPECT_EQ(changed, c.entry != c.repaired) << c.what;
    }
    // Two entries that repair to the same path both stay: the repair removes no duplicates.
    QStringList two{"~/Library/Mail/INBOX.imapmbox", "~/Library/Mail/INBOX.mbox"};
    EXPECT_TRUE(QuillmoorSettings::possiblyFixMailFoldersForLion(two));
    EXPECT_EQ(two, (QStringList{"~/Library/Mail/V2/INBOX.mbox", "~/Library/Mail/V2/INBOX.mbox"}));
}

TEST_F(Settings, TheLaunchRepairStoresOnlyListsThatChanged)
{
    mkdirs({"Library/Mail/V2/INBOX.mbox", "Library/Mail/V2/Junk.mbox"});
    // With nothing stored, the repair writes neither key, so the default source list is still not
    // stored.
    QuillmoorSettings::fixMovedIncludeAndExcludeFolders();
    EXPECT_FALSE(stored("foldersToScan").isValid()); // no default stored by the repair
    EXPECT_FALSE(stored("foldersToExclude").isValid());

    settings().setObject(QStringList{"~/Library/Mail/INBOX.imapmbox", "~/Gone"}, "foldersToScan");
    settings().setObject(QStringList{"~/Library/Mail/Junk.imapmbox"}, "foldersToExclude");
    // Read before the repair so the exclusion cache holds the old path; the last check shows the
    // repair refreshes that cache.
    EXPECT_EQ(QuillmoorSettings::foldersToExclude(), QStringList{home() + "/Library/Mail/Junk.imapmbox"});
    QuillmoorSettings::fixMovedIncludeAndExcludeFolders();
    EXPECT_EQ(stored("foldersToScan").toStringList(), (QStringList{"~/Library/Mail/V2/INBOX.mbox", "~/Gone"}));
    EXPECT_EQ(stored("foldersToExclude").toStringList(), QStringList{"~/Library/Mail/V2/Junk.mbox"});
    EXPECT_EQ(QuillmoorSettings::foldersToExclude(), QStringList{home() + "/Library/Mail/V2/Junk.mbox"});
}

TEST_F(Settings, TheOlderEditionsSettingsFileIsCopiedOnlyWhenItAloneExists)
{
    const QString config = path("config");
    // With no older file there is nothing to copy.
    EXPECT_FALSE(QuillmoorSettings::migratePreferencesFile());
    platform::UserDefaults older(config + "/com.brindlewick.quillmoor.plist");
    older.setObject(QString("~/Old"), "destination");
    EXPECT_TRUE(QuillmoorSettings::migratePreferencesFile());
    EXPECT_EQ(settings().stringForKey("destination").value_or(""), "~/Old");
    older.setObject(QString("~/Newer"), "destination");
    // Once the current file exists, later changes to the older file are not copied.
    EXPECT_FALSE(QuillmoorSettings::migratePreferencesFile());
    EXPECT_EQ(settings().stringForKey("destination").value_or(""), "~/Old");
}

TEST_F(Settings, TheArchiveRootFollowsTheDestinationAndReadingItChangesNothing)
{
    // No destination: on the main thread the root is null, and asking opens nothing and stores
    // nothing (the application decides whether to ask the user).
    EXPECT_TRUE(QuillmoorSettings::destinationFolder().isNull());
    // An empty stored destination counts as none, and reading it leaves the empty string in place.
    settings().setObject(QString(""), "destination");
    EXPECT_TRUE(QuillmoorSettings::destinationFolder().isNull());
    EXPECT_FALSE(QuillmoorSettings::destinationExists());
    EXPECT_EQ(settings().stringForKey("destination").value_or("unset"), "");

    QString offMain;
    // Off the main thread the getter gives WQ2 inside the documents folder instead of null.
    std::thread([&] { offMain = QuillmoorSettings::destinationFolder(); }).join();
    EXPECT_EQ(offMain, QuillmoorSettings::documentsFolder() + "/WQ2");

    settings().setObject(QString("~/Store"), "destination");
    // The root is the stored destination, expanded, with WQ2 appended.
    EXPECT_EQ(QuillmoorSettings::destinationFolder(), home() + "/Store/WQ2");
    EXPECT_FALSE(QuillmoorSettings::destinationExists());
    // Only the destination folder is made, not WQ2, and that is enough for destinationExists.
    QDir().mkpath(home() + "/Store");
    EXPECT_TRUE(QuillmoorSettings::destinationExists());
    settings().setObject(QString("/srv/archive"), "destination");
    EXPECT_EQ(QuillmoorSettings::destinationFolder(), "/srv/archive/WQ2");
}

TEST_F(Settings, AChosenDestinationIsStoredAndStartsNoRun)
{
    struct Case
    {
        const char *what;
        QString chosen;
        QString stored;
    };
    // The cases run in order and share one store, so the empty answer finds the value the case
    // before it stored; prevDestination is written along with destination each time.
    const Case cases[] = {
        {"a folder", home() + "/Pick", "~/Pick"},
        {"the archive root stands for its parent", home() + "/Root/WQ2", "~/Root"},
        {"outside the home folder", path("elsewhere"), path("elsewhere")},
        {"an empty answer stores nothing", QString(), path("elsewhere")},
    };
    for (const Case &c : cases) {
        QuillmoorSettings::storeChosenDestination(c.chosen);
        EXPECT_EQ(settings().stringForKey("destination").value_or(""), c.stored) << c.what;
        EXPECT_EQ(settings().stringForKey("prevDestination").value_or(""), c.stored) << c.what;
    }
    // Storing a choice queues no run.
    EXPECT_EQ(runs.runQueueCount(), 0);
}

} // namespace
