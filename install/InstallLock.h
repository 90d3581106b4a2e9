#pragma once
#include <string>

namespace ft {

// The lock under which installers run on this machine, one list or tool at a time: the
// elevated helper holds it for a wizard's list, an unattended run for each tool it installs,
// so that the two never install the same tool at once. An flock on "Install.lock" in the
// common data folder (WaitableFileLock), which root opens without following a link.
std::string InstallLockPath();

} // namespace ft
