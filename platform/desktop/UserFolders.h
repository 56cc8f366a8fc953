#pragma once
// The user's base folders as the desktop's base-directory rules define them.

#include <QString>

namespace platform {

// The user's cache folder: $XDG_CACHE_HOME when it holds an absolute path, else "~/.cache".
// A relative value is ignored, as the rules ask: it would name a different folder from every
// working directory.
QString userCacheFolder();

} // namespace platform
