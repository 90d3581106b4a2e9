// A check of one application whose update information lists many items that all apply, with
// staged rollouts on every item and without: what deciding who gets what costs a check.
#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// `items` items for installed products, each with what a maker's signed file gives (names,
// texts, readme addresses, the installer's size and hashes), and the extra keys.
std::string InfoFile(int items, const std::string& extra)
{
    std::string info;
    for (int i = 0; i < items; ++i)
        info += "[P" + std::to_string(i) + "]\r\nVersion=2.0\r\nName=Update " + std::to_string(i) + "\r\nCRC="
            + std::to_string(1000000 + i) + "\r\nFile=updates/u" + std::to_string(i) + ".bin\r\nSize=1,234 KB\r\n"
            + "Bytes=1263616\r\nSHA256=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\r\n"
            + "Params=/quiet\r\nDesc=An update of the tool\r\nDescJapanese=\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\r\n"
            + "Readme=readme/" + std::to_string(i) + ".html\r\nReadmeUrlEnglish=http://example/e\r\n"
            + "ReadmeUrlJapanese=http://example/j\r\n" + extra + "\r\n";
    return info;
}

} // namespace

int main(int argc, char** argv)
{
    const int items = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    ft::test::TempDir dir;
    ft::test::ScopedEnv common("FRESHTRACK_COMMON_APPDATA", dir / "common");
    ft::test::ScopedEnv user("XDG_DATA_HOME", dir / "user");
    ft::test::ScopedEnv machine("FRESHTRACK_MACHINE_ID", "0123456789abcdef0123456789abcdef");
    const std::string plain = dir / "apps/plain", staged = dir / "apps/staged", wide = dir / "apps/wide";
    ft::test::WriteFile(dir / "common/Veltrax/Freshtrack/FRC.DAT",
                        "[" + plain + "]\r\nVersion=1\r\nName=Plain\r\nRPL_ID=PLAIN\r\n[" + staged
                            + "]\r\nVersion=1\r\nName=Staged\r\nRPL_ID=STAGED\r\n[" + wide
                            + "]\r\nVersion=1\r\nName=Wide\r\nRPL_ID=WIDE\r\n");
    ft::test::WriteFile(dir / "common/Veltrax/Freshtrack/Freshtrack.INI",
                        "[Config]\r\nUseLocal=1\r\nRPL_Path=" + dir / "site/" + "\r\n");
    std::string products;
    for (int i = 0; i < items; ++i)
        products += "[P" + std::to_string(i) + "]\r\nVersion=1.0\r\nMaindir=/opt/tool/p" + std::to_string(i) + "\r\n";
    ft::test::WriteFile(plain + "/FRM.DAT", products);
    ft::test::WriteFile(staged + "/FRM.DAT", products);
    ft::test::WriteFile(wide + "/FRM.DAT", products);
    // The same items; the staged ones in the middle of a three-step rollout, at 25 % (fewer
    // items offered, so less to list) and at 99.99 % (nearly all offered, every place computed).
    ft::test::WriteFile(dir / "site/PLAIN.DAT", InfoFile(items, ""));
    ft::test::WriteFile(dir / "site/STAGED.DAT",
                        InfoFile(items,
                                 "Rollout=5@2020-01-10T00:00:00Z,25@2020-01-11T00:00:00Z,"
                                 "100@2099-01-13T00:00:00Z\r\n"));
    ft::test::WriteFile(dir / "site/WIDE.DAT",
                        InfoFile(items,
                                 "Rollout=5@2020-01-10T00:00:00Z,99.99@2020-01-11T00:00:00Z,"
                                 "100@2099-01-13T00:00:00Z\r\n"));

    ft::CFreshtrackApp app;
    app.InitAppState();
    ft::TransferContext transfers(app);
    std::vector<double> withoutRollouts, withRollouts, withWideRollouts;
    std::uint32_t offeredPlain = 0, offeredStaged = 0, offeredWide = 0;
    const auto time = [&transfers](const std::string& key, std::uint32_t& offered) {
        ft::profile::ClearCache();
        const auto t0 = std::chrono::steady_clock::now();
        ft::UpdateItemList list;
        std::string message;
        offered = ft::CheckApplication(transfers, key, &list, &message);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    // Taken in turns, so that both see the same machine.
    for (int r = 0; r < rounds; ++r) {
        withoutRollouts.push_back(time(plain, offeredPlain));
        withRollouts.push_back(time(staged, offeredStaged));
        withWideRollouts.push_back(time(wide, offeredWide));
    }
    std::sort(withoutRollouts.begin(), withoutRollouts.end());
    std::sort(withRollouts.begin(), withRollouts.end());
    std::sort(withWideRollouts.begin(), withWideRollouts.end());
    // The median, and the fastest round, which a busy machine disturbs least.
    const auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    const double a = median(withoutRollouts), b = median(withRollouts), c = median(withWideRollouts);
    const double a0 = withoutRollouts.front(), b0 = withRollouts.front(), c0 = withWideRollouts.front();
    std::printf("CheckApplication over %d items that all apply, median (fastest) of %d\n", items, rounds);
    std::printf("  without rollouts:          %8.2f ms (%6.2f ms), %u offered\n", a * 1000, a0 * 1000, offeredPlain);
    std::printf(
        "  with rollouts at 25 %%:     %8.2f ms (%6.2f ms), %u offered, ratio %.3f (%.3f), target: at most 1.1\n",
        b * 1000, b0 * 1000, offeredStaged, b / a, b0 / a0);
    std::printf(
        "  with rollouts at 99.99 %%:  %8.2f ms (%6.2f ms), %u offered, ratio %.3f (%.3f), target: at most 1.1\n",
        c * 1000, c0 * 1000, offeredWide, c / a, c0 / a0);
    return offeredPlain == static_cast<std::uint32_t>(items) ? 0 : 1;
}
