#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

struct stat;

namespace ft {

bool IsDirectory(const std::string& path);
// True when anything (file, folder, link) exists under that name.
bool PathExists(const std::string& path);
bool IsRegularFile(const std::string& path);
// True when the status of what the path names (following links) can be read.
bool FileStatReadable(const std::string& path);

// Creates each missing directory of `path` whose prefix ends at a '/'; the last component is
// created only when the path ends with '/'. Failures are passed to `onFailure` (directory,
// errno) and the walk goes on.
void CreateDirectories(const std::string& path, const std::function<void(const std::string&, int)>& onFailure = {});

// Creates a new empty file named TempFolder() + prefix + unique suffix. False with the thread's
// last error set when that fails.
bool MakeTempFile(const std::string& prefix, std::string& path);

// A relative path from outside input, with '\' turned into '/', or false when it is empty,
// absolute or has a ".." component, so that it cannot leave the folder it is joined to.
bool NormaliseRelativePath(const std::string& path, std::string& normalised);

// The folder part of a path: everything up to and including its last '/'; empty when it has none.
std::string FolderOf(const std::string& path);
// The last component of a path: what follows its last '/', or all of it when it has none.
std::string FileNameOf(const std::string& path);

// Writes all of `data`, going on after short writes and interruptions: at the descriptor's
// offset, or from `position` on (the descriptor's offset stays) when one is given. False with
// errno set.
bool WriteAll(int fd, std::string_view data, std::optional<off_t> position = std::nullopt);

// Replaces `path` by `content` through a temporary file beside it and a rename, so that a
// reader sees the old or the new file, never half of one. `old` describes the replaced file,
// whose mode (and, for root, owner) the new one keeps; new files get 0666 less the umask.
// `durable` also flushes the file and its folder to disk. False with the last error set.
bool ReplaceFileAtomically(const std::string& path, const std::string& content, const struct stat* old, bool durable);

// The process's file-creation mask, read without changing it (umask() would race with other
// threads creating files).
mode_t CurrentUmask();

} // namespace ft
