// A mirror of a signed site over HTTP (nginx) into a folder, made by the real freshtrack-tool,
// and the clients that take their updates from that folder.
#include "app/tool/ToolCommands.h"
#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "platform/ProfileStore.h"
#include "resources/Language.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/TestSupport.h"
#include "transfer/InstallerDownload.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the tool's mirror command against a local nginx that serves a minisign-signed site, then
// checks what clients see when the configuration points them at the mirror folder instead. The
// fixture builds keys, nginx, the tool's installed versions, its registration with the public key,
// and a first signed publication. UseSite and UseMirror rewrite the same Freshtrack.INI, so each
// test calls the right one before a check or a mirror run. Most runs go through RunTool
// in-process. One test spawns the built binary so it can kill it mid-run, which is why environ is
// declared here for posix_spawn.
extern char** environ;

namespace fs = std::filesystem;
using namespace ft;
using ft::test::ReadFile;
using ft::test::ScopedEnv;
using ft::test::TempDir;
using ft::test::WriteFile;

namespace {

struct ToolResult {
    int status;
    std::string out, err;
};

// Captures both streams, then calls profile::ClearCache so a later run in the same process does
// not reuse profile state read before the INI was rewritten.
ToolResult Tool(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = RunTool(args, out, err);
    profile::ClearCache();
    return {status, out.str(), err.str()};
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Files(const std::string& folder)
{
    // Keys are paths relative to the folder, so the map compares directly with names like
    // "docs/manual.bin". Comparing the whole map also catches any leftover or extra file.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = ReadFile(e.path().string());
    return files;
}

class Mirror : public testing::Test {
protected:
    // The causes these tests look for are the English ones.
    struct EnglishTexts {
        // The default member initializer runs before the constructor body, so the caller's
        // language is saved before English is set. The destructor restores it when the fixture is
        // destroyed.
        ft::Language before = ft::CurrentLanguage();
        EnglishTexts() { ft::SetCurrentLanguage(ft::Language::English); }
        ~EnglishTexts() { ft::SetCurrentLanguage(before); }
    } m_english;
    void SetUp() override
    {
        // The maker's key pair, whose public line is registered below and which Publish signs
        // with.
        m_keys = ft::test::MakeMinisignKeys(m_dir, "maker");
        ft::test::NginxPeer::Options options;
        // Slow enough that a run can be killed in the middle of it.
        options.serverLines = "location /slow/ { limit_rate 16k; }";
        m_nginx = std::make_unique<ft::test::NginxPeer>(m_site.Path(), options);
        m_tool = m_dir / "apps/one";
        // Both sections are installed at 1.0, while the site offers Core 2.0 and Docs 1.1, so each
        // is an update.
        WriteFile(m_tool + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\n[Docs]\r\nVersion=1.0\r\n");
        // Registers the tool folder under the common data path with the maker's public key.
        // RPL_ID=ONE matches the ONE.DAT that Publish writes.
        WriteFile(Common("FRC.DAT"),
                  "[" + m_tool + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\nPublicKey=" + m_keys.PublicLine()
                      + "\r\n");
        // Must follow the creation of m_nginx, because UseSite reads its BaseUrl.
        UseSite();
        WriteFile(m_site / "setup.bin", std::string(3000, 's'));
        WriteFile(m_site / "docs/manual.bin", std::string(500, 'm'));
        // Docs names its file with a backslash, yet the first test expects it listed and copied as
        // docs/manual.bin.
        Publish("[Core]\r\nVersion=2.0\r\nName=Core 2\r\nFile=setup.bin\r\n" + Hashes("setup.bin")
                + "[Docs]\r\nVersion=1.1\r\nName=Manual\r\nFile=docs\\manual.bin\r\n" + Hashes("docs/manual.bin"));
    }
    std::string Common(const std::string& name) const { return m_dir / ("common/Veltrax/Freshtrack/" + name); }
    void UseSite() { WriteFile(Common("Freshtrack.INI"), "[Config]\r\nRPL_URL=" + m_nginx->BaseUrl() + "\r\n"); }
    void UseMirror() { WriteFile(Common("Freshtrack.INI"), "[Config]\r\nUseLocal=1\r\nRPL_Path=" + m_dest + "/\r\n"); }
    // Runs the tool's hash command on a site file and ends each output line with CRLF, matching
    // the rest of the INI text it is spliced into.
    std::string Hashes(const std::string& name) const
    {
        std::ostringstream out, err;
        EXPECT_EQ(RunTool({"hash", m_site / name}, out, err), kToolOk) << err.str();
        std::string lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            lines += line + "\r\n";
        return lines;
    }
    void Publish(const std::string& content)
    {
        WriteFile(m_site / "ONE.DAT", content);
        // The serial grows with each publication: the first Publish signs serial 1, the next
        // serial 2.
        ft::test::MinisignSign(m_keys, m_site / "ONE.DAT",
                               "file:ONE.DAT serial:" + std::to_string(++m_serial) + " " + ft::test::ExpiresInDays(30));
        // nginx's validators are the time in seconds and the size, and every signature has the
        // same size: each publication gets a time of its own, as one a second later would.
        const auto when = fs::file_time_type::clock::now() + std::chrono::seconds(10 * m_serial);
        fs::last_write_time(m_site / "ONE.DAT", when);
        fs::last_write_time(m_site / "ONE.DAT.minisig", when);
    }
    // What a client's check prints for the tool, from the configured source.
    std::string ClientCheck()
    {
        const ToolResult r = Tool({"check", m_tool});
        EXPECT_EQ(r.status, kToolOk) << r.err;
        return r.out;
    }

    TempDir m_dir, m_site, m_tmp, m_parent;
    // Declared after m_parent so m_parent is already constructed. The mirror's work folder,
    // .mirror.mirror-work, appears beside the mirror in m_parent, so Files(m_dest) never sees it.
    const std::string m_dest = m_parent / "mirror";
    // Keeps common data, user data, state and temp files inside the test's folders. The empty
    // http_proxy keeps requests going straight to nginx.
    ScopedEnv m_common{"FRESHTRACK_COMMON_APPDATA", m_dir / "common"};
    ScopedEnv m_user{"XDG_DATA_HOME", m_dir / "user"};
    ScopedEnv m_state{"XDG_STATE_HOME", m_dir / "state"};
    ScopedEnv m_tmpdir{"TMPDIR", m_tmp.Path()};
    ScopedEnv m_proxy{"http_proxy", ""};
    ft::test::MinisignKeyPair m_keys;
    std::unique_ptr<ft::test::NginxPeer> m_nginx;
    std::string m_tool;
    int m_serial = 0;
};

TEST_F(Mirror, ClientsOfTheFolderSeeWhatTheSiteOffersAndASecondRunCopiesNothing)
{
    ToolResult r = Tool({"mirror", m_dest});
    EXPECT_EQ(r.status, kToolOk) << r.err;
    // The first run lists every file as copied, the signature right after ONE.DAT.
    EXPECT_EQ(r.out, "ONE.DAT\tcopied\nONE.DAT.minisig\tcopied\nsetup.bin\tcopied\ndocs/manual.bin\tcopied\n");
    EXPECT_EQ(Files(m_dest),
              (std::map<std::string, std::string>{{"ONE.DAT", ReadFile(m_site / "ONE.DAT")},
                                                  {"ONE.DAT.minisig", ReadFile(m_site / "ONE.DAT.minisig")},
                                                  {"setup.bin", ReadFile(m_site / "setup.bin")},
                                                  {"docs/manual.bin", ReadFile(m_site / "docs/manual.bin")}}));
    const std::string fromSite = ClientCheck();
    EXPECT_NE(fromSite.find("item\t" + m_tool + "\tCore\t"), std::string::npos) << fromSite;
    UseMirror();
    // A client reading the mirror must print exactly what it printed when reading the site.
    EXPECT_EQ(ClientCheck(), fromSite);

    // The second mirror run fetches from the site again.
    UseSite();
    // Only the requests logged after this index belong to the second run.
    const std::size_t before = m_nginx->Requests().size();
    r = Tool({"mirror", m_dest});
    EXPECT_EQ(r.status, kToolOk) << r.err;
    EXPECT_EQ(r.out,
              "ONE.DAT\tunchanged\nONE.DAT.minisig\tunchanged\nsetup.bin\tunchanged\ndocs/manual.bin\tunchanged\n");
    // nginx logs a request once its answer has gone out.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto requests = m_nginx->Requests();
    // The second run must neither request an installer nor get a full 200 answer for anything, so
    // unchanged files are only revalidated.
    for (std::size_t i = before; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].uri.find(".bin"), std::string::npos) << requests[i].uri << " fetched again";
        EXPECT_NE(requests[i].status, 200) << requests[i].uri << " fetched whole again";
    }
}

TEST_F(Mirror, ChangedFilesInTheFolderAreRefusedOnTheClient)
{
    ASSERT_EQ(Tool({"mirror", m_dest}).status, kToolOk);
    UseMirror();
    // Same size as the signed installer but different bytes.
    WriteFile(m_dest + "/setup.bin", std::string(3000, 'x'));
    {
        CFreshtrackApp app;
        app.InitAppState();
        TransferContext transfers(app);
        UpdateItemList items;
        CheckOutcome outcome;
        // The check itself must succeed, because ONE.DAT and its signature in the folder are
        // untouched.
        CheckApplication(transfers, m_tool, &items, nullptr, nullptr, &outcome);
        ASSERT_FALSE(outcome.failed) << outcome.failure;
        auto core =
            std::find_if(items.begin(), items.end(), [](const auto& item) { return item->GetSection() == "Core"; });
        ASSERT_NE(core, items.end());
        std::string error;
        // The download is refused because its bytes no longer match the hashes in the signed
        // ONE.DAT.
        EXPECT_FALSE(DownloadAndVerify(transfers, **core, error));
        EXPECT_NE(error.find("as the signed update information gives"), std::string::npos) << error;
    }
    // A signature by anyone but the maker.
    const auto other = ft::test::MakeMinisignKeys(m_dir, "other");
    // Signs the mirror's ONE.DAT with a key the registration does not name.
    ft::test::MinisignSign(other, m_dest + "/ONE.DAT", "file:ONE.DAT serial:9 " + ft::test::ExpiresInDays(30));
    const ToolResult r = Tool({"check", m_tool});
    EXPECT_EQ(r.status, kToolFailed);
    EXPECT_NE(r.err.find("is not signed by a trusted key"), std::string::npos) << r.err;
    // A refused signature yields no items at all.
    EXPECT_NE(r.out.find("total\t0"), std::string::npos) << r.out;
}

// What the mirror cannot verify is refused and the tool's previous set stays, as it does when
// a run is killed while it fetches.
TEST_F(Mirror, RefusedOrInterruptedRunsLeaveThePreviousSetWhole)
{
    ASSERT_EQ(Tool({"mirror", m_dest}).status, kToolOk);
    const auto published = Files(m_dest);

    // A new release whose installer on the site is not the one the maker signed.
    WriteFile(m_site / "setup2.bin", std::string(3000, 'n'));
    // The hashes describe the 'n' bytes; the file is then replaced with 'c' bytes of the same
    // size.
    Publish("[Core]\r\nVersion=2.1\r\nFile=setup2.bin\r\n" + Hashes("setup2.bin"));
    WriteFile(m_site / "setup2.bin", std::string(3000, 'c'));
    ToolResult r = Tool({"mirror", m_dest});
    EXPECT_EQ(r.status, kToolFailed);
    EXPECT_NE(r.out.find("setup2.bin\trefused: "), std::string::npos) << r.out;
    // The refused run leaves the folder byte for byte as the first run made it.
    EXPECT_EQ(Files(m_dest), published);

    // Under slow/, so the 16k limit_rate applies; 1 MiB at 16 KiB per second takes about a minute,
    // leaving time to kill the run.
    WriteFile(m_site / "slow/big.bin", std::string(1 << 20, 'b'));
    Publish("[Core]\r\nVersion=3.0\r\nFile=slow/big.bin\r\n" + Hashes("slow/big.bin"));
    // Falls back to the current directory when FT_BUILD_DIR is unset.
    const std::string tool =
        std::string(std::getenv("FT_BUILD_DIR") ? std::getenv("FT_BUILD_DIR") : ".") + "/app/freshtrack-tool";
    std::vector<std::string> argv = {tool, "mirror", m_dest};
    std::vector<char*> raw;
    // The char pointers point into argv's strings, so argv must stay alive and unchanged until
    // posix_spawn returns.
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ), 0);
    // Killed while the installer arrives, after the new signature was taken.
    for (int i = 0; i < 100 && !fs::exists(m_parent / ".mirror.mirror-work/slow/big.bin.part"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(m_parent / ".mirror.mirror-work/slow/big.bin.part"));
    // SIGKILL cannot be caught, so the tool gets no chance to clean up or finish.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Even with a half-fetched installer and a newer signature in the work folder, the mirror
    // still holds the previous set.
    EXPECT_EQ(Files(m_dest), published);
    UseMirror();
    EXPECT_NE(ClientCheck().find("item\t" + m_tool + "\tCore\t"), std::string::npos);
}

TEST(MirrorUsage, WithoutAFolderIsBadUsage)
{
    std::ostringstream out, err;
    // Both a missing folder and an unknown option count as bad usage.
    EXPECT_EQ(RunTool({"mirror"}, out, err), kToolUsage);
    EXPECT_EQ(RunTool({"mirror", "/tmp/x", "--fast"}, out, err), kToolUsage);
}

} // namespace
