// Checks one application whose update-information file is 300 MiB, far over the default size
// limit: served by a local HTTP server with its length announced, the same without a length,
// and from a folder source. Prints the time of each check and the process's peak memory, which
// stay small because the file is refused before it is read whole.
#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"
#include "tests/support/Peers.h"
#include "tests/support/TestSupport.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The peak resident size of this process so far, in MiB (VmHWM).
double PeakMiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 300;
    const long long bytes = mib << 20;
    ft::test::TempDir dir;
    ft::test::ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
    ft::test::ScopedEnv user("XDG_DATA_HOME", dir / "user");
    ft::test::ScopedEnv tmp("TMPDIR", dir.Path());
    ft::test::ScopedEnv httpProxy("http_proxy", "");
    const std::string key = dir / "apps/tool";
    ft::test::WriteFile(dir / "common/Veltrax/Freshtrack/FRC.DAT",
                        "[" + key + "]\r\nVersion=1\r\nName=Tool\r\nRPL_ID=BIG\r\n");
    ft::test::WriteFile(key + "/FRM.DAT", "[Core]\r\nVersion=1\r\n");
    ft::test::WriteFile(dir / "site/BIG.DAT", "");
    // Sparse: its size is what matters, and the disk is not filled for it.
    if (truncate((dir / "site/BIG.DAT").c_str(), bytes) != 0) {
        std::perror("truncate");
        return 1;
    }
    ft::test::HttpPeer http(dir / "site");

    ft::CFreshtrackApp app;
    ft::TransferContext transfers(app);
    app.InitAppState();
    const std::string ini = app.GetCommonIni();
    struct Case {
        const char* name;
        const char* useLocal;
        std::string url;
    } const cases[] = {
        {"web, length announced", "0", http.BaseUrl()},
        {"web, no length", "0", http.BaseUrl() + "unsized?bytes=" + std::to_string(bytes) + "&name="},
        {"folder source", "1", ""},
    };
    std::printf("check of one application with a %lld MiB update-information file (limit: the default)\n", mib);
    std::printf("peak memory before the checks: %.1f MiB\n", PeakMiB());
    int failures = 0;
    for (const Case& c : cases) {
        ft::profile::WriteString(ini, "Config", "UseLocal", c.useLocal);
        ft::profile::WriteString(ini, "Config", "RPL_Path", dir / "site/");
        ft::profile::WriteString(ini, "Config", "RPL_URL", c.url);
        ft::UpdateItemList items;
        std::string message;
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint32_t count = ft::CheckApplication(transfers, key, &items, &message);
        const double took = Seconds(std::chrono::steady_clock::now() - t0);
        const bool refused = count == 0 && message.find("larger than the limit") != std::string::npos;
        if (!refused)
            ++failures;
        std::printf("%-22s %7.3f s, peak memory %6.1f MiB, %s\n", c.name, took, PeakMiB(),
                    refused ? "refused" : "NOT REFUSED");
        std::printf("  %s\n", message.c_str());
    }
    return failures == 0 ? 0 : 1;
}
