#pragma once
#include <cstdint>
#include <string>

namespace ft {

struct DataFolders;

// When the check of a tool last succeeded: the tool's RPL_ID as key of section
// [LastSuccessTime] of the state profile (the user's copy from Vista on), in seconds since
// 1970. A check that failed leaves it, so a page can say how old what is known is.
bool RecordSuccessfulCheck(const DataFolders& folders, const std::string& rplId, std::int64_t now);
// 0 when no check of that tool has succeeded yet.
std::int64_t LastSuccessfulCheck(const DataFolders& folders, const std::string& rplId);

// The local time for a page: "2026-12-14 09:05".
std::string LocalTimeText(std::int64_t seconds);

} // namespace ft
