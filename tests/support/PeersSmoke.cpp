// Checks the test peers themselves with plain libcurl, so that a transfer test failing later
// points at the transfer code and not at its servers.
#include "tests/support/NginxPeer.h"
#include "tests/support/NginxRequests.h"
#include "tests/support/Peers.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ft::test {
namespace {

// A temporary folder for test content, removed with everything in it when the test ends.
class Folder {
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ft-smoke-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    // Parent folders are created first, so Write("dir/file.bin", ...) also creates dir.
    void Write(const std::string& name, const std::string& content) const
    {
        const std::filesystem::path path = m_path + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps every byte as it is, which the byte-for-byte body comparisons need.
        std::ofstream(path, std::ios::binary) << content;
    }

private:
    std::string m_path;
};

// Varied bytes, so that a misplaced or repeated chunk changes the content.
std::string Pattern(std::size_t size)
{
    std::string data(size, '\0');
    // The seed must not be zero: a xorshift state of zero stays zero and would give all-zero
    // bytes.
    std::uint32_t x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

// The defaults remain wherever curl reports nothing; curl reports a contentLength of -1 when the
// length is unknown.
struct Result {
    CURLcode code = CURLE_OK;
    long status = 0;
    long connectStatus = 0;
    std::string body;
    curl_off_t contentLength = -1;
    std::chrono::milliseconds elapsed{};
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user)
{
    // Returning the full size tells curl that everything was taken; any other value aborts the
    // transfer with CURLE_WRITE_ERROR.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A fresh handle per call, so no connection is reused between calls; configure runs after the
// defaults and may override any of them.
Result Fetch(const std::string& url, const std::function<void(CURL*)>& configure = {})
{
    Result result;
    CURL* curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    // Without signals, curl's timeouts also work in the worker threads of ServesConcurrentClients.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Both empty strings keep proxy environment variables from routing the test's loopback
    // requests through a proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // A safety net: no single check may hang the run.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (configure)
        configure(curl);
    const auto start = std::chrono::steady_clock::now();
    result.code = curl_easy_perform(curl);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Status and lengths are read even after a failed transfer; the stall test, for example, times
    // out yet still sees 200 and a Content-Length of 1000.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &result.connectStatus);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &result.contentLength);
    curl_easy_cleanup(curl);
    return result;
}

// The peer logs a request before answering it, so a finished transfer's line is already there.
std::vector<std::string> LinesContaining(const std::vector<std::string>& lines, const std::string& part)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

bool Accepts(const std::string& url)
{
    // Any result other than CURLE_COULDNT_CONNECT counts as accepting, including protocol errors
    // from a server that answers in another protocol.
    const Result r = Fetch(url, [](CURL* c) { curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 1000L); });
    return r.code != CURLE_COULDNT_CONNECT;
}

// --- HTTP peer --------------------------------------------------------------------------------

class HttpPeerTest : public ::testing::Test {
protected:
    Folder root;
    // 700 KiB plus 17 bytes is 716817 bytes: three chunks of 256 KiB, the last one partial and of
    // odd length.
    std::string payload = Pattern(700 * 1024 + 17); // spans several of the peer's 256 KiB chunks
    void SetUp() override { root.Write("dir/file.bin", payload); }
};

TEST_F(HttpPeerTest, ServesFilesWithLengthAndLogsEachRequest)
{
    HttpPeer peer(root.Path());
    EXPECT_EQ(peer.BaseUrl(), "http://127.0.0.1:" + std::to_string(peer.Port()) + "/");

    // The user agent is set so that the log line can be checked field by field below.
    const Result r = Fetch(peer.BaseUrl() + "dir/file.bin",
                           [](CURL* c) { curl_easy_setopt(c, CURLOPT_USERAGENT, "Freshtrack-Smoke/1.0 (x)"); });
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentLength, static_cast<curl_off_t>(payload.size()));
    EXPECT_TRUE(r.body == payload) << "body of " << r.body.size() << " bytes differs from the file";

    // NOBODY sends HEAD; curl still reports the announced Content-Length.
    const Result head =
        Fetch(peer.BaseUrl() + "dir/file.bin", [](CURL* c) { curl_easy_setopt(c, CURLOPT_NOBODY, 1L); });
    EXPECT_EQ(head.code, CURLE_OK);
    EXPECT_EQ(head.contentLength, static_cast<curl_off_t>(payload.size()));

    const std::vector<std::string> expected = {
        "GET\t/dir/file.bin\tFreshtrack-Smoke/1.0 (x)",
        "HEAD\t/dir/file.bin\t",
    };
    ASSERT_EQ(peer.LogLines().size(), 2u);
    EXPECT_EQ(peer.LogLines()[0], expected[0]);
    // Only the prefix is checked for the HEAD line, so its third field, the user agent, is not
    // pinned.
    EXPECT_EQ(peer.LogLines()[1].rfind(expected[1], 0), 0u) << peer.LogLines()[1];
}

TEST_F(HttpPeerTest, AnswersErrorStatusesWithHtmlBodies)
{
    HttpPeer peer(root.Path());
    struct Case {
        std::string path;
        long status;
    };
    // A missing file, a directory and a path that leaves the root must all get error pages, not
    // content.
    for (const Case& c : std::vector<Case>{{"missing.bin", 404},
                                           {"dir/", 404},
                                           {"status/404", 404},
                                           {"status/500", 500},
                                           {"status/403", 403},
                                           {"%2e%2e/%2e%2e/etc/passwd", 403}}) {
        SCOPED_TRACE(c.path);
        // PATH_AS_IS keeps curl from rewriting the path, so the peer receives it as written.
        const Result r = Fetch(peer.BaseUrl() + c.path, [](CURL* h) { curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L); });
        ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find("<html>"), std::string::npos) << r.body;
        // A matching Content-Length on the error page is what keeps the connection usable for a
        // following request.
        EXPECT_EQ(r.contentLength, static_cast<curl_off_t>(r.body.size()));
    }
    // The escape attempt really reached the peer undecoded rather than being resolved by curl.
    EXPECT_EQ(LinesContaining(peer.LogLines(), "%2e%2e/%2e%2e/etc/passwd").size(), 1u);
}

