#pragma once
// Thin layers over Linux libraries that stand in for the desktop services the programs use.
#include "FileWriting.h" // platform::writeAll, which users of this header take from here

namespace platform {
// Name of the renderer's and the application's shared cache folder under $XDG_CACHE_HOME.
inline constexpr const char *kCacheDomain = "com.brindlewick.quillmoor";
}
