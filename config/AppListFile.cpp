/*
 * Decides whether a registration file can be read as a list of registrations, and loads single
 * registrations through the record's own loader with this file's path. CheckAppListFile first
 * accepts a missing file, then scans the content and rejects the file for the first cause that
 * matches.
 */
#include "config/AppListFile.h"

#include "config/ProfileContent.h"
#include "config/RegisteredApp.h"
#include "platform/LastError.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace ft {

CAppListFile::CAppListFile(const std::string& path) : CProfileFile(path) {}

CAppListFile::~CAppListFile() = default;

bool CAppListFile::LoadApp(const std::string& section, CRegisteredApp* record) const
{
    if (!record)
        return false;
    return record->LoadApp(section, m_strPath);
}

bool CheckAppListFile(const std::string& path, std::string& errorText, std::string* cause)
{
    errorText.clear();
    if (cause)
        cause->clear();
    struct stat st {};
    // Only a missing file passes here; any other stat failure falls through to the scan, which
    // then reports it.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    ProfileContent content;
    if (!ScanProfileContent(path, content)) {
        std::string why = SystemErrorDescription(GetLastErrorRecord().code);
        if (why.empty())
            why = "Unknown";
        errorText = "Cannot read " + path + ": " + why;
        if (cause)
            *cause = "cannot read: " + why;
        return false;
    }
    // Lines the reader skips are harmless beside sections; without any, nothing is registered
    // and a damaged file would pass for an empty list.
    std::string why;
    // The checks run in this order, so a special file or NUL bytes fail even with section headers,
    // while markup or stray lines fail only when no section header was seen.
    if (content.special)
        why = "it is not a regular file";
    else if (content.nulBytes)
        why = "it holds NUL bytes (binary data or UTF-16 text)";
    else if (!content.sectionHeader && content.markup)
        why = "it holds HTML markup";
    else if (!content.sectionHeader && content.otherLines)
        why = "it has no section header";
    if (why.empty())
        return true;
    errorText = path + " is not a registration list: " + why;
    if (cause)
        *cause = "not a registration list: " + why;
    return false;
}

} // namespace ft
