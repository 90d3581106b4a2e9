#include "platform/SystemProxy.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace ft;
using ft::test::ScopedEnv;

namespace {

// libcurl's rule, which the fetch and the proxy dialog share: HTTP_PROXY is not taken for http.
TEST(SystemProxy, TheRuleLibcurlApplies)
{
    struct Case {
        const char* name;
        const char* url;
        std::vector<std::pair<const char*, const char*>> env;
        const char* server; // nullptr: none applies
    } cases[] = {
        {"http_lower", "http://site.example/u/", {{"http_proxy", "http://proxy.example:3128/"}}, "proxy.example:3128"},
        {"bare_value", "http://site.example/", {{"http_proxy", "proxy.example:8080"}}, "proxy.example:8080"},
        {"credentials_dropped",
         "http://site.example/",
         {{"http_proxy", "http://user:secret@proxy.example:3128"}},
         "proxy.example:3128"},
        {"http_upper_ignored", "http://site.example/", {{"HTTP_PROXY", "http://upper.example:1/"}}, nullptr},
        {"https_upper", "https://site.example/", {{"HTTPS_PROXY", "http://upper.example:2"}}, "upper.example:2"},
        {"https_lower_first",
         "https://site.example/",
         {{"https_proxy", "lower.example:3"}, {"HTTPS_PROXY", "upper.example:2"}},
         "lower.example:3"},
        {"ftp_not_http", "ftp://site.example/", {{"http_proxy", "web.example:1"}}, nullptr},
        {"all_proxy", "ftp://site.example/", {{"ALL_PROXY", "all.example:4"}}, "all.example:4"},
        {"no_proxy_host",
         "http://site.example/",
         {{"http_proxy", "p.example:1"}, {"no_proxy", "other, site.example"}},
         nullptr},
        {"no_proxy_domain",
         "http://a.site.example:8080/",
         {{"http_proxy", "p.example:1"}, {"NO_PROXY", ".site.example"}},
         nullptr},
        {"no_proxy_not_a_suffix_label",
         "http://notsite.example/",
         {{"http_proxy", "p.example:1"}, {"no_proxy", "site.example"}},
         "p.example:1"},
        {"no_proxy_star", "http://site.example/", {{"http_proxy", "p.example:1"}, {"no_proxy", "*"}}, nullptr},
        {"none", "http://site.example/", {}, nullptr},
    };
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                           "FTP_PROXY",  "all_proxy",  "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const char* name : names) {
            const char* value = "";
            for (const auto& [n, v] : c.env)
                if (std::string(n) == name)
                    value = v;
            env.push_back(std::make_unique<ScopedEnv>(name, value));
        }
        std::string server = "untouched";
        EXPECT_EQ(ReadSystemProxyServer(c.url, server), c.server != nullptr);
        EXPECT_EQ(server, c.server ? c.server : "untouched");
    }
    ScopedEnv tooLong("http_proxy", std::string(300, 'p'));
    std::string server;
    EXPECT_FALSE(ReadSystemProxyServer("http://site.example/", server));
}

TEST(SystemProxy, SplitAtTheLastColon)
{
    struct Case {
        const char* server;
        const char* address;
        const char* port;
    } cases[] = {{"proxy.example:3128", "proxy.example", "3128"},
                 {"proxy.example", "proxy.example", "80"},
                 {"http=a:1;ftp=b:2", "http=a:1;ftp=b", "2"},
                 {"[::1]:8080", "[::1]", "8080"}};
    for (const Case& c : cases) {
        std::string address, port;
        SplitProxyServer(c.server, address, port);
        EXPECT_EQ(address, c.address) << c.server;
        EXPECT_EQ(port, c.port) << c.server;
    }
}

} // namespace
