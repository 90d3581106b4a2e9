#pragma once
#include <string>

namespace ft {

// Where the application's files are, as plain values: what the catalogue and the transfers need
// of the configuration to read and record, without reaching the application object.
struct DataFolders {
    std::string commonDir; // ends with '/'
    std::string commonIni;
    std::string userDir; // ends with '/'
    std::string userIni;
    // Where downloads, kept copies and the registrations a check reads are.
    std::string workDir;
    // The profile that holds LastCheckTime, CurrentRefTime, the accepted serials and the times
    // of the last successful checks.
    std::string stateIni;
};

} // namespace ft
