#pragma once
#include <string_view>
#include <sys/types.h>

namespace ft {

// How OpenBeneath resolves the path: the kernel's openat2 where it has one (else the walk), or
// always the walk, one folder at a time (what kernels without openat2 get; tests choose it).
enum class BeneathWalk { Kernel, Components };

// Opens `path` beneath the folder open on `dirFd` without following any symbolic link, the
// last component included, so that a link planted anywhere below the folder cannot lead
// elsewhere. An absolute path or a ".." component is refused (EXDEV), a link on the way gives
// ELOOP, a file where a folder should be ENOTDIR. `flags` and `mode` as for openat; the
// descriptor is always close-on-exec. Empty or "." opens the folder itself again. Returns the
// descriptor, or -1 with errno set.
int OpenBeneath(int dirFd, std::string_view path, int flags, mode_t mode = 0, BeneathWalk walk = BeneathWalk::Kernel);

} // namespace ft
