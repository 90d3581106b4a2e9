#include "config/SourceAddress.h"

namespace ft {

std::string UpdateFolderBase(const std::string& rplPath)
{
    if (rplPath.empty() || rplPath.back() == '/')
        return rplPath;
    return rplPath + "/";
}

std::string UpdateSiteBase(const std::string& rplUrl)
{
    const auto scheme = rplUrl.find("://");
    if (scheme == std::string::npos)
        return rplUrl;
    const auto authority = scheme + 3;
    // A query or fragment right after the server has no path either, but a '/' cannot be put
    // in front of it without changing what is asked: only a bare server is completed.
    if (authority < rplUrl.size() && rplUrl.find_first_of("/?#", authority) == std::string::npos)
        return rplUrl + "/";
    return rplUrl;
}

std::string SiteBaseNote(const std::string& rplUrl)
{
    if (rplUrl.empty() || rplUrl.back() == '/')
        return {};
    return "(RPL_URL does not end with /)";
}

} // namespace ft
