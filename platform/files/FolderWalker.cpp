/*
 * listFolder reads one folder with readdir, asks lstat for any type the listing leaves unknown,
 * and sorts by name. walkFolder calls itself on each entry of type DT_DIR, calling visit before
 * descending into it. Because lstat reports a link as DT_LNK and never as DT_DIR, a link to a
 * folder is never entered.
 */
#include "FolderWalker.h"

#include <algorithm>
#include <sys/stat.h>

namespace platform {

namespace {

unsigned char typeOf(const std::string &path)
{
    struct stat st;
    // lstat reports a symbolic link itself, not its target.
    if (::lstat(path.c_str(), &st) != 0)
        return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode))
        return DT_DIR;
    if (S_ISREG(st.st_mode))
        return DT_REG;
    if (S_ISLNK(st.st_mode))
        return DT_LNK;
    // Other kinds of file stay DT_UNKNOWN here, even where readdir gives their own type.
    return DT_UNKNOWN;
}

std::string joined(const std::string &folder, const std::string &name)
{
    std::string path = folder;
    // Avoids a doubled slash: root "/" and name "etc" give "/etc".
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + name;
}

} // namespace

std::vector<FolderEntry> listFolder(const std::string &folder, ListOrder order)
{
    std::vector<FolderEntry> entries;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return entries;
    while (const dirent *d = ::readdir(dir)) {
        if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0)))
            continue;
        entries.push_back({d->d_name, d->d_type});
    }
    ::closedir(dir);
    // Types are asked only after the folder is closed, one lstat per entry the listing left
    // unknown.
    for (FolderEntry &e : entries)
        if (e.type == DT_UNKNOWN)
            e.type = typeOf(joined(folder, e.name));
    if (order == ListOrder::Sorted)
        std::sort(entries.begin(), entries.end(), [](const FolderEntry &a, const FolderEntry &b) { return a.name < b.name; });
    return entries;
}

bool walkFolder(const std::string &root, bool skipHidden, const FolderVisit &visit)
{
    for (const FolderEntry &e : listFolder(root)) {
        if (skipHidden && e.name[0] == '.')
            continue;
        const std::string path = joined(root, e.name);
        if (!visit(path, e.name, e.type))
            return false;
        // A folder that cannot be listed gives no entries, and the walk goes on with its siblings.
        if (e.type == DT_DIR && !walkFolder(path, skipHidden, visit))
            return false;
    }
    return true;
}

} // namespace platform
