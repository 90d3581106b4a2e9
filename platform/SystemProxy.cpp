#include "platform/SystemProxy.h"

#include <cstdlib>

namespace ft {

namespace {
constexpr std::size_t kMaxServer = 259;
} // namespace

bool ReadSystemProxyServer(std::string& server)
{
    const char* value = std::getenv("http_proxy");
    if (!value || !*value)
        value = std::getenv("HTTP_PROXY");
    if (!value || !*value)
        return false;
    std::string text = value;
    if (auto scheme = text.find("://"); scheme != std::string::npos)
        text.erase(0, scheme + 3);
    // Credentials in the variable are not shown in the dialog's plain fields.
    if (auto at = text.rfind('@'); at != std::string::npos)
        text.erase(0, at + 1);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    if (text.empty() || text.size() > kMaxServer)
        return false;
    server = text;
    return true;
}

void SplitProxyServer(const std::string& server, std::string& address, std::string& port)
{
    auto colon = server.rfind(':');
    if (colon == std::string::npos) {
        address = server;
        port = "80";
        return;
    }
    address = server.substr(0, colon);
    port = server.substr(colon + 1);
}

} // namespace ft
