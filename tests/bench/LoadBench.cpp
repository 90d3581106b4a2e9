// What scheduled checks cost an update site, and what a resumed installer download saves.
//
// A local nginx serves the update information of 5 tools (50 to 200 KiB each). Many clients,
// each with its own user data folder, check all tools through CheckNow, as a scheduled check
// does: first checks, checks after every file changed, and checks with nothing changed. The
// figures come from nginx's access log (requests, bytes sent with headers). Then an installer
// download cut at 90 % (cancelled through the transfer registry's progress hook) is made again
// by DownloadAndVerify, and the body bytes the second attempt cost are printed against the
// whole size. Prints figures only.
#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/NginxRequests.h"
#include "tests/support/TestSupport.h"
#include "transfer/Crc32.h"
#include "transfer/DownloadDriver.h"
#include "transfer/InstallerDownload.h"
#include "transfer/TransferContext.h"
#include "transfer/TransferRegistry.h"
#include "transfer/UpdateCheck.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTools = 5;

std::string ToolId(int t)
{
    return "TOOL" + std::to_string(t);
}

// An update-information file of about `bytes`, with plenty of sections as real sites publish
// them: a plain item per product and many supplements, some for the installed versions.
// `revision` changes what a site would change: one product's version and every section's text.
std::string InfoFile(std::size_t bytes, int revision)
{
    std::string info;
    for (int i = 0; info.size() < bytes; ++i) {
        const int p = i % 20;
        const std::string product = "Product" + std::to_string(p);
        const bool plain = i < 20;
        const std::string version =
            plain ? (p == 0 ? "2." + std::to_string(revision) : "2.0") : (i % 2 ? "1." + std::to_string(p) : "0.9");
        info += "[" + (plain ? product : product + "|Fix" + std::to_string(i)) + "]\r\n" + "Version=" + version
            + "\r\nName=Update " + std::to_string(i) + " (revision " + std::to_string(revision)
            + ")\r\nDefault=" + std::to_string(i % 3) + "\r\nCRC=" + std::to_string(1000000 + i)
            + "\r\nDesc=An update of the tool that fixes what the notes say\r\nFile=updates/u" + std::to_string(i)
            + ".bin\r\nParams=/quiet\r\nSize=1,234 KB\r\nReadme=readme/" + std::to_string(i)
            + ".html\r\nReadmeUrlEnglish=http://example/e\r\nRequiredApp=Product1,1.0\r\n\r\n";
    }
    return info;
}

// Publishes revision `revision` of every tool's file with its own modification time, so that
// ETag and Last-Modified change with it even within one second.
void Publish(const std::string& site, int revision)
{
    for (int t = 0; t < kTools; ++t) {
        const std::string path = site + ToolId(t) + ".DAT";
        ft::test::WriteFile(path,
                            InfoFile(50 * 1024 + static_cast<std::size_t>(t) * 150 * 1024 / (kTools - 1), revision));
        const timespec when[2] = {{std::time(nullptr) - 86400 + revision * 600, 0},
                                  {std::time(nullptr) - 86400 + revision * 600, 0}};
        utimensat(AT_FDCWD, path.c_str(), when, 0);
    }
}

struct Totals {
    std::size_t requests = 0;
    std::uint64_t bytes = 0;
    std::map<int, std::size_t> statuses;
};

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

class Site {
public:
    Site(ft::test::NginxPeer& nginx, const std::string& root) : m_nginx(nginx), m_root(root) {}

    // The requests since the last call, once nginx has logged them: a request for a marker
    // file, made last, shows that everything before it is in the log.
    std::vector<ft::test::NginxPeer::Request> Since(ft::TransferContext& transfers)
    {
        const std::string marker = "marker" + std::to_string(++m_markers) + ".txt";
        ft::test::WriteFile(m_root + marker, "x");
        std::string error;
        if (!ft::DownloadFile(transfers, marker, ft::FetchPurpose::UpdateInfo, error))
            std::fprintf(stderr, "marker: %s\n", error.c_str());
        auto all = ft::test::RequestsUntil(m_nginx, "/" + marker);
        std::vector<ft::test::NginxPeer::Request> fresh(all.begin() + static_cast<std::ptrdiff_t>(m_seen),
                                                        all.end() - 1);
        m_seen = all.size();
        return fresh;
    }

private:
    ft::test::NginxPeer& m_nginx;
    std::string m_root;
    int m_markers = 0;
    std::size_t m_seen = 0;
};

