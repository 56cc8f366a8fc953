#pragma once
// Walking folders without following symbolic links: the entries of one folder with their types,
// and every entry below a folder, depth first (a folder's entries right after the folder).

#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct FolderEntry
{
    std::string name;
    // DT_DIR, DT_REG, DT_LNK, ... as the listing gives it, asked of the file system (without
    // following a link) where the listing does not say; DT_UNKNOWN when that fails too.
    unsigned char type = DT_UNKNOWN;
};

enum class ListOrder {
    Sorted,    // by the names' bytes
    AsListed,  // as the file system gives them
};

// The entries of a folder ("." and ".." left out). None when the folder cannot be listed.
std::vector<FolderEntry> listFolder(const std::string &folder, ListOrder order = ListOrder::Sorted);

// Calls visit(path, name, type) for every entry below root, depth first, in listFolder's order;
// visit returns false to stop the walk. With skipHidden, entries whose names begin with a dot,
// and everything inside such folders, are left out. False when visit stopped the walk.
using FolderVisit = std::function<bool(const std::string &path, const std::string &name, unsigned char type)>;
bool walkFolder(const std::string &root, bool skipHidden, const FolderVisit &visit);

} // namespace platform
