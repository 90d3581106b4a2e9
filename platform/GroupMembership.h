#pragma once
#include <cstdint>

namespace ft {

// The built-in groups the settings dialog asks about.
constexpr std::uint32_t kAdministratorsRid = 544;
constexpr std::uint32_t kPowerUsersRid = 547;
// Members of this group may change the common settings (the installation gives it write access
// to the common data folder).
inline constexpr const char* kPowerUsersGroup = "freshtrack-admins";

// Whether the process belongs to the group: Administrators means running as root (a user who
// may become root but has not is not a member); Power Users means membership in
// kPowerUsersGroup. The 9x platform knows no groups: always true there.
bool IsGroupMember(std::uint32_t rid);

} // namespace ft
