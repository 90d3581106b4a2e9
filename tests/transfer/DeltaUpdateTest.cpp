// Installers rebuilt from the kept installer and a patch: signed update information made with the
// real minisign and served by a real nginx, patches made as a maker makes them, and the server's
// own log telling what was fetched. Every way a patch cannot be used ends in the full download
// with its line in the user's log.
#include "catalogue/UpdateItem.h"
#include "platform/UserLog.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/NginxRequests.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/DeltaPatch.h"
#include "transfer/DownloadDriver.h"
#include "transfer/FileDigest.h"
#include "transfer/InstallerDownload.h"
#include "transfer/KeptInstaller.h"
#include "transfer/PartialDownload.h"
#include "transfer/UpdateCheck.h"

#include <filesystem>
#include <functional>
#include <future>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace ft;
using ft::test::NginxPeer;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

namespace fs = std::filesystem;

// Bytes that look alike nowhere, so that only the old installer gives a patch anything to refer to.
std::string Noise(std::size_t size, std::uint32_t seed)
{
    // The string starts zeroed at its full size and the loop overwrites every byte in place, so
    // the result has exactly size bytes.
    std::string data(size, '\0');
    // The constant is odd, so distinct seeds start from distinct states; adding 1 makes seed 0
    // start from 1, since a zero state would keep every byte at zero.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        // Three shift-and-xor steps (13, 17, 5) advance the 32-bit xorshift state once per byte.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low 8 bits of the state become the byte.
        c = static_cast<char>(x & 0xFF);
    }
    return data;
}

// Size and hashes of one file in the form the update information states them: hex SHA-256 text,
// CRC and byte count.
struct Digest {
    std::string sha256;
    std::uint32_t crc = 0;
    std::uint64_t bytes = 0;
};

// Fills all three fields from one FileDigest pass; a failure is recorded as a non-fatal test
// failure and the Digest is still returned.
Digest DigestOf(const std::string& path)
{
    Sha256 hash{};
    Digest d;
    EXPECT_EQ(FileDigest(path, hash, d.crc, d.bytes), 0) << path;
    d.sha256 = Sha256Text(hash);
    return d;
}