TEST_F(HttpPeerTest, KeepsConnectionsUsableAcrossRequests)
{
    // One handle reuses its connection: a wrong Content-Length or a stray body byte would
    // corrupt the next response.
    HttpPeer peer(root.Path());
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    std::string body;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    const std::vector<std::string> paths = {"dir/file.bin", "status/500", "missing", "dir/file.bin"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, (peer.BaseUrl() + paths[i]).c_str());
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
        long newConnections = 0;
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &newConnections);
        // CURLINFO_NUM_CONNECTS counts the new connections of the last transfer only: 1 for the
        // first request and 0 afterwards when the connection is reused.
        EXPECT_EQ(newConnections, i == 0 ? 1 : 0);
    }
    // body is cleared before each request, so it holds only the last transfer, the file again.
    EXPECT_TRUE(body == payload);
    curl_easy_cleanup(curl);
}

TEST_F(HttpPeerTest, StallsAfterPartOfTheBody)
{
    HttpPeer peer(root.Path());
    const Result r = Fetch(peer.BaseUrl() + "stall", [](CURL* c) { curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 1000L); });
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(r.code);
    // 900 rather than 1000 leaves room for timer slack.
    EXPECT_GE(r.elapsed.count(), 900);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentLength, 1000);
    // The peer sends 100 of its 1000 announced bytes and then goes silent.
    EXPECT_EQ(r.body, std::string(100, 's'));
}

TEST_F(HttpPeerTest, StallsBeforeTheHeaders)
{
    HttpPeer peer(root.Path());
    const Result r =
        Fetch(peer.BaseUrl() + "stall-headers", [](CURL* c) { curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 700L); });
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(r.code);
    // No status line arrived, so curl reports status 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
    EXPECT_GE(r.elapsed.count(), 600);
    EXPECT_EQ(LinesContaining(peer.LogLines(), "/stall-headers").size(), 1u);
}

