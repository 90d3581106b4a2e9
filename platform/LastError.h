#pragma once
#include <cstdint>
#include <string>

namespace ft {

// Where an error code comes from: the system (errno values) or the internet layer (libcurl
// result codes). The two number spaces overlap, so the domain travels with the code.
enum class ErrorDomain { System, Internet };

struct ErrorRecord {
    ErrorDomain domain = ErrorDomain::System;
    int code = 0;
    // The server's last response for failures the server explained (FTP replies); appended
    // to the message text.
    std::string serverResponse;
};

// The calling thread's last error, as the failing call left it.
const ErrorRecord& GetLastErrorRecord();
void SetLastSystemError(int code);
void SetLastInternetError(int code, std::string serverResponse = {});
void SetLastErrorRecord(ErrorRecord record);

// The system's description of the errno value `code` ("No such file or directory"), whatever
// the locale; empty when the system has none for it.
std::string SystemErrorDescription(int code);
// The same, or "error N" when the system has none.
std::string SystemErrorText(int code);

} // namespace ft