// One round: every client checks all tools once, each with its own application state.
void Round(const char* what, int clients, const std::string& base, Site& site)
{
    const auto t0 = std::chrono::steady_clock::now();
    std::uint32_t offered = 0;
    std::unique_ptr<ft::CFreshtrackApp> last;
    for (int c = 0; c < clients; ++c) {
        ft::test::ScopedEnv user("XDG_DATA_HOME", base + "clients/" + std::to_string(c));
        auto app = std::make_unique<ft::CFreshtrackApp>();
        ft::TransferContext transfers(*app);
        app->InitAppState();
        offered += ft::CheckNow(transfers);
        last = std::move(app);
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - t0);
    ft::TransferContext lastTransfers(*last);
    const auto requests = site.Since(lastTransfers);
    Totals all;
    std::map<std::string, Totals> perTool;
    for (const auto& r : requests) {
        for (Totals* t : {&all, &perTool[r.uri]}) {
            ++t->requests;
            t->bytes += r.bytesSent;
            ++t->statuses[r.status];
        }
    }
    const double n = clients;
    std::printf("%s: %d checks of %d tools, %.2f s, %u updates offered in all\n", what, clients, kTools, seconds,
                offered);
    std::printf("  per check:  %7.2f requests, %10.0f bytes served\n", static_cast<double>(all.requests) / n,
                static_cast<double>(all.bytes) / n);
    for (const auto& [uri, t] : perTool) {
        std::string statuses;
        for (const auto& [status, count] : t.statuses)
            statuses += " " + std::to_string(status) + "x" + std::to_string(count);
        std::printf("  %-12s %7.2f requests, %10.0f bytes served per check  (status:%s)\n", uri.c_str(),
                    static_cast<double>(t.requests) / n, static_cast<double>(t.bytes) / n, statuses.c_str());
    }
}

struct CutAt {
    ft::TransferContext* transfers = nullptr;
    std::uint64_t at = 0;
    std::atomic<std::uint64_t> seen{0};
};

void CancelWhenReached(void* context, std::uint32_t bytes)
{
    auto* cut = static_cast<CutAt*>(context);
    cut->seen = bytes;
    if (bytes >= cut->at)
        cut->transfers->RequestCancel();
}

std::uint64_t BodyBytes(const std::vector<ft::test::NginxPeer::Request>& requests, const std::string& uri, int& status,
                        std::string& range)
{
    std::uint64_t body = 0;
    for (const auto& r : requests)
        if (r.uri == uri) {
            body += r.bodyBytes;
            status = r.status;
            range = r.range;
        }
    return body;
}