TEST_F(HttpPeerTest, ResetsTheConnectionMidBody)
{
    HttpPeer peer(root.Path());
    const Result r = Fetch(peer.BaseUrl() + "reset");
    EXPECT_EQ(r.code, CURLE_RECV_ERROR) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(1000, 'r'));
    // The peer survives its own reset.
    EXPECT_EQ(Fetch(peer.BaseUrl() + "dir/file.bin").code, CURLE_OK);
    // Empty stderr shows that the reset left no error output from the peer.
    EXPECT_EQ(peer.ErrorOutput(), "");
}

TEST_F(HttpPeerTest, StreamsEndlesslyUntilTheClientLeaves)
{
    HttpPeer peer(root.Path());
    const Result r = Fetch(peer.BaseUrl() + "endless", [](CURL* c) { curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 500L); });
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
    // No Content-Length is sent, so curl reports -1.
    EXPECT_EQ(r.contentLength, -1);
    EXPECT_GT(r.body.size(), 1024u * 1024u);

    // A client that gives up on its own is taken in the peer's stride too.
    curl_off_t received = 0;
    const Result limited = Fetch(peer.BaseUrl() + "endless", [&](CURL* c) {
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t, std::size_t n, void* user) -> std::size_t {
                auto* total = static_cast<curl_off_t*>(user);
                *total += static_cast<curl_off_t>(n);
                // Returning 0 after more than 4 MiB aborts the transfer, which curl reports as
                // CURLE_WRITE_ERROR.
                return *total > 4 * 1024 * 1024 ? 0 : n;
            });
    });
    EXPECT_EQ(limited.code, CURLE_WRITE_ERROR);
    // The peer still answers after the client aborted.
    EXPECT_EQ(Fetch(peer.BaseUrl() + "status/404").status, 404);
    EXPECT_EQ(peer.ErrorOutput(), "");
}

TEST_F(HttpPeerTest, DripsBytesAtTheGivenInterval)
{
    HttpPeer peer(root.Path());
    const Result r = Fetch(peer.BaseUrl() + "drip?bytes=5&interval=100");
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.contentLength, 5);
    EXPECT_EQ(r.body, "ddddd");
    // Five bytes at 100 ms intervals take at least about 450 ms; the bound leaves room for timing
    // slack.
    EXPECT_GE(r.elapsed.count(), 450);

    // Slow but steady: a low-speed limit of one byte per second does not trip.
    const Result slow = Fetch(peer.BaseUrl() + "drip?bytes=4&interval=400", [](CURL* c) {
        // At one byte every 400 ms, each one-second window sees at least two bytes, which stays
        // above the limit of one byte per second.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 1L);
    });
    EXPECT_EQ(slow.code, CURLE_OK) << curl_easy_strerror(slow.code);
    EXPECT_EQ(slow.body, "dddd");
}

// The peer's peak resident memory, from /proc.
long PeakMemoryKiB(pid_t pid)
{
    // The line reads like "VmHWM:    12345 kB"; std::stol skips the spaces and stops at " kB". A
    // missing process or line gives -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST_F(HttpPeerTest, StreamsLargeFilesWithFlatMemory)
{
    // Sparse, so it costs no disk.
    const std::string path = root.Path() + "/big.bin";
    constexpr curl_off_t size = 256LL * 1024 * 1024;
    // resize_file on an empty file leaves a sparse 256 MiB file.
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);
    HttpPeer peer(root.Path());
    curl_off_t received = 0;
    const Result r = Fetch(peer.BaseUrl() + "big.bin", [&](CURL* c) {
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t, std::size_t n, void* user) -> std::size_t {
                *static_cast<curl_off_t*>(user) += static_cast<curl_off_t>(n);
                return n;
            });
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    });
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(received, size);
    EXPECT_EQ(r.contentLength, size);
    // Read while peer is still alive; once the peer object is destroyed, the /proc entry is gone
    // and the result would be -1.
    const long peak = PeakMemoryKiB(peer.Pid());
    EXPECT_GT(peak, 0);
    // 64 * 1024 KiB is 64 MiB, a quarter of the file.
    EXPECT_LT(peak, 64 * 1024) << "the peer held the file in memory";
}

