// What a fleet behind one mirror costs the makers' site, against the same fleet at the site.
//
// A local nginx serves the signed update information of 3 tools (about 50 KiB each) and one
// installer per tool. First N clients, each with its own user data folder, check every tool
// and download what is offered, as the wizard would; then the same clients check again with
// nothing changed. Then one mirror (freshtrack-tool mirror) copies the site into a folder, the
// N clients check and download from that folder, the mirror runs again with nothing changed and
// once more after one tool's new release. The figures are the requests and bytes (headers
// included) nginx logged for each phase. Signed when run as root (the trusted keys must be
// root's files), unsigned otherwise. Prints figures only.
#include "app/tool/ToolCommands.h"
#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/NginxRequests.h"
#include "tests/support/TestSupport.h"
#include "transfer/DownloadDriver.h"
#include "transfer/InstallerDownload.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTools = 3;

struct Bench {
    ft::test::TempDir dir, site, tmp;
    std::unique_ptr<ft::test::NginxPeer> nginx;
    ft::test::MinisignKeyPair keys;
    bool signedSite = geteuid() == 0;
    int serial = 0;
    int markers = 0;
    std::size_t seen = 0;

    std::string Common(const std::string& name) const { return dir / ("common/Veltrax/Freshtrack/" + name); }
    std::string Tool(int t) const { return dir / ("apps/tool" + std::to_string(t)); }

    std::string Hashes(const std::string& path) const
    {
        std::ostringstream out, err;
        ft::RunTool({"hash", path}, out, err);
        std::string lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            lines += line + "\r\n";
        return lines;
    }

    void Release(int t, int revision, std::uint64_t installerBytes)
    {
        const std::string id = "TOOL" + std::to_string(t);
        const std::string installer = "setup" + std::to_string(t) + "-" + std::to_string(revision) + ".bin";
        ft::test::WriteFile(site / installer, std::string(installerBytes, static_cast<char>('a' + revision)));
        std::string info = "[Core]\r\nVersion=2." + std::to_string(revision) + "\r\nName=Core\r\nFile=" + installer
            + "\r\n" + Hashes(site / installer);
        for (int i = 0; info.size() < 50 * 1024; ++i)
            info += "[Core|Fix" + std::to_string(i) + "]\r\nVersion=0.9\r\nName=Fix " + std::to_string(i)
                + "\r\nDesc=A fix for an older version that this machine does not have\r\n";
        ft::test::WriteFile(site / (id + ".DAT"), info);
        if (signedSite)
            ft::test::MinisignSign(keys, site / (id + ".DAT"),
                                   "file:" + id + ".DAT serial:" + std::to_string(++serial) + " "
                                       + ft::test::ExpiresInDays(30));
        // Validators change with every release, even within one second.
        const timespec when[2] = {{std::time(nullptr) - 86400 + serial * 600, 0},
                                  {std::time(nullptr) - 86400 + serial * 600, 0}};
        utimensat(AT_FDCWD, (site / (id + ".DAT")).c_str(), when, 0);
        utimensat(AT_FDCWD, (site / (id + ".DAT.minisig")).c_str(), when, 0);
    }

