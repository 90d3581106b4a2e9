#pragma once
#include <string>

namespace ft {

// The configured update source as the agent uses it. File names are appended to it by plain
// concatenation, so each base is put in the form that concatenation needs.

// RPL_Path names a folder: a '/' is added when it lacks one (an empty value stays empty).
std::string UpdateFolderBase(const std::string& rplPath);

// RPL_URL with a server but no path at all ("http://host:8080") means the server's root: a
// '/' is added. Any other value is kept as it is: without a final '/' it may be a prefix of
// the file names, meant so.
std::string UpdateSiteBase(const std::string& rplUrl);

// The note added to a failed fetch when RPL_URL does not end with '/' (a prefix was perhaps
// not meant), else empty.
std::string SiteBaseNote(const std::string& rplUrl);

} // namespace ft
