/*
 * Keeps one error record per thread, which each setter overwrites, and turns errno values into
 * text.
 */
#include "platform/LastError.h"

#include <cstring>
#include <utility>

namespace ft {

namespace {
thread_local ErrorRecord t_lastError;
}

const ErrorRecord& GetLastErrorRecord()
{
    return t_lastError;
}

void SetLastSystemError(int code)
{
    t_lastError = ErrorRecord{ErrorDomain::System, code, {}};
}

void SetLastInternetError(int code, std::string serverResponse)
{
    t_lastError = ErrorRecord{ErrorDomain::Internet, code, std::move(serverResponse)};
}

void SetLastErrorRecord(ErrorRecord record)
{
    t_lastError = std::move(record);
}

std::string SystemErrorDescription(int code)
{
    const char* text = strerrordesc_np(code);
    // A null description for an unknown code gives an empty string, and SystemErrorText then falls
    // back to "error 9999" for code 9999.
    return text ? std::string(text) : std::string();
}

std::string SystemErrorText(int code)
{
    std::string text = SystemErrorDescription(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

} // namespace ft