    // The requests since the last call, once nginx has logged them (a marker request last).
    std::vector<ft::test::NginxPeer::Request> Since()
    {
        const std::string marker = "marker" + std::to_string(++markers) + ".txt";
        ft::test::WriteFile(site / marker, "x");
        ft::CFreshtrackApp app;
        {
            ft::test::ScopedEnv user("XDG_DATA_HOME", dir / "marker");
            UseSite();
            app.InitAppState();
            ft::TransferContext transfers(app);
            std::string error;
            ft::DownloadFile(transfers, marker, ft::FetchPurpose::UpdateInfo, error);
        }
        auto all = ft::test::RequestsUntil(*nginx, "/" + marker);
        std::vector<ft::test::NginxPeer::Request> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end() - 1);
        seen = all.size();
        return fresh;
    }

    void UseSite() const
    {
        ft::test::WriteFile(Common("Freshtrack.INI"), "[Config]\r\nRPL_URL=" + nginx->BaseUrl() + "\r\n");
    }
    void UseFolder(const std::string& folder) const
    {
        ft::test::WriteFile(Common("Freshtrack.INI"), "[Config]\r\nUseLocal=1\r\nRPL_Path=" + folder + "/\r\n");
    }

    // Every client checks every tool and downloads what is offered; the installations offered.
    int Clients(int clients, const std::string& tag)
    {
        int offered = 0, said = 0;
        for (int c = 0; c < clients; ++c) {
            ft::test::ScopedEnv user("XDG_DATA_HOME", dir / ("clients-" + tag + "/" + std::to_string(c)));
            ft::CFreshtrackApp app;
            app.InitAppState();
            ft::TransferContext transfers(app);
            for (int t = 0; t < kTools; ++t) {
                ft::UpdateItemList items;
                ft::CheckOutcome outcome;
                ft::CheckApplication(transfers, Tool(t), &items, nullptr, nullptr, &outcome);
                if (outcome.failed && said++ < 3)
                    std::fprintf(stderr, "client %d: %s\n", c, outcome.failure.c_str());
                for (auto& item : items) {
                    std::string error;
                    if (ft::DownloadAndVerify(transfers, *item, error))
                        ++offered;
                    else if (said++ < 3)
                        std::fprintf(stderr, "client %d: %s\n", c, error.c_str());
                }
            }
        }
        return offered;
    }

    void Print(const char* what, double seconds)
    {
        std::uint64_t bytes = 0;
        const auto requests = Since();
        for (const auto& r : requests)
            bytes += r.bytesSent;
        std::printf("%-58s %8zu requests %14llu bytes  (%.1f s)\n", what, requests.size(),
                    static_cast<unsigned long long>(bytes), seconds);
    }
};

double Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::uint64_t installerKib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    Bench b;
    ft::test::ScopedEnv common("FRESHTRACK_COMMON_APPDATA", b.dir / "common");
    ft::test::ScopedEnv state("XDG_STATE_HOME", b.dir / "state");
    ft::test::ScopedEnv tmpdir("TMPDIR", b.tmp.Path());
    ft::test::ScopedEnv proxy("http_proxy", "");
    b.nginx = std::make_unique<ft::test::NginxPeer>(b.site.Path());
    if (b.signedSite)
        b.keys = ft::test::MakeMinisignKeys(b.dir, "maker");
    std::string registrations;
    for (int t = 0; t < kTools; ++t) {
        ft::test::WriteFile(b.Tool(t) + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\n");
        registrations += "[" + b.Tool(t) + "]\r\nVersion=1.0\r\nRPL_ID=TOOL" + std::to_string(t) + "\r\n"
            + (b.signedSite ? "PublicKey=" + b.keys.PublicLine() + "\r\n" : std::string());
        b.Release(t, 0, installerKib * 1024);
    }
    ft::test::WriteFile(b.Common("FRC.DAT"), registrations);
    std::printf("%d clients, %d tools, %llu KiB installers, %s update information\n", clients, kTools,
                static_cast<unsigned long long>(installerKib), b.signedSite ? "signed" : "unsigned (not root)");
    b.UseSite();
    b.Since();

    auto t0 = std::chrono::steady_clock::now();
    int offered = b.Clients(clients, "direct");
    b.Print(("at the site: first checks and downloads (" + std::to_string(offered) + " installers)").c_str(),
            Since(t0));
    t0 = std::chrono::steady_clock::now();
    b.Clients(clients, "direct");
    b.Print("at the site: checks with nothing changed", Since(t0));

    const std::string dest = b.dir / "mirror";
    std::ostringstream out, err;
    t0 = std::chrono::steady_clock::now();
    if (ft::RunTool({"mirror", dest}, out, err) != ft::kToolOk)
        std::fprintf(stderr, "mirror: %s%s", out.str().c_str(), err.str().c_str());
    b.Print("behind a mirror: the mirror's first run", Since(t0));
    b.UseFolder(dest);
    t0 = std::chrono::steady_clock::now();
    offered = b.Clients(clients, "mirrored");
    b.UseSite();
    b.Print(("behind a mirror: clients' checks and downloads (" + std::to_string(offered) + " installers)").c_str(),
            Since(t0));
    t0 = std::chrono::steady_clock::now();
    ft::RunTool({"mirror", dest}, out, err);
    b.Print("behind a mirror: a mirror run with nothing changed", Since(t0));
    b.Release(0, 1, installerKib * 1024);
    t0 = std::chrono::steady_clock::now();
    ft::RunTool({"mirror", dest}, out, err);
    b.Print("behind a mirror: a mirror run after one tool's release", Since(t0));
    return 0;
}
