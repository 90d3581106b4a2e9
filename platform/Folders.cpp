/*
 * Resolves the folders the program works with: the executable's own path and folder, the common
 * and per-user data roots, and the temporary and runtime folders. Environment variables count only
 * when they hold an absolute path, and each one falls back to a fixed folder, the password
 * database or empty. Every folder except ExecutableDir passes through WithTrailingSlash, so
 * callers can append names directly.
 */
#include "platform/Folders.h"

#include "platform/FileSystem.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace ft {

namespace {

std::string EnvValue(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG values must be absolute to count; a relative one is ignored as the base-directory rules say.
std::string AbsoluteEnv(const char* name)
{
    std::string v = EnvValue(name);
    return (!v.empty() && v[0] == '/') ? v : std::string();
}

} // namespace

std::string WithTrailingSlash(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

std::string ExecutablePath()
{
    // readlink neither adds a NUL nor reports truncation, so a result that fills the whole buffer
    // may be cut off: with 4096 bytes, n == 4096 doubles the buffer to 8192 and reads again.
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string ExecutableDir()
{
    return FolderOf(ExecutablePath());
}

std::string CommonAppDataRoot()
{
    std::string v = AbsoluteEnv("FRESHTRACK_COMMON_APPDATA");
    return WithTrailingSlash(v.empty() ? std::string(FT_COMMON_APPDATA_ROOT) : v);
}

std::string UserAppDataRoot()
{
    std::string v = AbsoluteEnv("XDG_DATA_HOME");
    if (!v.empty())
        return WithTrailingSlash(v);
    std::string home = AbsoluteEnv("HOME");
    if (home.empty()) {
        // Used when HOME is unset or relative; a user without a password entry or home folder gets
        // an empty root.
        if (const struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    }
    if (home.empty())
        return {};
    return WithTrailingSlash(home) + ".local/share/";
}

std::string TempFolder()
{
    std::string v = AbsoluteEnv("TMPDIR");
    return WithTrailingSlash(v.empty() ? std::string("/tmp") : v);
}

std::string RuntimeDir()
{
    // WithTrailingSlash leaves an empty string empty, so an unset or relative variable gives an
    // empty result.
    return WithTrailingSlash(AbsoluteEnv("XDG_RUNTIME_DIR"));
}

} // namespace ft
