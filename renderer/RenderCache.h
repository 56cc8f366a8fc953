#pragma once
// The renderer's cache folder and the work folders in it: one per message, holding the page the
// web view loads and whatever the page needs beside it.

#include <QString>

class RenderCache
{
public:
    // "$XDG_CACHE_HOME/com.brindlewick.quillmoor/stuff.noindex/<relativePath>", created with its
    // intermediate folders (a failure is ignored).
    static QString cacheFolder(const QString &relativePath);
    // The renderer's cache folder "stuff.noindex" itself (not created here). "$XDG_CACHE_HOME"
    // counts only when it is an absolute path, else "~/.cache" is used.
    static QString cacheRoot();
    // A new work folder "renderToPDF/<time>_<counter>_<pid>_<random>" under the cache folder.
    static QString newWorkFolder();
    // Removes the work folders that processes which no longer run left in the cache folder.
    static void removeAbandonedWorkFolders();
    // Removes folderPath with everything in it, but only when its real path lies inside the
    // renderer's cache folder; anything else is left alone. Errors are ignored.
    static void removeAllFilesUnder(const QString &folderPath);
};