TEST_F(HttpPeerTest, ServesConcurrentClients)
{
    HttpPeer peer(root.Path());
    // A stalled client must not block the others.
    std::thread stalled([&] {
        Fetch(peer.BaseUrl() + "stall-headers", [](CURL* c) { curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 2000L); });
    });
    std::vector<std::thread> clients;
    // Sized before the threads start and written only at distinct indices, so the threads never
    // touch the same element.
    std::vector<Result> results(8);
    for (std::size_t i = 0; i < results.size(); ++i)
        clients.emplace_back([&, i] { results[i] = Fetch(peer.BaseUrl() + "dir/file.bin"); });
    for (std::thread& t : clients)
        t.join();
    for (const Result& r : results) {
        EXPECT_EQ(r.code, CURLE_OK);
        EXPECT_TRUE(r.body == payload);
        // The stalled request times out at 2000 ms, so finishing under 1500 ms shows the clients
        // were not queued behind it.
        EXPECT_LT(r.elapsed.count(), 1500) << "served only after the stalled request gave up";
    }
    // Joined before peer goes out of scope, because the thread uses the peer by reference.
    stalled.join();
}

// --- FTP peer ---------------------------------------------------------------------------------

class FtpPeerTest : public ::testing::Test {
protected:
    Folder root;
    std::string payload = Pattern(300 * 1024 + 5);
    void SetUp() override { root.Write("pub/file.bin", payload); }
};

TEST_F(FtpPeerTest, AnonymousUsersReadButCannotWrite)
{
    FtpPeer peer(root.Path());
    EXPECT_EQ(peer.BaseUrl(), "ftp://127.0.0.1:" + std::to_string(peer.Port()) + "/");
    const Result r = Fetch(peer.BaseUrl() + "pub/file.bin");
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_TRUE(r.body == payload);

    EXPECT_EQ(Fetch(peer.BaseUrl() + "pub/missing.bin").code, CURLE_REMOTE_FILE_NOT_FOUND);

    const Result put = Fetch(peer.BaseUrl() + "pub/new.txt", [&](CURL* c) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(
            c, CURLOPT_READFUNCTION, +[](char*, std::size_t, std::size_t, void*) -> std::size_t { return 0; });
    });
    EXPECT_NE(put.code, CURLE_OK);
    EXPECT_FALSE(std::filesystem::exists(root.Path() + "/pub/new.txt"));
}

TEST_F(FtpPeerTest, NamedUserReadsAndWrites)
{
    FtpPeer peer(root.Path(), "updater", "pa55word");
    const Result r = Fetch(peer.BaseUrl() + "pub/file.bin",
                           [](CURL* c) { curl_easy_setopt(c, CURLOPT_USERPWD, "updater:pa55word"); });
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_TRUE(r.body == payload);

    const Result wrong =
        Fetch(peer.BaseUrl() + "pub/file.bin", [](CURL* c) { curl_easy_setopt(c, CURLOPT_USERPWD, "updater:nope"); });
    // A wrong password on the named user fails at login, not later in the transfer.
    EXPECT_EQ(wrong.code, CURLE_LOGIN_DENIED);

    std::string upload = "uploaded by the named user\n";
    const Result put = Fetch(peer.BaseUrl() + "pub/new.txt", [&](CURL* c) {
        curl_easy_setopt(c, CURLOPT_USERPWD, "updater:pa55word");
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READDATA, &upload);
        curl_easy_setopt(
            c, CURLOPT_READFUNCTION, +[](char* buffer, std::size_t size, std::size_t n, void* user) -> std::size_t {
                auto* rest = static_cast<std::string*>(user);
                const std::size_t count = std::min(size * n, rest->size());
                rest->copy(buffer, count);
                rest->erase(0, count);
                return count;
            });
    });
    ASSERT_EQ(put.code, CURLE_OK) << curl_easy_strerror(put.code);
    std::ifstream in(root.Path() + "/pub/new.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "uploaded by the named user\n");
}

// --- Proxy peer -------------------------------------------------------------------------------

class ProxyPeerTest : public ::testing::Test {
protected:
    Folder root;
    void SetUp() override { root.Write("a.txt", "through the proxy\n"); }

