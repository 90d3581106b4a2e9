#pragma once
#include "install/HandOffFiles.h"

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace ft {

// The helper's report after each installer: replaces "UpdateProgress.dat" in the folder open
// on `workFd` with "Progress=N\r\n" (N = `finished`), followed by how each entry reported in
// `outcomes` ended (FormatUpdateProgress). A new file of our own (created
// exclusively, no link followed) is renamed over the old name, which replaces a link instead
// of writing through it. Written by root, the file is given to `owner` and `group`, whose
// folder it is. Returns 0, or the errno of the failure.
int WriteUpdateProgress(int workFd, uid_t owner, gid_t group, std::uint32_t finished,
                        const std::vector<InstallerOutcome>& outcomes = {});

} // namespace ft
