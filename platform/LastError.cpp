#include "platform/LastError.h"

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

} // namespace ft