    // The returned function holds proxy by reference, so the proxy must outlive every Fetch that
    // uses it; credentials are copied.
    static std::function<void(CURL*)> Via(const ProxyPeer& proxy, const std::string& credentials = {},
                                          bool tunnel = false)
    {
        return [&proxy, credentials, tunnel](CURL* c) {
            curl_easy_setopt(c, CURLOPT_PROXY, proxy.Address().c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(proxy.Port()));
            curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
            if (!credentials.empty()) {
                curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, credentials.c_str());
                // Restricts curl to Basic, the scheme that tinyproxy's BasicAuth line checks.
                curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            }
            // With a tunnel, curl sends CONNECT to the proxy instead of a request with an absolute
            // URL.
            if (tunnel)
                curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
        };
    }
};

TEST_F(ProxyPeerTest, OpenProxyForwardsRequests)
{
    HttpPeer http(root.Path());
    ProxyPeer proxy;
    EXPECT_EQ(proxy.Address(), "127.0.0.1");
    const std::string url = http.BaseUrl() + "a.txt";
    const Result r = Fetch(url, Via(proxy));
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code) << "\n" << proxy.ErrorOutput();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "through the proxy\n");
    // A forwarded request appears in the proxy log with its absolute URL.
    EXPECT_EQ(proxy.Requests(), std::vector<std::string>{"GET " + url + " HTTP/1.1"});
    EXPECT_EQ(http.LogLines().size(), 1u);
}

TEST_F(ProxyPeerTest, AuthenticatingProxyDemandsCredentials)
{
    HttpPeer http(root.Path());
    ProxyPeer proxy("proxyuser", "proxypass");
    const std::string url = http.BaseUrl() + "a.txt";

    const Result none = Fetch(url, Via(proxy));
    // Without CURLOPT_FAILONERROR, a 407 reply still counts as a completed transfer.
    EXPECT_EQ(none.code, CURLE_OK);
    EXPECT_EQ(none.status, 407);
    // tinyproxy 1.11 answers wrong credentials with 401 and WWW-Authenticate (fixed upstream
    // later to 407); either way the request must not get through.
    const Result wrong = Fetch(url, Via(proxy, "proxyuser:wrong"));
    EXPECT_TRUE(wrong.status == 407 || wrong.status == 401) << wrong.status;
    EXPECT_TRUE(http.LogLines().empty()) << "a refused request reached the server";

    const Result right = Fetch(url, Via(proxy, "proxyuser:proxypass"));
    ASSERT_EQ(right.code, CURLE_OK) << curl_easy_strerror(right.code);
    EXPECT_EQ(right.status, 200);
    EXPECT_EQ(right.body, "through the proxy\n");
    EXPECT_EQ(http.LogLines().size(), 1u);
    // All three attempts are logged, the two refused ones included.
    EXPECT_EQ(proxy.Requests().size(), 3u);
}

TEST_F(ProxyPeerTest, TunnelsFtpWithCredentials)
{
    Folder ftpRoot;
    const std::string payload = Pattern(200 * 1024);
    ftpRoot.Write("file.bin", payload);
    FtpPeer ftp(ftpRoot.Path());
    ProxyPeer proxy("proxyuser", "proxypass");

    const Result refused = Fetch(ftp.BaseUrl() + "file.bin", Via(proxy, {}, true));
    EXPECT_NE(refused.code, CURLE_OK);
    // connectStatus holds the proxy's answer to CONNECT, so it shows the refusal even though the
    // transfer failed.
    EXPECT_EQ(refused.connectStatus, 407);

    const Result r = Fetch(ftp.BaseUrl() + "file.bin", Via(proxy, "proxyuser:proxypass", true));
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code) << "\n" << proxy.ErrorOutput();
    EXPECT_TRUE(r.body == payload);
    // One tunnel for the control connection, another to the passive data port.
    const auto connects = LinesContaining(proxy.Requests(), "CONNECT 127.0.0.1:");
    // Three CONNECTs: the refused one from the first Fetch, then the control connection and the
    // passive data connection of the second.
    ASSERT_EQ(connects.size(), 3u);
    EXPECT_EQ(connects[1], "CONNECT 127.0.0.1:" + std::to_string(ftp.Port()) + " HTTP/1.1");
    // The data tunnel goes to the passive port, which differs from the control port.
    EXPECT_NE(connects[2], connects[1]);
}

