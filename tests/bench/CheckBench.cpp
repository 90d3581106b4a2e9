// Checks one application against a local update-information file and compares the time with
// one plain parse of that file, in the same run. Two files: 10,000 ordinary sections, and
// 100,000 headers of one name (every lookup reads the first of them, and it is offered once).
#include "config/FreshtrackApp.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>

namespace {

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string OrdinaryFile(int sections)
{
    std::string info;
    // 25 plain items (5 for products that are not installed), the rest supplements, half of
    // them for the installed version; every item names another as its alternative.
    for (int i = 0; i < sections; ++i) {
        const int p = i % 25;
        const std::string product = "Product" + std::to_string(p);
        const bool plain = i < 25;
        const std::string version = plain ? "2.0" : (i % 2 ? "1." + std::to_string(p) : "0.9");
        info += "[" + (plain ? product : product + "|Fix" + std::to_string(i)) + "]\r\n";
        info += "Version=" + version + "\r\nName=Update " + std::to_string(i) + "\r\nDefault=" + std::to_string(i % 3)
            + "\r\nCRC=" + std::to_string(1000000 + i) + "\r\nDesc=An update of the tool\r\n"
            + "DescJapanese=\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\r\nFile=updates/u" + std::to_string(i)
            + ".bin\r\nParams=/quiet\r\nSize=1,234 KB\r\nReadme=readme/" + std::to_string(i)
            + ".html\r\nReadmeUrlEnglish=http://example/e\r\nReadmeUrlJapanese=http://example/j\r\n"
            + "RequiredApp=Product1,1.0\r\nSuppressOS=Win9X_NT\r\nAlternativeUpdater=Product"
            + std::to_string((i + 7) % 25) + "|Fix" + std::to_string((i * 7) % sections) + "\r\n\r\n";
    }
    return info;
}

// Every header names the same installed product, spelt in varying case; each body is a whole item.
std::string DuplicateHeaders(int headers)
{
    std::string info;
    for (int i = 0; i < headers; ++i)
        info += std::string(i % 2 ? "[studio]" : "[Studio]") + "\r\nVersion=2.0\r\nName=Studio " + std::to_string(i)
            + "\r\nFile=updates/s" + std::to_string(i) + ".bin\r\nCRC=" + std::to_string(1000000 + i)
            + "\r\nSize=1,234 KB\r\n\r\n";
    return info;
}

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), 0 when absent.
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Starts a new peak of the resident set (VmHWM) at the present size.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Figures {
    double parse = 0;
    double check = 0;
    long peakKiB = 0; // growth of the resident set during one check, over what was resident before
    std::uint32_t offered = 0;
    std::size_t bytes = 0;
};

Figures Measure(ft::TransferContext& transfers, const std::string& key, const std::string& file, std::size_t sections,
                int rounds)
{
    std::vector<double> parse, check;
    Figures f;
    const std::string bytes = ft::test::ReadFile(file);
    f.bytes = bytes.size();
    for (int r = 0; r < rounds; ++r) {
        // The parse alone, from bytes already in memory.
        std::string copy = bytes;
        auto t0 = std::chrono::steady_clock::now();
        {
            ft::IniDocument doc(std::move(copy));
            if (doc.SectionNames().size() != sections)
                std::exit(1);
        }
        auto t1 = std::chrono::steady_clock::now();
        ft::profile::ClearCache();
        malloc_trim(0); // what earlier rounds freed goes back, so that the peak shows this check
        ResetPeak();
        const long before = StatusKiB("VmRSS:");
        auto t2 = std::chrono::steady_clock::now();
        {
            ft::UpdateItemList items;
            std::string message;
            f.offered = ft::CheckApplication(transfers, key, &items, &message);
        }
        auto t3 = std::chrono::steady_clock::now();
        f.peakKiB = std::max(f.peakKiB, StatusKiB("VmHWM:") - before);
        parse.push_back(Seconds(t1 - t0));
        check.push_back(Seconds(t3 - t2));
    }
    std::sort(parse.begin(), parse.end());
    std::sort(check.begin(), check.end());
    f.parse = parse[parse.size() / 2];
    f.check = check[check.size() / 2];
    return f;
}

void Print(const char* what, const Figures& f, int rounds, double goal)
{
    std::printf("CheckApplication over %s (%zu bytes, %u offered), median of %d\n", what, f.bytes, f.offered, rounds);
    std::printf("  one plain parse:      %8.2f ms\n", f.parse * 1000);
    std::printf("  CheckApplication:     %8.2f ms\n", f.check * 1000);
    std::printf("  ratio:                %8.2f  (goal: at most %.1f)\n", f.check / f.parse, goal);
    std::printf("  peak memory added:    %8.2f MiB (%.2f x the file)\n", static_cast<double>(f.peakKiB) / 1024,
                static_cast<double>(f.peakKiB) * 1024 / static_cast<double>(f.bytes));
}

} // namespace

int main(int argc, char** argv)
{
    const int sections = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const int duplicates = argc > 3 ? std::atoi(argv[3]) : 100000;
    ft::test::TempDir dir;
    ft::test::ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
    ft::test::ScopedEnv user("XDG_DATA_HOME", dir / "user");
    const std::string key = dir / "apps/tool";
    const std::string studio = dir / "apps/studio";
    ft::test::WriteFile(dir / "common/Veltrax/Freshtrack/FRC.DAT",
                        "[" + key + "]\r\nVersion=1\r\nName=Tool\r\nRPL_ID=TOOL\r\n" + "[" + studio
                            + "]\r\nVersion=1\r\nName=Studio\r\nRPL_ID=STUDIO\r\n");
    ft::test::WriteFile(dir / "common/Veltrax/Freshtrack/Freshtrack.INI",
                        "[Config]\r\nUseLocal=1\r\nRPL_Path=" + dir / "site/" + "\r\n");
    std::string products;
    for (int p = 0; p < 20; ++p)
        products += "[Product" + std::to_string(p) + "]\r\nVersion=1." + std::to_string(p) + "\r\nMaindir=/opt/tool/p"
            + std::to_string(p) + "\r\nSupplements=SP1,SP2\r\n";
    ft::test::WriteFile(key + "/FRM.DAT", products);
    ft::test::WriteFile(studio + "/FRM.DAT", "[Studio]\r\nVersion=1.0\r\nMaindir=/opt/studio\r\n");
    ft::test::WriteFile(dir / "site/TOOL.DAT", OrdinaryFile(sections));
    ft::test::WriteFile(dir / "site/STUDIO.DAT", DuplicateHeaders(duplicates));

    ft::CFreshtrackApp app;
    ft::TransferContext transfers(app);
    app.InitAppState();
    const Figures ordinary = Measure(transfers, key, dir / "site/TOOL.DAT", static_cast<std::size_t>(sections), rounds);
    std::string what = "a local file of " + std::to_string(sections) + " sections";
    Print(what.c_str(), ordinary, rounds, 1.5);
    const Figures repeated =
        Measure(transfers, studio, dir / "site/STUDIO.DAT", static_cast<std::size_t>(duplicates), rounds);
    what = "a local file of " + std::to_string(duplicates) + " [Studio] headers";
    Print(what.c_str(), repeated, rounds, 3.0);
    // One name listed many times is one item.
    return repeated.offered == 1 ? 0 : 1;
}