// Runs a program with its output discarded; true when it exits with 0.
bool RunProgram(std::vector<std::string> args)
{
    // The argument strings are taken by value and live until this function returns, so the
    // pointers into them stay valid through the spawn; the list ends with the null pointer argv
    // needs.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error of the child both go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0], so a bare name such as zstd works; the child gets
    // this process's environment.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // waitpid runs only when the spawn succeeded; a child killed by a signal, or exiting with any
    // nonzero code, gives false.
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Relative to both the served site and the work folder: the same text names the file on the server
// and where the download lands.
constexpr const char* kInstaller = "setup-2.bin";
// The patch sits in a subfolder, which SetUp creates before MakePatch writes into it.
constexpr const char* kPatch = "patches/one-1-to-2.zst";

class DeltaUpdate : public ft::test::TransferFixture {
protected:
    // Order matters: the tool's FRM.DAT and the key pair must exist before Register writes the key
    // into FRC.DAT, and StartApp follows both; the two installers and the patch are then made
    // afresh for each test.
    void SetUp() override
    {
        m_tool = m_dir / "apps/one";
        WriteFile(m_tool + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\nMaindir=/opt/one\r\n");
        m_keys = ft::test::MakeMinisignKeys(m_keyDir, "maker");
        Register(true);
        StartApp("6.0");
        // Version 1 and version 2 of an installer: a part changed in the middle, more at the end.
        m_old = Noise(1536 * 1024, 1);
        // First 600 KiB kept, 48 KiB replaced (600 to 648 KiB), the remaining 888 KiB kept, 32 KiB
        // appended: 1568 KiB in all, of which only 80 KiB cannot be taken from old.bin.
        m_new = m_old.substr(0, 600 * 1024) + Noise(48 * 1024, 2) + m_old.substr(648 * 1024) + Noise(32 * 1024, 3);
        WriteFile(m_dir / "old.bin", m_old);
        WriteFile(m_site / kInstaller, m_new);
        fs::create_directories(m_site / "patches");
        // The patch is made from old.bin on disk, so the kept installer must hold exactly these
        // bytes for the rebuild to give m_new.
        MakePatch(m_dir / "old.bin", m_site / kInstaller, m_site / kPatch);
        // Digest of the untouched patch; rows that alter or replace the patch either publish a
        // fresh digest or change the file after this one was taken.
        m_patchDigest = DigestOf(m_site / kPatch);
    }

    // Writes the shared FRC.DAT entry naming the tool folder with RPL_ID=ONE; only with withKey
    // does it carry the public key, without which the item is not from a signed file.
    void Register(bool withKey)
    {
        WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + m_tool + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n"
                      + (withKey ? "PublicKey=" + m_keys.PublicLine() + "\r\n" : std::string()));
    }
    // Static so the row lambdas can call it; an ASSERT failure here returns only from this helper,
    // and the caller carries on.
    static void MakePatch(const std::string& from, const std::string& to, const std::string& patch)
    {
        DeltaPatchResult result;
        std::string error;
        ASSERT_TRUE(MakeDeltaPatch(from, to, patch, kDefaultPatchLevel, result, error)) << error;
    }
    // ONE.DAT with the installer and its patch from `from`; signed unless told not to be.
    void Publish(const std::string& from, const Digest& patch, bool sign = true)
    {
        // Hashes whatever installer is on the site now, so a test that replaces the installer must
        // do so before calling Publish.
        const Digest full = DigestOf(m_site / kInstaller);
        // Delta1From is the SHA-256 the kept installer must have; Delta1Bytes and Delta1SHA256
        // come from the given digest, so a caller can announce values other than the patch's real
        // ones.
        WriteFile(m_site / "ONE.DAT",
                  "[Core]\r\nVersion=2.0\r\nName=Core 2\r\nFile=" + std::string(kInstaller)
                      + "\r\nCRC=" + std::to_string(full.crc) + "\r\nSHA256=" + full.sha256 + "\r\nBytes="
                      + std::to_string(full.bytes) + "\r\nDelta1From=" + from + "\r\nDelta1File=" + kPatch
                      + "\r\nDelta1Bytes=" + std::to_string(patch.bytes) + "\r\nDelta1SHA256=" + patch.sha256 + "\r\n");
        // The earlier signature is removed first, so an unsigned publish leaves no stale signature
        // beside the new file.
        fs::remove(m_site / "ONE.DAT.minisig");
        // Each signing passes the next serial and an expiry 30 days ahead to MinisignSign.
        if (sign)
            ft::test::MinisignSign(m_keys, m_site / "ONE.DAT",
                                   "file:ONE.DAT serial:" + std::to_string(++m_serial) + " "
                                       + ft::test::ExpiresInDays(30));
    }
    // Replacing m_nginx destroys any earlier peer; serverLines go into the new server's
    // configuration, such as a rate limit, and RPL_URL is pointed at its base URL.
    void Serve(const std::string& serverLines = {})
    {
        NginxPeer::Options options;
        options.serverLines = serverLines;
        m_nginx = std::make_unique<NginxPeer>(m_site.Path(), options);
        SetConfig("RPL_URL", m_nginx->BaseUrl());
    }
    void KeepOld()
    {
        std::string error;
        // The old installer is kept under its own hash, the Delta1From value each test that wants
        // a patch publishes.
        ASSERT_TRUE(
            KeepInstaller(m_app->GetWorkDir(), "ONE", m_dir / "old.bin", DigestOf(m_dir / "old.bin").sha256, error))
            << error;
    }
    // Where the kept copy of ONE lives, which the ChangedOnDisk row edits directly.
    std::string KeptPath() const { return m_app->GetWorkDir() + kKeptInstallersFolder + "ONE"; }

    // The one item of a check, as page 5 gets it.
    std::unique_ptr<CUpdateItem> CheckItem()
    {
        UpdateItemList items;
        CheckOutcome outcome;
        std::string message;
        // Exactly one update is expected; the outcome's failure text is shown when the count
        // differs.
        EXPECT_EQ(CheckApplication(*m_transfers, m_tool, &items, &message, nullptr, &outcome), 1u) << outcome.failure;
        // Anything but exactly one item yields null, which the callers' ASSERT_TRUE(item) stops
        // on.
        if (items.size() != 1)
            return nullptr;
        return std::move(items[0]);
    }
    // Downloads the item's installer as page 5 does; true when it is in place.
    bool Download(CUpdateItem& item, InstallerDownloadOptions& options, std::string& error, bool* cancelled = nullptr)
    {
        // Overrides the caller's pause between retries so failing rows do not wait long.
        options.retryPauseMs = 10;
        return DownloadAndVerify(*m_transfers, item, error, cancelled, nullptr, &options);
    }
    // The files fetched after the check (the update information and its signature).
    std::vector<std::string> Fetched(const std::string& last)
    {
        std::vector<std::string> uris;
        // Requests up to and including the one for last, minus the update information and its
        // signature fetched by the check, leaving only what the download asked for.
        for (const auto& r : ft::test::RequestsUntil(*m_nginx, last))
            if (r.uri != "/ONE.DAT" && r.uri != "/ONE.DAT.minisig")
                uris.push_back(r.uri);
        return uris;
    }
    std::string Log() const
    {
        std::error_code ec;
        // An empty text when nothing was logged, so find calls on it simply return npos.
        return fs::exists(UserLogPath(), ec) ? ReadFile(UserLogPath()) : std::string();
    }
    std::string Installed() const { return ReadFile(Work(kInstaller)); }

    ft::test::TempDir m_keyDir;
    ft::test::TempDir m_state;
    // m_state is declared before this member, so its folder exists when XDG_STATE_HOME is set to
    // it; the variable holds for the fixture's lifetime.
    ft::test::ScopedEnv m_stateHome{"XDG_STATE_HOME", m_state.Path()};
    ft::test::MinisignKeyPair m_keys;
    std::string m_tool;
    std::string m_old, m_new;
    Digest m_patchDigest;
    // Raised on each signed publish so every signature carries a new serial.
    int m_serial = 0;
    std::unique_ptr<NginxPeer> m_nginx;
};

TEST_F(DeltaUpdate, APatchFromTheKeptInstallerIsAllThatIsFetched)
{
    // Delta1From is the old installer's hash, matching the copy KeepOld keeps next.
    Publish(DigestOf(m_dir / "old.bin").sha256, m_patchDigest);
    Serve();
    KeepOld();
    auto item = CheckItem();
    ASSERT_TRUE(item);
    InstallerDownloadOptions options;
    std::uint64_t announced = 0;
    // beforePatch reports the size about to be fetched; it must equal the signed Delta1Bytes.
    options.beforePatch = [&](std::uint64_t bytes) { announced = bytes; };
    std::string error;
    ASSERT_TRUE(Download(*item, options, error)) << error;
    EXPECT_TRUE(Installed() == m_new) << "the rebuilt installer differs from the published one";
    EXPECT_EQ(options.patchBytes, m_patchDigest.bytes);
    EXPECT_EQ(announced, m_patchDigest.bytes);
    // With 80 KiB of new bytes in a 1568 KiB installer, the patch must stay under about 157 KiB.
    EXPECT_LT(m_patchDigest.bytes * 10, m_new.size()) << "the patch is no smaller than a tenth of the installer";
    EXPECT_EQ(item->GetVerifiedSha256(), DigestOf(m_site / kInstaller).sha256)
        << "the helper must be told the signed hash";
    // Only the patch came, and the patch leaves nothing behind.
    WriteFile(m_site / "end", "");
    std::string ignored;
    DownloadFile(*m_transfers, "end", FetchPurpose::UpdateInfo, ignored);
    EXPECT_EQ(Fetched("/end"), (std::vector<std::string>{std::string("/") + kPatch, "/end"}));
    // Neither the patch, its partial file nor the .rebuilt temporary may remain after a successful
    // rebuild.
    EXPECT_FALSE(fs::exists(Work(kPatch)));
    EXPECT_FALSE(fs::exists(PartialPathOf(Work(kPatch))));
    EXPECT_FALSE(fs::exists(Work(kInstaller) + ".rebuilt"));
    EXPECT_EQ(Log().find("no patch used"), std::string::npos) << Log();

    // Once installed it is the one kept, and the next release's patch starts from it.
    ASSERT_TRUE(KeepInstaller(m_app->GetWorkDir(), "ONE", Work(kInstaller), item->GetVerifiedSha256(), error)) << error;
    KeptInstaller kept;
    ASSERT_TRUE(FindKeptInstaller(m_app->GetWorkDir(), "ONE", kept));
    EXPECT_EQ(kept.sha256, DigestOf(m_site / kInstaller).sha256);
    EXPECT_TRUE(ReadFile(kept.path) == m_new);
    EXPECT_EQ(ListKeptInstallers(m_app->GetWorkDir()).size(), 1u) << "one kept installer per tool";
}

// Each way a patch cannot be used: the full installer is downloaded, verified and placed, and
// the user's log says why the patch was not used.
class DeltaFallbacks;
// One row of the fallback table: name becomes the test's name, prepare sets up the site and the
// kept installer before the server starts, logged is a fragment the no-patch line must contain,
// and patchFetched says whether the patch was requested before the installer.
struct Fallback {
    const char* name;
    std::function<void(DeltaFallbacks&)> prepare;
    const char* logged;
    bool patchFetched;
};

// The using declarations make the fixture's protected members public, so the row lambdas, defined
// outside the class, can reach them.
class DeltaFallbacks : public DeltaUpdate, public testing::WithParamInterface<Fallback> {
public:
    using DeltaUpdate::KeepOld;
    using DeltaUpdate::KeptPath;
    using DeltaUpdate::m_app;
    using DeltaUpdate::m_dir;
    using DeltaUpdate::m_old;
    using DeltaUpdate::m_patchDigest;
    using DeltaUpdate::m_site;
    using DeltaUpdate::MakePatch;
    using DeltaUpdate::Publish;
    std::string OldSha() { return DigestOf(m_dir / "old.bin").sha256; }
};

TEST_P(DeltaFallbacks, FallBackToTheFullDownloadAndSayWhy)
{
    // prepare runs before Serve, so every file it publishes or removes is in place before the
    // first request.
    GetParam().prepare(*this);
    Serve();
    auto item = CheckItem();
    ASSERT_TRUE(item);
    InstallerDownloadOptions options;
    bool toldFailed = false;
    // Every row expects this callback, including the rows where no patch was fetched.
    options.afterPatchFailed = [&] { toldFailed = true; };
    std::string error;
    ASSERT_TRUE(Download(*item, options, error)) << error;
    EXPECT_TRUE(Installed() == m_new) << "the installer placed is not the published one";
    EXPECT_EQ(options.patchBytes, 0u);
    EXPECT_TRUE(toldFailed);
    const std::string log = Log();
    const std::size_t said = log.find("no patch used: ");
    ASSERT_NE(said, std::string::npos) << log;
    // Cuts the log to the one line starting at the marker; when no newline follows, npos minus
    // said is huge and substr takes the rest of the log.
    const std::string line = log.substr(said, log.find('\n', said) - said);
    EXPECT_NE(line.find(GetParam().logged), std::string::npos) << line;
    EXPECT_NE(line.find("; the full installer is downloaded"), std::string::npos) << line;
    const auto fetched = Fetched(std::string("/") + kInstaller);
    const std::vector<std::string> expected = GetParam().patchFetched
        ? std::vector<std::string>{std::string("/") + kPatch, std::string("/") + kInstaller}
        : std::vector<std::string>{std::string("/") + kInstaller};
    EXPECT_EQ(fetched, expected);
    EXPECT_FALSE(fs::exists(PartialPathOf(Work(kPatch)))) << "a patch that failed is not kept for a resume";
    EXPECT_FALSE(fs::exists(Work(kInstaller) + ".rebuilt"));
}

// Eight rows, each named by its name field; the first publishes a patch but keeps no installer at
// all.
INSTANTIATE_TEST_SUITE_P(
    Delta, DeltaFallbacks,
    testing::Values(Fallback{"KeptInstallerMissing", [](DeltaFallbacks& f) { f.Publish(f.OldSha(), f.m_patchDigest); },
                             "no installer of ONE is kept to rebuild from", false},
                    Fallback{"KeptInstallerChangedOnDisk",
                             [](DeltaFallbacks& f) {
                                 // One bit of byte 1000 is flipped after keeping, so the kept file
                                 // no longer has the hash it was kept under.
                                 f.Publish(f.OldSha(), f.m_patchDigest);
                                 f.KeepOld();
                                 std::string bytes = ReadFile(f.KeptPath());
                                 bytes[1000] ^= 1;
                                 WriteFile(f.KeptPath(), bytes);
                             },
                             "changed on disk", false},
                    Fallback{"KeptInstallerIsNoPatchStart",
                             [](DeltaFallbacks& f) {
                                 // 64 'a' characters, the length of a hex SHA-256, matching no
                                 // installer here, so the kept one is not a listed start.
                                 f.Publish(std::string(64, 'a'), f.m_patchDigest);
                                 f.KeepOld();
                             },
                             "is not one the listed patches start from", false},
                    Fallback{"PatchCorrupt",
                             [](DeltaFallbacks& f) {
                                 f.Publish(f.OldSha(), f.m_patchDigest);
                                 f.KeepOld();
                                 std::string bytes = ReadFile(f.m_site / kPatch);
                                 // Changed after m_patchDigest was taken: the size still matches
                                 // the signed one, the hash does not.
                                 bytes[bytes.size() / 2] ^= 0x40;
                                 WriteFile(f.m_site / kPatch, bytes);
                             },
                             "the patch has", true},
                    Fallback{"PatchTooLarge",
                             [](DeltaFallbacks& f) {
                                 // Announcing one byte fewer than the real patch makes the
                                 // download run past the signed size, which ends as a failed
                                 // download.
                                 Digest smaller = f.m_patchDigest;
                                 smaller.bytes -= 1;
                                 f.Publish(f.OldSha(), smaller);
                                 f.KeepOld();
                             },
                             "the patch could not be downloaded", true},
                    Fallback{"PatchMissing",
                             [](DeltaFallbacks& f) {
                                 f.Publish(f.OldSha(), f.m_patchDigest);
                                 f.KeepOld();
                                 // The patch is still listed and requested, but the server no
                                 // longer has it.
                                 fs::remove(f.m_site / kPatch);
                             },
                             "the patch could not be downloaded", true},
                    // A sound, signed patch that makes other bytes than the signed installer's.
                    Fallback{"RebuildMismatch",
                             [](DeltaFallbacks& f) {
                                 // The patch turns old.bin into other.bin and is signed with its
                                 // true digest, so it downloads and applies; only the comparison
                                 // with the signed installer hash rejects it, and the site's
                                 // installer stays m_new.
                                 WriteFile(f.m_dir / "other.bin", f.m_old + "other");
                                 f.MakePatch(f.m_dir / "old.bin", f.m_dir / "other.bin", f.m_site / kPatch);
                                 f.Publish(f.OldSha(), DigestOf(f.m_site / kPatch));
                                 f.KeepOld();
                             },
                             "the rebuilt installer does not match", true},
                    // A patch that zstd cannot apply to the kept installer (made from another one).
                    Fallback{"RebuildFails",
                             [](DeltaFallbacks& f) {
                                 // old.bin is overwritten with unrelated bytes, while the patch on
                                 // the site was made from the original old.bin.
                                 WriteFile(f.m_dir / "old.bin", Noise(1536 * 1024, 9));
                                 std::string error;
                                 const Digest other = DigestOf(f.m_dir / "old.bin");
                                 // Kept under the hash the item names, so only the rebuild can tell.
                                 ASSERT_TRUE(KeepInstaller(f.m_app->GetWorkDir(), "ONE", f.m_dir / "old.bin",
                                                           other.sha256, error));
                                 f.Publish(other.sha256, f.m_patchDigest);
                             },
                             "the rebuild failed", true}),
    [](const testing::TestParamInfo<Fallback>& row) { return std::string(row.param.name); });

TEST_F(DeltaUpdate, AnUnsignedFilesDeltaKeysAreIgnored)
{
    // FRC.DAT is rewritten without the public key and ONE.DAT is published unsigned, so the Delta
    // keys come from an unsigned file.
    Register(false);
    Publish(DigestOf(m_dir / "old.bin").sha256, m_patchDigest, false);
    Serve();
    KeepOld();
    auto item = CheckItem();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->IsFromSignedFile());
    InstallerDownloadOptions options;
    std::string error;
    ASSERT_TRUE(Download(*item, options, error)) << error;
    EXPECT_TRUE(Installed() == m_new);
    EXPECT_EQ(options.patchBytes, 0u);
    EXPECT_EQ(Fetched(std::string("/") + kInstaller), (std::vector<std::string>{std::string("/") + kInstaller}));
    // Not even the no-patch line appears: Delta entries of an unsigned item are not considered at
    // all.
    EXPECT_EQ(Log().find("patch"), std::string::npos) << "an unsigned item has no patch to speak of: " << Log();
}

