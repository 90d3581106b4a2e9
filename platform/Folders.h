#pragma once
#include <string>

namespace ft {

// Path of the running executable (from /proc/self/exe); empty when it cannot be read.
std::string ExecutablePath();
// Folder of the running executable, ending with '/'.
std::string ExecutableDir();

// Root under which the all-users data folder lives: FRESHTRACK_COMMON_APPDATA, else /var/lib.
// Ends with '/'.
std::string CommonAppDataRoot();
// Root of the user's local application data: XDG_DATA_HOME, else ~/.local/share. Ends with '/'.
// Empty when no home folder is known.
std::string UserAppDataRoot();
// Folder for temporary files: TMPDIR, else /tmp. Ends with '/'.
std::string TempFolder();
// Folder for per-user runtime files such as locks: XDG_RUNTIME_DIR, else empty.
std::string RuntimeDir();

// The maker's sub-path appended to both data roots.
inline constexpr const char* kVendorSubPath = "Veltrax/Freshtrack/";

// Appends '/' unless the text already ends with one (or is empty).
std::string WithTrailingSlash(std::string path);

} // namespace ft
