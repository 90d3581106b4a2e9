// Downloads a large file from a local HTTP server into a file, through the program's fetch and
// through the curl command, in one run, and prints the throughput of each and the memory the
// program's process holds.
#include "config/ProxySettings.h"
#include "tests/support/Peers.h"
#include "tests/support/TestSupport.h"
#include "transfer/InternetSession.h"
#include "transfer/TransferRegistry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Writes a file of mib MiB in 8 MiB blocks of 'x', serves it from a local HTTP peer, and warms the
// page cache and the server with one curl run. Each round then times FetchUrl and curl one after
// the other into separate files. Both files must have the expected size, or the program exits with
// 1. Throughput is bytes over the median of each side's times, peak RSS is read before and after
// the rounds, and environ gives curl this process's environment.
extern char** environ;

namespace {

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// ru_maxrss is the peak resident size so far, in KiB on Linux, so the later figure can only stay
// the same or grow.
long MaxRssKiB()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Upper middle for even counts, e.g. 4 rounds give the third smallest time.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Spawns curl writing silently to `out` and waits for it; true only when it started and exited
// with status 0.
bool RunCurl(const std::string& url, const std::string& out)
{
    std::vector<std::string> args = {"curl", "-s", "-o", out, url};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    ft::test::TempDir site, out;
    {
        // Real blocks, not a sparse file, so that the server reads from the page cache.
        int fd = open((site / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The loop writes whole blocks until at least mib MiB are on disk.
        std::vector<char> block(8 << 20, 'x');
        for (long long written = 0; written < mib << 20; written += static_cast<long long>(block.size()))
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                return 1;
        close(fd);
    }
    const double bytes = static_cast<double>(mib << 20);
    ft::test::HttpPeer http(site.Path());
    const std::string url = http.BaseUrl() + "big.bin";
    ft::CProxySettings proxy;
    // One session is opened for the URL and reused by every FetchUrl round.
    auto session = ft::OpenInternetSession(proxy, url);

    RunCurl(url, out / "warm"); // page cache and server warm
    unlink((out / "warm").c_str());
    long rssBefore = MaxRssKiB();
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        ft::TransferControl control;
        auto t0 = std::chrono::steady_clock::now();
        if (!ft::FetchUrl(proxy, *session, url, out / "ours", control, nullptr))
            return 1;
        auto t1 = std::chrono::steady_clock::now();
        if (!RunCurl(url, out / "theirs"))
            return 1;
        auto t2 = std::chrono::steady_clock::now();
        // Both downloads are checked against each other and against the source size before their
        // times are kept.
        struct stat a {
        }, b{};
        stat((out / "ours").c_str(), &a);
        stat((out / "theirs").c_str(), &b);
        if (a.st_size != b.st_size || a.st_size != static_cast<off_t>(mib << 20))
            return 1;
        ours.push_back(Seconds(t1 - t0));
        theirs.push_back(Seconds(t2 - t1));
        unlink((out / "ours").c_str());
        unlink((out / "theirs").c_str());
    }
    // E.g. 1024 MiB in a median of 0.8 s gives about 1.34 GB/s.
    double o = bytes / Median(ours) / 1e9, t = bytes / Median(theirs) / 1e9;
    std::printf("download of %lld MiB from a local HTTP server into a file, median of %d\n", mib, rounds);
    std::printf("FetchUrl:        %6.2f GB/s\n", o);
    std::printf("curl -o FILE:    %6.2f GB/s\n", t);
    std::printf("ratio:           %6.2f  (target: at least 1)\n", o / t);
    std::printf("max RSS before the downloads: %ld KiB, after: %ld KiB\n", rssBefore, MaxRssKiB());
    return 0;
}