TEST_F(DeltaUpdate, APatchDownloadResumesLikeAnInstallers)
{
    // A patch big enough to cut: the new release carries a large new part.
    WriteFile(m_site / kInstaller, m_new + Noise(1024 * 1024, 4));
    // m_new is reread so the final comparison uses the enlarged installer.
    m_new = ReadFile(m_site / kInstaller);
    MakePatch(m_dir / "old.bin", m_site / kInstaller, m_site / kPatch);
    m_patchDigest = DigestOf(m_site / kPatch);
    Publish(DigestOf(m_dir / "old.bin").sha256, m_patchDigest);
    // At 256 KiB/s the patch takes several seconds, leaving time to cancel it midway.
    Serve("limit_rate 256k;");
    KeepOld();
    auto item = CheckItem();
    ASSERT_TRUE(item);
    const std::string partial = PartialPathOf(Work(kPatch));
    std::string error;
    bool cancelled = false;
    InstallerDownloadOptions first;
    // The first download runs on another thread so this one can watch the partial file and cancel.
    auto run = std::async(std::launch::async, [&] { return Download(*item, first, error, &cancelled); });
    std::error_code ec;
    // Busy-waits until 200 KiB of the patch has arrived or the download already ended; the
    // error_code overloads keep a file not yet created from throwing.
    while ((!fs::exists(partial, ec) || fs::file_size(partial, ec) < 200 * 1024)
           && run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    m_transfers->RequestCancel();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Had the download finished, there would be nothing to resume, so the test stops there.
    ASSERT_FALSE(run.get()) << "the patch came whole before the cut";
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(error, "The download of " + m_nginx->BaseUrl() + kPatch + " was cancelled.");
    // The cancelled patch leaves its partial file, strictly between empty and the full patch size.
    const std::uint64_t kept = fs::file_size(partial);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, m_patchDigest.bytes);

    InstallerDownloadOptions second;
    ASSERT_TRUE(Download(*item, second, error)) << error;
    EXPECT_TRUE(Installed() == m_new);
    EXPECT_EQ(second.patchBytes, m_patchDigest.bytes);
    EXPECT_EQ(second.resumedAt, 0u) << "the installer itself was not fetched";
    // Four requests in all: the update information, its signature, the cut patch and the resumed
    // patch.
    const auto requests = ft::test::WaitForRequests(*m_nginx, 4);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].uri, std::string("/") + kPatch);
    // The resume asks from the first missing byte, bytes=kept-, and the 206 body carries only the
    // remaining bytes.
    EXPECT_EQ(requests[3].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(requests[3].status, 206);
    EXPECT_EQ(requests[3].bodyBytes, m_patchDigest.bytes - kept);
    for (const auto& r : requests)
        EXPECT_NE(r.uri, std::string("/") + kInstaller);
}

