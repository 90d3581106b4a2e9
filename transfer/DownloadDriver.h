#pragma once
#include <string>

namespace ft {

class CFreshtrackApp;
struct TransferSnapshot;

// Brings a file from the update site (RPL_URL followed by `relativePath`) into the working
// data folder under the same relative path. True when the file is there; otherwise false with
// a text to show the user in `errorText`. Refuses paths that could leave the data folder
// before anything is fetched, and refuses new transfers for FTP_Timeout seconds after a
// connection failure. Reads the settings once, as the transfer starts.
bool DownloadFile(CFreshtrackApp& app, const std::string& relativePath, std::string& errorText);
// The same with settings the caller has already taken (a caller that makes more of the
// transfer than this download, such as the installer's check, takes them once for all of it).
bool DownloadFile(CFreshtrackApp& app, const TransferSnapshot& settings, const std::string& relativePath,
                  std::string& errorText);

// Checks that RPL_URL names a server: "//", a server name, then "/".
bool SplitServerUrl(const std::string& rplUrl, std::string& server, std::string& path);

// A new empty temporary file whose name starts with "VFT".
bool MakeTempFileName(std::string& path);

} // namespace ft
