#pragma once
// Quillmoor's settings: the folder settings with the process-wide cache of excluded folders, the
// launch repair of stored Mail folder paths, the archive root, the options that every job
// carries, and the copy of the older edition's settings file. Class-level only, never
// instantiated: every part of the application reaches them without holding the application
// delegate. They read and write settings, nothing else: choosers and runs belong to the
// application delegate.
//
// The settings live in the domain "com.brindlewick.quillmoorpro"
// ($XDG_CONFIG_HOME/com.brindlewick.quillmoorpro.plist). Paths are stored "~"-abbreviated.

#include <QString>
#include <QStringList>

namespace platform {
class UserDefaults;
}

class QuillmoorSettings
{
public:
    QuillmoorSettings() = delete;

    static constexpr const char *kDomain = "com.brindlewick.quillmoorpro";
    static constexpr const char *kOlderDomain = "com.brindlewick.quillmoor";
    static constexpr const char *kArchiveRootName = "WQ2";

    // The settings store of the domain (in the current $XDG_CONFIG_HOME). A damaged settings
    // file that it keeps aside gets a system-log line and a notice for the user.
    static platform::UserDefaults &defaults();

    // At start, before anything else uses the settings: reads the settings file, so that a
    // damaged one is kept aside now, and checks the values of Quillmoor's own keys. When some
    // are of the wrong type (a list of folders that is no list of texts, a destination that is
    // no text, ...), a copy of the file is kept aside and those values are left out.
    static void checkSettingsFile();
    // What the user must be told of damaged settings files found so far; each is told once.
    static QStringList takeDamageNotices();

    // "~/Documents" and the Desktop, after the user's desktop settings (XDG folders).
    static QString documentsFolder();
    static QString desktopFolder();

    // ---- Folder settings ----

    // The stored source folders as stored ("~"-abbreviated). With nothing stored, stores and
    // returns ["~/Library/Mail"]; a stored empty list is returned as it is.
    static QStringList foldersToScan();
    // The excluded folders, each "~"-expanded, in stored order; empty when none. Cached for the
    // process; callable from any thread.
    static QStringList foldersToExclude();
    // Drops the cache; the next foldersToExclude() rebuilds it. Any thread.
    static void clearCachedExcludeFolders();
    // Adds a folder (any form) to the excluded folders unless it is there already.
    static void addExcludeFolder(const QString &folder);

    // Rewrites entries that no longer exist into the newer Mail layout ("/V2/", ".mbox"
    // suffixes, "[Gmail].mbox"); true when the list changed (it is changed in place).
    static bool possiblyFixMailFoldersForLion(QStringList &folders);
    // The launch repair of the stored foldersToScan and foldersToExclude.
    static void fixMovedIncludeAndExcludeFolders();

    // Before the application starts: copies the older edition's settings file into place when
    // only it exists. True when it copied.
    static bool migratePreferencesFile();

    // ---- Options of every job ----

    // "MakeWindowsFriendlyFilenames" and "DontAddTinyHeaders", as they are now.
    static bool makeWindowsFriendlyFilenames();
    static bool dontAddTinyHeaders();

    // ---- Archive root ----

    // Whether a stored destination can stand for a folder: not empty and, "~" expanded, an
    // absolute path. A relative one would name a folder below whatever the working folder is.
    static bool isUsableDestination(const QString &stored);
    // The archive root: "WQ2" inside the "~"-expanded `destination`. With no usable destination
    // set (absent, empty or relative): off the main thread the documents folder's "WQ2"; on the
    // main thread a null string. Nothing else happens.
    static QString destinationFolder();
    // Whether a usable destination is stored and names an existing file or folder.
    static bool destinationExists();
    // Stores a folder the user chose as the destination: a folder named "WQ2" stands for its
    // parent; it is stored "~"-abbreviated under `destination` and `prevDestination`. An empty
    // path stores nothing.
    static void storeChosenDestination(const QString &chosenPath);
};
