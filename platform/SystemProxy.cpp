/*
 * Works out which proxy a transfer that follows the environment would use for a URL, and turns it
 * into the host:port text the proxy settings hold. SystemProxyFor picks the scheme's variable,
 * falls back to all_proxy, and drops the result when no_proxy exempts the host that HostOf takes
 * from the URL. ProxyServerName strips the rest of the proxy URL; ReadSystemProxyServer chains the
 * two under a length limit, and SplitProxyServer divides its result. The environment is read
 * afresh on each call.
 */
#include "platform/SystemProxy.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace ft {

namespace {
// ReadSystemProxyServer refuses longer text, because the settings' field holds at most 259
// characters.
constexpr std::size_t kMaxServer = 259;

std::string Env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

std::string HostOf(const std::string& url)
{
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    auto end = url.find_first_of("/?#", start);
    std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    // An IPv6 literal keeps its colons, so the port is not searched for by rfind below.
    if (!host.empty() && host.front() == '[')
        return host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
    if (auto colon = host.rfind(':'); colon != std::string::npos)
        host.resize(colon);
    return host;
}

std::string Trim(std::string text)
{
    text.erase(0, text.find_first_not_of(" \t"));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// Whether no_proxy exempts `host`: "*", the host itself, or a domain it lies in.
bool ExemptFromProxy(const std::string& host)
{
    std::string noProxy = Env("no_proxy");
    if (noProxy.empty())
        noProxy = Env("NO_PROXY");
    std::size_t pos = 0;
    // "<=" lets the last entry, after the final comma, be read; setting pos past the end stops the
    // loop.
    while (pos <= noProxy.size()) {
        const std::size_t comma = noProxy.find(',', pos);
        std::string entry = Trim(noProxy.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        pos = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
        if (entry == "*")
            return true;
        if (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        if (entry.empty() || host.size() < entry.size())
            continue;
        if (strcasecmp(host.c_str() + host.size() - entry.size(), entry.c_str()) == 0
            && (host.size() == entry.size() || host[host.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}
} // namespace

std::string SystemProxyFor(const std::string& url)
{
    const auto sep = url.find("://");
    std::string scheme = sep == std::string::npos ? std::string() : url.substr(0, sep);
    std::string upper = scheme;
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // HTTP_PROXY is left alone for http, as libcurl does: a CGI program gets the client's
    // "Proxy:" header under that name.
    std::string proxy = Env(scheme + "_proxy");
    if (proxy.empty() && scheme != "http")
        proxy = Env(upper + "_PROXY");
    if (proxy.empty())
        proxy = Env("all_proxy");
    if (proxy.empty())
        proxy = Env("ALL_PROXY");
    if (proxy.empty() || ExemptFromProxy(HostOf(url)))
        return {};
    return proxy;
}

std::string ProxyServerName(const std::string& proxyUrl)
{
    const auto pos = proxyUrl.find("://");
    // Text without "://" is taken whole.
    std::string name = pos == std::string::npos ? proxyUrl : proxyUrl.substr(pos + 3);
    // Credentials in the value are not shown.
    if (auto at = name.rfind('@'); at != std::string::npos)
        name.erase(0, at + 1);
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

bool ReadSystemProxyServer(const std::string& url, std::string& server)
{
    const std::string text = ProxyServerName(SystemProxyFor(url));
    if (text.empty() || text.size() > kMaxServer)
        return false;
    server = text;
    return true;
}

void SplitProxyServer(const std::string& server, std::string& address, std::string& port)
{
    // Example: "proxy:8080" gives "proxy" and "8080".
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
