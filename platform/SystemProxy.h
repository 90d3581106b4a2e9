#pragma once
#include <string>

namespace ft {

// The system's proxy server as the proxy dialog reloads it: the http_proxy (else HTTP_PROXY)
// environment value with its scheme, any credentials and a trailing "/" removed. False when
// neither is set or the value is longer than 259 characters (the settings' field size).
bool ReadSystemProxyServer(std::string& server);

// Splits a server text at its last colon: address and port, or the whole text and "80".
void SplitProxyServer(const std::string& server, std::string& address, std::string& port);

} // namespace ft
