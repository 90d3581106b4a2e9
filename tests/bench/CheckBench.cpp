// Checks one application against a local 10,000-section update-information file and compares
// the time with one plain parse of that file, in the same run.
#include "transfer/UpdateCheck.h"
#include "config/FreshtrackApp.h"
#include "platform/IniDocument.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int sections = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    ft::test::TempDir dir;
    ft::test::ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
    ft::test::ScopedEnv user("XDG_DATA_HOME", dir / "user");
    const std::string key = dir / "apps/tool";
    ft::test::WriteFile(dir / "common/Veltrax/Freshtrack/FRC.DAT",
                        "[" + key + "]\r\nVersion=1\r\nName=Tool\r\nRPL_ID=TOOL\r\n");
    ft::test::WriteFile(dir / "common/Veltrax/Freshtrack/Freshtrack.INI",
                        "[Config]\r\nUseLocal=1\r\nRPL_Path=" + dir / "site/" + "\r\n");
    std::string products, info;
    for (int p = 0; p < 20; ++p)
        products += "[Product" + std::to_string(p) + "]\r\nVersion=1." + std::to_string(p) + "\r\nMaindir=/opt/tool/p"
            + std::to_string(p) + "\r\nSupplements=SP1,SP2\r\n";
    ft::test::WriteFile(key + "/FRM.DAT", products);
    // 25 plain items (5 for products that are not installed), the rest supplements, half of
    // them for the installed version; every item names another as its alternative.
    for (int i = 0; i < sections; ++i) {
        const int p = i % 25;
        const std::string product = "Product" + std::to_string(p);
        const bool plain = i < 25;
        const std::string version = plain ? "2.0" : (i % 2 ? "1." + std::to_string(p) : "0.9");
        info += "[" + (plain ? product : product + "|Fix" + std::to_string(i)) + "]\r\n";
        info += "Version=" + version + "\r\nName=Update " + std::to_string(i) + "\r\nDefault="
            + std::to_string(i % 3) + "\r\nCRC=" + std::to_string(1000000 + i) + "\r\nDesc=An update of the tool\r\n"
            + "DescJapanese=\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\r\nFile=updates/u" + std::to_string(i)
            + ".bin\r\nParams=/quiet\r\nSize=1,234 KB\r\nReadme=readme/" + std::to_string(i)
            + ".html\r\nReadmeUrlEnglish=http://example/e\r\nReadmeUrlJapanese=http://example/j\r\n"
            + "RequiredApp=Product1,1.0\r\nSuppressOS=Win9X_NT\r\nAlternativeUpdater=Product"
            + std::to_string((i + 7) % 25) + "|Fix" + std::to_string((i * 7) % sections) + "\r\n\r\n";
    }
    ft::test::WriteFile(dir / "site/TOOL.DAT", info);

    ft::CFreshtrackApp app;
    app.InitAppState();
    std::vector<double> parse, check;
    std::uint32_t count = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        {
            ft::IniDocument doc(ft::test::ReadFile(dir / "site/TOOL.DAT"));
            if (doc.SectionNames().size() != static_cast<std::size_t>(sections))
                return 1;
        }
        auto t1 = std::chrono::steady_clock::now();
        ft::profile::ClearCache();
        auto t2 = std::chrono::steady_clock::now();
        ft::UpdateItemList items;
        std::string message;
        count = ft::CheckApplication(app, key, &items, &message);
        auto t3 = std::chrono::steady_clock::now();
        parse.push_back(Seconds(t1 - t0));
        check.push_back(Seconds(t3 - t2));
    }
    std::sort(parse.begin(), parse.end());
    std::sort(check.begin(), check.end());
    double p = parse[parse.size() / 2], c = check[check.size() / 2];
    std::printf("CheckApplication over a local file of %d sections (%u offered), median of %d\n", sections, count,
                rounds);
    std::printf("one plain parse:      %8.2f ms\n", p * 1000);
    std::printf("CheckApplication:     %8.2f ms\n", c * 1000);
    std::printf("ratio:                %8.2f  (target: at most 3)\n", c / p);
    return 0;
}