// The patch format is zstd's own, both ways, and a rebuild stays within the window and the
// size the signed item allows.
TEST(DeltaPatch, ZstdReadsOursAndWeReadItsWithinTheBounds)
{
    ft::test::TempDir dir;
    const std::string oldBytes = Noise(512 * 1024, 5);
    // A 4096-byte insertion at 200 KiB into 512 KiB of noise.
    const std::string newBytes = oldBytes.substr(0, 200 * 1024) + Noise(4096, 6) + oldBytes.substr(200 * 1024);
    WriteFile(dir / "old", oldBytes);
    WriteFile(dir / "new", newBytes);
    DeltaPatchResult result;
    std::string error;
    ASSERT_TRUE(MakeDeltaPatch(dir / "old", dir / "new", dir / "ours.zst", kDefaultPatchLevel, result, error)) << error;
    // The zstd tool must decode our patch with the same old file as its reference.
    ASSERT_TRUE(
        RunProgram({"zstd", "-d", "-q", "-f", "--patch-from=" + dir / "old", dir / "ours.zst", "-o", dir / "cli-out"}))
        << "zstd (scripts/install-deps.sh) cannot read our patch";
    EXPECT_TRUE(ReadFile(dir / "cli-out") == newBytes);
    // A patch made by the tool at level 19 must in turn apply through ApplyDeltaPatch within the
    // exact new size.
    ASSERT_TRUE(
        RunProgram({"zstd", "-q", "-f", "-19", "--patch-from=" + dir / "old", dir / "new", "-o", dir / "cli.zst"}));
    ASSERT_TRUE(ApplyDeltaPatch(dir / "old", dir / "cli.zst", dir / "out", newBytes.size(), error)) << error;
    EXPECT_TRUE(ReadFile(dir / "out") == newBytes);

    // A frame that announces a 128 MiB window (no content size, one raw byte): far more memory
    // than installers of these sizes need, so it is refused before any is taken.
    const std::string bigWindow = std::string("\x28\xB5\x2F\xFD\x00\x88\x09\x00\x00", 9) + "x";
    WriteFile(dir / "window.zst", bigWindow);
    // zstd's own error text for the window is passed through in error.
    EXPECT_FALSE(ApplyDeltaPatch(dir / "old", dir / "window.zst", dir / "out", newBytes.size(), error));
    EXPECT_NE(error.find("Frame requires too much memory"), std::string::npos) << error;
    // A patch that makes more than the signed size stops there.
    EXPECT_FALSE(ApplyDeltaPatch(dir / "old", dir / "cli.zst", dir / "out", newBytes.size() - 1, error));
    EXPECT_NE(error.find("makes more than the"), std::string::npos) << error;
    // Cut short, and with a second frame after it.
    std::string patch = ReadFile(dir / "ours.zst");
    // Dropping the last 10 bytes leaves an incomplete frame, which must fail.
    WriteFile(dir / "short.zst", patch.substr(0, patch.size() - 10));
    EXPECT_FALSE(ApplyDeltaPatch(dir / "old", dir / "short.zst", dir / "out", newBytes.size(), error));
    WriteFile(dir / "twice.zst", patch + patch);
    // The limit is doubled so the size bound cannot be what rejects the doubled patch; the error
    // must name the trailing bytes instead.
    EXPECT_FALSE(ApplyDeltaPatch(dir / "old", dir / "twice.zst", dir / "out", 2 * newBytes.size(), error));
    EXPECT_NE(error.find("bytes after its end"), std::string::npos) << error;
}

} // namespace