// --- Lifetime ---------------------------------------------------------------------------------

TEST(PeerLifetime, PeersStopWithTheirObjects)
{
    Folder root;
    std::string httpUrl;
    std::string ftpUrl;
    std::string proxyUrl;
    {
        HttpPeer http(root.Path());
        FtpPeer ftp(root.Path());
        ProxyPeer proxy;
        httpUrl = http.BaseUrl();
        ftpUrl = ftp.BaseUrl();
        // ProxyPeer has no BaseUrl, so a plain HTTP URL is built for Accepts.
        proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
        ASSERT_TRUE(Accepts(httpUrl));
        ASSERT_TRUE(Accepts(ftpUrl));
        ASSERT_TRUE(Accepts(proxyUrl));
    }
    // The destructors have killed the children, so connections to all three ports are now refused.
    EXPECT_FALSE(Accepts(httpUrl));
    EXPECT_FALSE(Accepts(ftpUrl));
    EXPECT_FALSE(Accepts(proxyUrl));
}

TEST(PeerLifetime, PythonPeersExitWhenTheirOwnerDiesWithoutCleanup)
{
    Folder root;
    // The orphaned peers become this process's children, so that their exit can be observed
    // (and they are reaped even where no init process does it).
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L), 0);
    // Runs on every way out, including an early return from a failed ASSERT, so the subreaper
    // setting does not outlast the test.
    struct RestoreReaper {
        ~RestoreReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0L, 0L, 0L, 0L); }
    } restoreReaper;

    int channel[2] = {-1, -1};
    // Close-on-exec keeps the spawned peers from holding the write end, so the read below ends
    // when the forked owner exits.
    ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        // Simulates a crashed test: the peers' destructors never run. Their private folders go
        // under root, which this test removes.
        ::close(channel[0]);
        ::setenv("TMPDIR", root.Path().c_str(), 1);
        try {
            // new without delete, followed by _exit, so no destructor runs and the peers lose only
            // their owner.
            auto* http = new HttpPeer(root.Path());
            auto* ftp = new FtpPeer(root.Path());
            // Ports and pids go back to the test process in one line, "httpPort ftpPort httpPid
            // ftpPid".
            const std::string text = std::to_string(http->Port()) + " " + std::to_string(ftp->Port()) + " "
                + std::to_string(http->Pid()) + " " + std::to_string(ftp->Pid()) + "\n";
            (void)!::write(channel[1], text.data(), text.size());
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[128];
    // Reads until end of file, which comes when the owner's end is closed at its exit.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(owner, &status, 0);
    int httpPort = 0;
    int ftpPort = 0;
    pid_t pids[2] = {-1, -1};
    // Fewer than four values means the owner threw and wrote nothing.
    ASSERT_EQ(std::sscanf(text.c_str(), "%d %d %d %d", &httpPort, &ftpPort, &pids[0], &pids[1]), 4)
        << "the peers did not start: " << text;

    // One deadline of 5 seconds is shared by both peers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (const pid_t pid : pids) {
        pid_t reaped = 0;
        // waitpid works on these pids only because the subreaper setting made the orphaned peers
        // children of this process.
        while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(reaped, pid) << "peer " << pid << " outlived its owner";
        if (reaped == pid) {
            // Exit status 0 shows the peer shut itself down rather than being killed.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        // A peer still running after the deadline is killed and reaped, so it neither outlives the
        // test nor stays a zombie.
        if (reaped == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    EXPECT_FALSE(Accepts("http://127.0.0.1:" + std::to_string(httpPort) + "/"));
    EXPECT_FALSE(Accepts("ftp://127.0.0.1:" + std::to_string(ftpPort) + "/"));
}

TEST(PeerStartup, FailuresExplainThemselves)
{
    try {
        // The root check runs before anything is spawned, and its message names the folder.
        HttpPeer peer("/nonexistent/freshtrack-root");
        FAIL() << "started without a root folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/freshtrack-root"), std::string::npos) << e.what();
    }

    Folder root;
    // The variable is saved so that it can be restored after each forced failure; an unset
    // variable is restored as unset.
    const char* old = std::getenv("FT_TEST_PEERS");
    const std::string saved = old ? old : "";
    ::setenv("FT_TEST_PEERS", "/nonexistent/peers", 1);
    try {
        FtpPeer peer(root.Path());
        ADD_FAILURE() << "started without its script";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/peers/ftp_peer.py"), std::string::npos) << e.what();
    }
    if (old)
        ::setenv("FT_TEST_PEERS", saved.c_str(), 1);
    else
        ::unsetenv("FT_TEST_PEERS");

    // A script that dies at once: the message carries its error output.
    Folder peers;
    // The script writes to stderr and exits with 3, so the message must carry both the log text
    // and the status that ReadLine reads after end of file.
    peers.Write("http_peer.py", "import sys\nsys.stderr.write('broken peer on purpose\\n')\nsys.exit(3)\n");
    ::setenv("FT_TEST_PEERS", peers.Path().c_str(), 1);
    try {
        HttpPeer peer(root.Path());
        ADD_FAILURE() << "a broken script was taken for a running peer";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("broken peer on purpose"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("exit status 3"), std::string::npos) << e.what();
    }
    if (old)
        ::setenv("FT_TEST_PEERS", saved.c_str(), 1);
    else
        ::unsetenv("FT_TEST_PEERS");
}

} // namespace
} // namespace ft::test

