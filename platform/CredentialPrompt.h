#pragma once
#include <string>

namespace ft {

// Asks the user for the proxy's user name and password. False when the user dismissed it.
class ICredentialPrompt {
public:
    virtual ~ICredentialPrompt() = default;
    virtual bool AskProxyCredentials(const std::string& proxy, std::string& user, std::string& password) = 0;
};

} // namespace ft
