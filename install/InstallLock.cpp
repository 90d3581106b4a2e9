/*
 * Builds the lock file's path from the common data root and the vendor sub-path.
 */
#include "install/InstallLock.h"

#include "platform/Folders.h"

namespace ft {

std::string InstallLockPath()
{
    return CommonAppDataRoot() + kVendorSubPath + "Install.lock";
}

} // namespace ft
