#pragma once
#include <string>

namespace ft {

class CFreshtrackApp;

// Brings a file from the update site (RPL_URL followed by `relativePath`) into the working
// data folder under the same relative path. True when the file is there; otherwise false with
// a text to show the user in `errorText`. Refuses paths that could leave the data folder
// before anything is fetched, and refuses new transfers for FTP_Timeout seconds after a
// connection failure.
bool DownloadFile(CFreshtrackApp& app, const std::string& relativePath, std::string& errorText);

// Checks that RPL_URL names a server: "//", a server name, then "/".
bool SplitServerUrl(const std::string& rplUrl, std::string& server, std::string& path);

// A new empty temporary file whose name starts with "VFT".
bool MakeTempFileName(std::string& path);

} // namespace ft