// --- nginx ------------------------------------------------------------------------------------

namespace ft::test {
namespace {

// Returns the first header whose name matches without regard to case and is followed directly by
// ':', with leading spaces and trailing CR or spaces removed; an absent header gives an empty
// string.
std::string HeaderValue(const std::string& headers, const std::string& name)
{
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0
            && line[name.size()] == ':') {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(' '));
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.pop_back();
            return value;
        }
    return {};
}

TEST(NginxPeerTest, ServesRangesAndValidatorsAndLogsEachRequest)
{
    Folder root;
    // 100000 bytes, so the open range below starting at 90000 covers the last 10000.
    const std::string payload = Pattern(100000);
    root.Write("site/file.bin", payload);
    NginxPeer peer(root.Path());
    const std::string url = peer.BaseUrl() + "site/file.bin";

    std::string headers;
    const Result whole = Fetch(url, [&](CURL* c) {
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Collect);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &headers);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "smoke/1");
    });
    ASSERT_EQ(whole.code, CURLE_OK);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, payload);
    const std::string etag = HeaderValue(headers, "ETag");
    ASSERT_FALSE(etag.empty()) << headers;
    ASSERT_FALSE(HeaderValue(headers, "Last-Modified").empty()) << headers;

    // "90000-" asks for bytes 90000 to the end, which should be answered with 206 and the last
    // 10000 bytes.
    const Result rest = Fetch(url, [&](CURL* c) { curl_easy_setopt(c, CURLOPT_RANGE, "90000-"); });
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.body, payload.substr(90000));

    // Sends back the ETag from the first response, so an unchanged file should get 304 with no
    // body.
    curl_slist* conditional = curl_slist_append(nullptr, ("If-None-Match: " + etag).c_str());
    const Result same = Fetch(url, [&](CURL* c) { curl_easy_setopt(c, CURLOPT_HTTPHEADER, conditional); });
    // The list is freed only after Fetch returns, because curl reads it during the transfer.
    curl_slist_free_all(conditional);
    EXPECT_EQ(same.status, 304);
    EXPECT_TRUE(same.body.empty());

    // nginx logs a request once its answer has gone out: read the log when all three are in.
    const auto requests = ft::test::WaitForRequests(peer, 3);
    ASSERT_EQ(requests.size(), 3u) << peer.ErrorOutput();
    EXPECT_EQ(requests[0].uri, "/site/file.bin");
    EXPECT_EQ(requests[0].userAgent, "smoke/1");
    // bodyBytes of the full request equals the payload size, 100000.
    EXPECT_EQ(requests[0].bodyBytes, payload.size());
    EXPECT_EQ(requests[1].range, "bytes=90000-");
    // 10000 is the size of the 90000- range.
    EXPECT_EQ(requests[1].bodyBytes, 10000u);
    EXPECT_EQ(requests[2].status, 304);
    EXPECT_EQ(requests[2].ifNoneMatch, etag);
}

} // namespace
} // namespace ft::test