// A download cut at 90 % and made again.
int Resume(long long mib, const std::string& base, const std::string& site, Site& log)
{
    const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
    const std::string installer = site + "tools/big.bin";
    std::filesystem::create_directories(site + "tools");
    {
        // Sparse: no disk blocks on the server's side.
        const int fd = open(installer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
            return 1;
        close(fd);
    }
    std::uint32_t crc = 0;
    std::uint64_t crcSize = 0;
    if (ft::FileCrc32(installer, crc, crcSize) != 0)
        return 1;
    ft::test::WriteFile(base + "BIG.DAT",
                        "[Big]\r\nVersion=2\r\nName=Big\r\nFile=tools/big.bin\r\nCRC=" + std::to_string(crc) + "\r\n");

    ft::test::ScopedEnv user("XDG_DATA_HOME", base + "clients/installer");
    ft::CFreshtrackApp app;
    ft::TransferContext transfers(app);
    app.InitAppState();
    CutAt cut;
    cut.transfers = &transfers;
    cut.at = size / 10 * 9;
    ft::CUpdateItem item;
    if (!item.LoadItem("Big", base + "BIG.DAT"))
        return 1;

    std::string error;
    bool cancelled = false;
    transfers.SetTransferCallback(&cut, &CancelWhenReached);
    const auto t0 = std::chrono::steady_clock::now();
    const bool first = ft::DownloadAndVerify(transfers, item, error, &cancelled);
    const auto t1 = std::chrono::steady_clock::now();
    transfers.SetTransferCallback(nullptr, nullptr);
    int status1 = 0, status2 = 0;
    std::string range1, range2;
    const std::uint64_t body1 = BodyBytes(log.Since(transfers), "/tools/big.bin", status1, range1);
    std::printf("installer of %lld MiB (%llu bytes), cut at 90 %%:\n", mib, static_cast<unsigned long long>(size));
    std::printf("  first attempt:  %s after %.2f s, %llu bytes received when cancelled, %llu body bytes served "
                "(status %d)\n",
                first ? "finished" : (cancelled ? "cancelled" : "failed"), Seconds(t1 - t0),
                static_cast<unsigned long long>(cut.seen.load()), static_cast<unsigned long long>(body1), status1);
    if (!cancelled)
        std::printf("  (the cut did not happen: %s)\n", first ? "the download ended first" : error.c_str());

    bool fetched = false;
    const auto t2 = std::chrono::steady_clock::now();
    const bool second = ft::DownloadAndVerify(transfers, item, error, &cancelled, &fetched);
    const auto t3 = std::chrono::steady_clock::now();
    const std::uint64_t body2 = BodyBytes(log.Since(transfers), "/tools/big.bin", status2, range2);
    std::printf("  second attempt: %s after %.2f s, %llu body bytes served (status %d, Range %s)\n",
                second ? "verified" : error.c_str(), Seconds(t3 - t2), static_cast<unsigned long long>(body2), status2,
                range2.empty() ? "none" : range2.c_str());
    std::printf("  second attempt cost %.1f %% of the whole size; saved by resuming: %lld bytes\n",
                100.0 * static_cast<double>(body2) / static_cast<double>(size),
                static_cast<long long>(size) - static_cast<long long>(body2));
    // Big files go as soon as they are measured.
    std::filesystem::remove(installer);
    std::filesystem::remove_all(app.GetWorkDir() + "tools");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
    const long long mib = argc > 2 ? std::atoll(argv[2]) : 1024;
    ft::test::TempDir dir;
    const std::string site = dir / "site/";
    ft::test::ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
    ft::test::ScopedEnv state("XDG_STATE_HOME", dir / "state");
    ft::test::ScopedEnv tmp("TMPDIR", dir / "tmp");
    ft::test::ScopedEnv winver("FRESHTRACK_WINVER", "6.0");
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(site);

    std::string registrations;
    for (int t = 0; t < kTools; ++t) {
        const std::string key = dir / ("apps/tool" + std::to_string(t));
        registrations +=
            "[" + key + "]\r\nVersion=1\r\nName=Tool " + std::to_string(t) + "\r\nRPL_ID=" + ToolId(t) + "\r\n";
        std::string products;
        for (int p = 0; p < 20; ++p)
            products += "[Product" + std::to_string(p) + "]\r\nVersion=1." + std::to_string(p) + "\r\nMaindir=/opt/tool"
                + std::to_string(t) + "/p" + std::to_string(p) + "\r\nSupplements=SP1\r\n";
        ft::test::WriteFile(key + "/FRM.DAT", products);
    }
    ft::test::WriteFile(dir / "common/Veltrax/Freshtrack/FRC.DAT", registrations);
    Publish(site, 1);

    // An installer's last tenth comes to a fresh download over about 12 s, so that the progress
    // hook (called every 5 s) sees 90 % before the end; a request for the rest is not slowed.
    const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
    const std::uint64_t tailRate = std::max<std::uint64_t>(size / 10 / 12, 64 * 1024);
    ft::test::NginxPeer nginx(site,
                              {std::nullopt, true,
                               "location /tools/ { limit_rate_after " + std::to_string(size / 10 * 9)
                                   + "; if ($http_range = \"\") { set $limit_rate " + std::to_string(tailRate)
                                   + "; } }"});
    ft::test::WriteFile(dir / "common/Veltrax/Freshtrack/Freshtrack.INI",
                        "[Config]\r\nRPL_URL=" + nginx.BaseUrl() + "\r\n");
    Site log(nginx, site);

    std::printf("load of scheduled checks on one update site (%s), update information of %d tools:\n",
                nginx.BaseUrl().c_str(), kTools);
    for (int t = 0; t < kTools; ++t) {
        struct stat st {};
        stat((site + ToolId(t) + ".DAT").c_str(), &st);
        std::printf("  /%s.DAT: %lld bytes\n", ToolId(t).c_str(), static_cast<long long>(st.st_size));
    }
    Round("first checks", clients, dir.Path(), log);
    Publish(site, 2);
    Round("every file changed since the last check", clients, dir.Path(), log);
    Round("nothing changed since the last check", clients, dir.Path(), log);
    std::filesystem::remove_all(dir / "clients");
    return Resume(mib, dir.Path(), site, log);
}
