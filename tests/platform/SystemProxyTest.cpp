#include "platform/SystemProxy.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ft;
using ft::test::ScopedEnv;

namespace {

TEST(SystemProxy, ReloadFromTheEnvironment)
{
    struct Case {
        const char* lower;
        const char* upper;
        bool found;
        const char* server;
    } cases[] = {
        {"http://proxy.example:3128/", "", true, "proxy.example:3128"},
        {"proxy.example:8080", "", true, "proxy.example:8080"},
        {"http://user:secret@proxy.example:3128", "", true, "proxy.example:3128"},
        {"", "http://upper.example:1/", true, "upper.example:1"},
        {"", "", false, ""},
    };
    for (const Case& c : cases) {
        ScopedEnv lower("http_proxy", c.lower);
        ScopedEnv upper("HTTP_PROXY", c.upper);
        std::string server = "untouched";
        EXPECT_EQ(ReadSystemProxyServer(server), c.found) << c.lower << c.upper;
        EXPECT_EQ(server, c.found ? std::string(c.server) : std::string("untouched"));
    }
    ScopedEnv tooLong("http_proxy", std::string(300, 'p'));
    std::string server;
    EXPECT_FALSE(ReadSystemProxyServer(server));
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
