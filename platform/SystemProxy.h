#pragma once
#include <string>

namespace ft {

// The system's proxy for `url`, as libcurl takes it from the environment when a transfer uses
// the system's own settings: "<scheme>_proxy" (also in upper case, but for http, where only the
// lower-case name counts), else all_proxy (else ALL_PROXY); none when no_proxy (else NO_PROXY)
// is "*" or names the URL's host or a domain of it. The value as set; empty when none applies.
// The fetch and the proxy dialog both ask this, so what the dialog shows is what is used.
std::string SystemProxyFor(const std::string& url);

// A proxy as the user knows it: host:port, without scheme, user information or final '/'.
std::string ProxyServerName(const std::string& proxyUrl);

// The system's proxy server for `url` as the proxy dialog reloads it (ProxyServerName of
// SystemProxyFor). False when none applies or the value is longer than 259 characters (the
// settings' field size).
bool ReadSystemProxyServer(const std::string& url, std::string& server);

// Splits a server text at its last colon: address and port, or the whole text and "80".
void SplitProxyServer(const std::string& server, std::string& address, std::string& port);

} // namespace ft
