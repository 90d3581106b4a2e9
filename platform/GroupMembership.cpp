/*
 * Answers whether the process belongs to a built-in group by its number. The administrators number
 * is checked against root as the effective user, and the power-users number against the named
 * group's id in the effective group and the supplementary groups.
 */
#include "platform/GroupMembership.h"

#include "platform/OsVersion.h"

#include <grp.h>
#include <unistd.h>
#include <vector>

namespace ft {

namespace {

bool InGroup(const char* name)
{
    const struct group* g = getgrnam(name);
    if (!g)
        return false;
    // The effective group is checked on its own because the supplementary list need not contain
    // it.
    if (getegid() == g->gr_gid)
        return true;
    int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // The second call's count is used, since the list may have changed in between; a failing call
    // returns -1 and the loop is skipped.
    n = getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] == g->gr_gid)
            return true;
    return false;
}

} // namespace

bool IsGroupMember(std::uint32_t rid)
{
    OsVersionInfo version;
    ReadOsVersion(version);
    if (version.platformId == kPlatformWin9x)
        return true;
    switch (rid) {
    case kAdministratorsRid:
        return geteuid() == 0;
    case kPowerUsersRid:
        return InGroup(kPowerUsersGroup);
    default:
        return false;
    }
}

} // namespace ft
