// What a hostile or broken server cannot make a transfer do: bring an update-information file
// larger than allowed, take longer than allowed for it, or feed an installer too slowly.
#include "catalogue/UpdateItem.h"
#include "resources/StringTable.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/Crc32.h"
#include "transfer/DownloadDriver.h"
#include "transfer/ErrorText.h"
#include "transfer/InstallerDownload.h"
#include "transfer/InternetSession.h"
#include "transfer/PartialDownload.h"
#include "transfer/TransferRegistry.h"
#include "transfer/UpdateInfoSource.h"

#include <sys/stat.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

// Forty nines are more than any 64-bit value can hold, since those have at most twenty digits. A
// length or an FTP size written this way therefore cannot be kept as a number, and the refusals
// below expect it quoted back as text.
const std::string kFortyDigits(40, '9');

// Each test works on the same published files and a freshly started application. A test sets
// RPL_URL and the limits in the common profile before it fetches.
class Limits : public ft::test::TransferFixture {
protected:
    void SetUp() override
    {
        // 1000 and 1001 bytes sit exactly at and one byte past the 1000-byte limits the tests set.
        WriteFile(m_site / "exact.DAT", std::string(1000, 'x'));
        WriteFile(m_site / "over.DAT", std::string(1001, 'x'));
        // These have the same contents as exact.DAT and over.DAT. The FTP cases expect the refusal
        // for the larger one to come from what it receives rather than from an announced size.
        WriteFile(m_site / "no-size-exact.DAT", std::string(1000, 'x'));
        WriteFile(m_site / "no-size-over.DAT", std::string(1001, 'x'));
        // These two have the same contents. Only the FTP size refusals expected in
        // FtpSizeThatCannotBeReadIsAnErrorForEveryDownload tell them apart, so the FTP peer must
        // choose its SIZE reply by name.
        WriteFile(m_site / "huge-size.DAT", "[Core]\r\nVersion=1\r\n");
        WriteFile(m_site / "bad-size.DAT", "[Core]\r\nVersion=1\r\n");
        // Called after the files are written, so the app state is built with the profile folders
        // the fixture's variables point to.
        StartApp();
    }
    // The path is relative to the RPL_URL just configured. The tests read the result back at
    // Work(relative).
    bool Get(const std::string& relative, FetchPurpose purpose, std::string& error)
    {
        return DownloadFile(*m_transfers, relative, purpose, error);
    }
    // A failed fetch leaves the copy of an earlier run as it was and no temporary file.
    void ExpectRefused(const std::string& base, const std::string& name, FetchPurpose purpose,
                       const std::string& expectedText)
    {
        // An earlier copy is written first so that a refusal can be seen to leave it untouched
        // instead of truncating or replacing it.
        WriteFile(Work(name), "earlier copy");
        std::string error;
        EXPECT_FALSE(Get(name, purpose, error)) << name;
        EXPECT_NE(error.find(expectedText), std::string::npos) << name << ": " << error;
        EXPECT_NE(error.find(base + name), std::string::npos) << "names the URL: " << error;
        EXPECT_EQ(ReadFile(Work(name)), "earlier copy") << name;
        EXPECT_TRUE(TempFiles().empty()) << name;
    }
};

// The 1000 in this text is the MaxInfoFileSize that each test using it writes to the profile.
const char* const kOverLimit = "is larger than the limit of 1000 bytes (Config MaxInfoFileSize).";

// The path may carry a query that asks the HTTP peer for a generated body. When ok is true, the
// fetch must succeed and exactly 1000 bytes must land in the work folder.
struct SizeCase {
    const char* name;
    std::string path;
    bool ok;
};

TEST_F(Limits, UpdateInformationOverTheSizeLimitIsRefusedOverHttp)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    SetConfig("MaxInfoFileSize", "1000");
    // Each size is met three ways: by an announced length, by a body with no announced length, and
    // by one that never ends. This is because a limit checked on only one of them would let the
    // others through.
    const SizeCase cases[] = {
        {"at_the_limit", "exact.DAT", true},
        {"announced_over", "over.DAT", false},
        {"unannounced_at_the_limit", "unsized?bytes=1000", true},
        {"unannounced_over", "unsized?bytes=1001", false},
        {"endless", "endless", false},
        // Both announce and then send nothing: only the announcement can end them before the
        // stall time-out, with a text about the size.
        {"announced_far_over", "announce?length=10000000000", false},
        {"announced_beyond_64_bits", "announce?length=" + kFortyDigits, false},
    };
    // Cases marked ok are expected to fetch exactly 1000 bytes. All the others go through
    // ExpectRefused, with its earlier copy and its check for temporary files.
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ok) {
            std::string error;
            EXPECT_TRUE(Get(c.path, FetchPurpose::UpdateInfo, error)) << error;
            EXPECT_EQ(ReadFile(Work(c.path)).size(), 1000u);
        } else {
            ExpectRefused(http.BaseUrl(), c.path, FetchPurpose::UpdateInfo, kOverLimit);
        }
    }
    // This repeats one refusal to check that the text also reports the size the server announced,
    // 1001, after the limit.
    std::string error;
    EXPECT_FALSE(Get("over.DAT", FetchPurpose::UpdateInfo, error));
    EXPECT_NE(error.find("The server announced 1001 bytes."), std::string::npos) << error;
    // A refused size is not a connection failure: no back-off, and this limit is not an
    // installer's (DownloadAndVerify bounds those).
    EXPECT_TRUE(Get("over.DAT", FetchPurpose::Installer, error)) << error;
    // With the Installer purpose, Get passes no expected size, so the 1001-byte body arrives
    // whole.
    EXPECT_EQ(ReadFile(Work("over.DAT")).size(), 1001u);
}

TEST_F(Limits, UpdateInformationOverTheSizeLimitIsRefusedOverFtp)
{
    ft::test::FtpPeer ftp(m_site.Path());
    SetConfig("RPL_URL", ftp.BaseUrl());
    SetConfig("MaxInfoFileSize", "1000");
    // Only plain files are used here, because the generated paths with queries are served by the
    // HTTP peer alone.
    const SizeCase cases[] = {
        {"size_at_the_limit", "exact.DAT", true},
        {"size_over", "over.DAT", false},
        {"no_size_at_the_limit", "no-size-exact.DAT", true},
        {"no_size_over", "no-size-over.DAT", false},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ok) {
            std::string error;
            EXPECT_TRUE(Get(c.path, FetchPurpose::UpdateInfo, error)) << error;
            EXPECT_EQ(ReadFile(Work(c.path)).size(), 1000u);
        } else {
            ExpectRefused(ftp.BaseUrl(), c.path, FetchPurpose::UpdateInfo, kOverLimit);
        }
    }
    // Refused on the size the server gave, before any data.
    std::string error;
    EXPECT_FALSE(Get("over.DAT", FetchPurpose::UpdateInfo, error));
    EXPECT_NE(error.find("The server announced 1001 bytes."), std::string::npos) << error;
}

// An installer whose exact size the signed information gives, and a signature, which is small:
// a larger body ends as soon as it shows, announced or received, however long it would go on.
TEST_F(Limits, AFileOfKnownSizeStopsPastItOverHttpAndFtp)
{
    // These sit at the signature bound and one byte past it, the same pattern as the 1000 and
    // 1001-byte installers.
    WriteFile(m_site / "sig-exact.minisig", std::string(kMaxSignatureBytes, 's'));
    WriteFile(m_site / "sig-over.minisig", std::string(kMaxSignatureBytes + 1, 's'));
    ft::test::HttpPeer http(m_site.Path());
    ft::test::FtpPeer ftp(m_site.Path());
    const std::string installerOver = "is larger than the 1000 bytes expected; it was stopped.";
    const std::string signatureOver = "is larger than the " + std::to_string(kMaxSignatureBytes) + " bytes expected";
    // ftpToo marks the cases that are also run against the FTP peer. The generated HTTP paths
    // (unsized, endless, announce) are skipped there.
    const struct {
        const char* name;
        bool ftpToo;
        std::string path;
        FetchPurpose purpose;
        std::string refusal; // empty: taken whole
    } cases[] = {
        {"installer_at_its_size", true, "exact.DAT", FetchPurpose::Installer, ""},
        {"installer_announced_over", true, "over.DAT", FetchPurpose::Installer, installerOver},
        {"installer_without_size_over", true, "no-size-over.DAT", FetchPurpose::Installer, installerOver},
        {"installer_unannounced_over", false, "unsized?bytes=1001", FetchPurpose::Installer, installerOver},
        {"installer_endless", false, "endless", FetchPurpose::Installer, installerOver},
        {"installer_announced_far_over", false, "announce?length=10000000000", FetchPurpose::Installer, installerOver},
        {"signature_at_the_bound", true, "sig-exact.minisig", FetchPurpose::Signature, ""},
        {"signature_over", true, "sig-over.minisig", FetchPurpose::Signature, signatureOver},
        {"signature_endless", false, "endless", FetchPurpose::Signature, signatureOver},
    };
    // RPL_URL is switched before each peer's pass, so the same relative paths resolve against HTTP
    // first and then FTP.
    for (const std::string& base : {http.BaseUrl(), ftp.BaseUrl()}) {
        SetConfig("RPL_URL", base);
        for (const auto& c : cases) {
            if (base == ftp.BaseUrl() && !c.ftpToo)
                continue;
            SCOPED_TRACE(base + " " + c.name);
            // The earlier result is removed, so the existence checks below reflect only this case
            // on this peer.
            std::filesystem::remove(Work(c.path));
            std::string error;
            // Installers are given an exact size of 1000, matching the installerOver text.
            // Signatures get no size and are held to kMaxSignatureBytes instead, as signatureOver
            // shows.
            const std::optional<std::uint64_t> size =
                c.purpose == FetchPurpose::Installer ? std::optional<std::uint64_t>(1000) : std::nullopt;
            const bool ok =
                DownloadFile(*m_transfers, m_transfers->Snapshot(), c.path, c.purpose, error, nullptr, size);
            if (c.refusal.empty()) {
                EXPECT_TRUE(ok) << error;
                EXPECT_TRUE(std::filesystem::exists(Work(c.path)));
            } else {
                EXPECT_FALSE(ok);
                EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
                EXPECT_NE(error.find(base + c.path), std::string::npos) << error;
                // Unlike ExpectRefused, no earlier copy exists here, so a refusal must leave no
                // file at all.
                EXPECT_FALSE(std::filesystem::exists(Work(c.path)));
            }
            EXPECT_TRUE(TempFiles().empty());
        }
    }
}

TEST_F(Limits, FtpSizeThatCannotBeReadIsAnErrorForEveryDownload)
{
    ft::test::FtpPeer ftp(m_site.Path());
    SetConfig("RPL_URL", ftp.BaseUrl());
    // Both purposes are checked because an unreadable size refuses an installer too. The 1000-byte
    // info limit, by contrast, did not apply to installers.
    for (FetchPurpose purpose : {FetchPurpose::UpdateInfo, FetchPurpose::Installer}) {
        ExpectRefused(ftp.BaseUrl(), "huge-size.DAT", purpose, "that cannot be read: \"213 " + kFortyDigits + "\"");
        ExpectRefused(ftp.BaseUrl(), "bad-size.DAT", purpose, "that cannot be read: \"213 unknown\"");
    }
}

// FetchUrl is called directly with its own limits. Even though it throws, the output file must
// exist and must not have grown past the limit.
TEST_F(Limits, NothingBeyondTheLimitReachesTheDisk)
{
    ft::test::HttpPeer http(m_site.Path());
    CProxySettings proxy;
    auto session = OpenInternetSession(proxy, http.BaseUrl());
    FetchLimits limits;
    // The 5,000,000-byte unannounced body is fifty times this limit, and the endless one has no
    // end at all.
    limits.maxInfoBytes = 100000;
    for (const char* path : {"endless", "unsized?bytes=5000000"}) {
        TransferControl control;
        const std::string out = m_dir / "fetched";
        EXPECT_THROW(FetchUrl(proxy, *session, http.BaseUrl() + path, out, control, nullptr, limits), TransferFailure)
            << path;
        // st is zeroed so that st_size is defined even before stat fills it in.
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_LE(st.st_size, 100000) << path;
    }
}

TEST_F(Limits, UpdateInformationOverTheTimeLimitFails)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    SetConfig("InfoFetchTimeout", "3");
    // Two bytes a second: never a stall, and 50 s for the whole file.
    ExpectRefused(http.BaseUrl(), "drip?bytes=100&interval=500", FetchPurpose::UpdateInfo,
                  "did not arrive within the limit of 3 seconds (Config InfoFetchTimeout).");
    // Like a stall, it starts the connection back-off.
    std::string error;
    // exact.DAT would normally be taken. Here it is refused by the back-off without being tried,
    // and ExpectBackOffText checks for the system's sentence and the "not tried" URL.
    EXPECT_FALSE(Get("exact.DAT", FetchPurpose::UpdateInfo, error));
    ExpectBackOffText(error, http.BaseUrl() + "exact.DAT");
}

TEST_F(Limits, InstallerBelowTheMinimumRateFails)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    // The rate is judged over a 2-second window. With a 2-byte minimum, the 30-byte drip (about
    // three seconds) must pass.
    SetConfig("MinRateWindow", "2");
    // About ten bytes a second for three seconds: above a minimum of 2, far below one of 1000.
    SetConfig("MinDownloadRate", "2");
    std::string error;
    EXPECT_TRUE(Get("drip?bytes=30&interval=100", FetchPurpose::Installer, error)) << error;
    EXPECT_EQ(ReadFile(Work("drip?bytes=30&interval=100")).size(), 30u);

    // The same kind of drip, now with a minimum of 1000 bytes per second, is fetched through an
    // update item. This shows that DownloadAndVerify enforces the rate.
    SetConfig("MinDownloadRate", "1000");
    // The item's File is resolved against RPL_URL, as the expected text shows, with the URL
    // followed by the drip path.
    WriteFile(m_dir / "T1.DAT", "[Slow]\r\nVersion=1\r\nName=Slow\r\nFile=drip?bytes=100&interval=100\r\nCRC=1\r\n");
    CUpdateItem item;
    ASSERT_TRUE(item.LoadItem("Slow", m_dir / "T1.DAT"));
    EXPECT_FALSE(DownloadAndVerify(*m_transfers, item, error));
    EXPECT_NE(error.find("The download of " + http.BaseUrl()
                         + "drip?bytes=100&interval=100 was slower than the "
                           "minimum of 1000 bytes per second over 2 seconds (Config MinDownloadRate)."),
              std::string::npos)
        << error;
    // A download stopped for slowness leaves neither the file nor a temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(Work("drip?bytes=100&interval=100")));
    EXPECT_TRUE(TempFiles().empty());
}

// What an unsigned item's Size allows its installer: bytes exactly, a rounded size up to the
// next whole unit; anything that is no number bounds nothing (the setting does).
TEST(InstallerBound, SizeTextsThatAreNumbers)
{
    // Worked examples: "1,234 KB" rounds up to 1235 × 1024 = 1,264,640 bytes, and "1.5 MB" rounds
    // up to 2 << 20 = 2,097,152. "0 KB" still allows one whole unit of 1024, while a bare "0" or
    // "0.5" allows nothing and so gives no bound. TB is not a known unit.
    const struct {
        const char* size;
        std::optional<std::uint64_t> bound;
    } cases[] = {
        {"800", 800},
        {" 1,263,617 ", 1263617},
        {"800 bytes", 800},
        {"800B", 800},
        {"1,234 KB", 1235 * 1024},
        {"2 kb", 3 * 1024},
        {"0 KB", 1024},
        {"12 MB", 13u << 20},
        {"12MiB", 13u << 20},
        {"1.5 MB", 2u << 20},
        {"2 GB", std::uint64_t{3} << 30},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"0.5", std::nullopt},
        {"large", std::nullopt},
        {"-5 KB", std::nullopt},
        {"about 12 MB", std::nullopt},
        {"12 TB", std::nullopt},
        {"12 MB or so", std::nullopt},
        {"1. MB", std::nullopt},
        {"99999999999999999999 KB", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(InstallerSizeBound(c.size), c.bound);
    }
}

// The installer of an unsigned item stops as soon as it grows past what its Size allows, or
// past MaxInstallerSize (megabytes) when Size gives no number, announced or not, and the text
// says which bound it passed; one within its bound is taken.
TEST_F(Limits, UnsignedInstallersAreBoundBySizeElseBySetting)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    // 1 MB here means 1 << 20 = 1,048,576 bytes, the figure oneMb holds for the expected texts.
    SetConfig("MaxInstallerSize", "1");
    WriteFile(m_site / "1500.bin", std::string(1500, 'u'));
    const std::string oneMb = std::to_string(1 << 20);
    // "1 KB" is rounded up to 2 KB, so its bound is 2048: the 1500-byte file is taken, while
    // 5,000,000 bytes are stopped. "large", "" and "2 TB" give no number, so the 1 MB setting
    // bounds them, which still lets the 1500-byte file through.
    const struct {
        const char* name;
        std::string file;
        std::uint64_t bytes; // the body's size, for its CRC
        const char* size;
        std::string refusal; // empty: taken
    } cases[] = {
        {"bytes_exact", "unsized?bytes=800", 800, "800", ""},
        {"bytes_over_unannounced", "unsized?bytes=801", 801, "800",
         "is larger than the 800 bytes allowed (Size \"800\" of the update information); it was stopped."},
        {"bytes_over_announced", "1500.bin", 1500, "1,000",
         "is larger than the 1000 bytes allowed (Size \"1,000\" of the update information); it was stopped. "
         "The server announced 1500 bytes."},
        {"rounded_unit", "1500.bin", 1500, "1 KB", ""},
        {"unit_far_over", "unsized?bytes=5000000", 5000000, "1 KB",
         "is larger than the 2048 bytes allowed (Size \"1 KB\" of the update information); it was stopped."},
        {"no_number_within_setting", "1500.bin", 1500, "large", ""},
        {"no_number_over_setting", "unsized?bytes=5000000", 5000000, "",
         "is larger than the " + oneMb + " bytes allowed (Config MaxInstallerSize: 1 MB); it was stopped."},
        {"unit_unknown", "unsized?bytes=3000000", 3000000, "2 TB",
         "is larger than the " + oneMb + " bytes allowed (Config MaxInstallerSize: 1 MB); it was stopped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body(c.bytes, 'u');
        // The CRC is computed from the same body the peer sends, so accepted cases pass
        // verification. A refusal can only come from the size bound.
        WriteFile(m_dir / "T1.DAT",
                  "[App]\r\nVersion=1\r\nName=App\r\nFile=" + c.file + "\r\nSize=" + c.size
                      + "\r\nCRC=" + std::to_string(Crc32(body.data(), body.size())) + "\r\n");
        CUpdateItem item;
        ASSERT_TRUE(item.LoadItem("App", m_dir / "T1.DAT"));
        std::string error;
        const bool ok = DownloadAndVerify(*m_transfers, item, error);
        if (c.refusal.empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(ReadFile(Work(c.file)).size(), c.bytes);
        } else {
            EXPECT_FALSE(ok);
            // The whole message is compared. The announced size is appended only where the server
            // announced one (1500.bin).
            EXPECT_EQ(error, "The download of " + http.BaseUrl() + c.file + " " + c.refusal);
            EXPECT_FALSE(std::filesystem::exists(Work(c.file)));
            // A stopped installer must leave no partial-download file either, not just no finished
            // one.
            EXPECT_FALSE(std::filesystem::exists(PartialPathOf(Work(c.file))));
        }
        // 1500.bin and the unsized paths repeat across cases, so each case starts without the last
        // one's copy.
        std::filesystem::remove(Work(c.file));
    }
}

// One value is written to all five keys, and each expected field is what the snapshot must then
// report. The defaults are 32 MiB of update information, 120 s, 1024 bytes per second, 60 s and
// 8192 MB.
struct SettingCase {
    const char* name;
    const char* value; // nullptr: not in the profile
    std::uint64_t maxInfo;
    std::uint32_t timeout, rate, window, installerMb;
};

TEST_F(Limits, SettingsOfZeroOrBelowMeanTheDefaults)
{
    const SettingCase cases[] = {
        {"absent", nullptr, 33554432, 120, 1024, 60, 8192},
        {"zero", "0", 33554432, 120, 1024, 60, 8192},
        {"negative", "-5", 33554432, 120, 1024, 60, 8192},
        {"wraps_to_negative", "4294967295", 33554432, 120, 1024, 60, 8192},
        {"not_a_number", "many", 33554432, 120, 1024, 60, 8192},
        {"positive", "7", 7, 7, 7, 7, 7},
        {"largest", "2147483647", 2147483647, 2147483647, 2147483647, 2147483647, 2147483647},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key :
             {"MaxInfoFileSize", "InfoFetchTimeout", "MinDownloadRate", "MinRateWindow", "MaxInstallerSize"}) {
            // With a nullptr value the key is deleted rather than written, to test the absent
            // setting.
            if (c.value)
                SetConfig(key, c.value);
            else
                ASSERT_TRUE(profile::DeleteKey(m_app->GetCommonIni(), "Config", key));
        }
        // The snapshot is taken after the profile is written, so it must reflect the values just
        // set without the application being restarted.
        const TransferSnapshot s = m_transfers->Snapshot();
        EXPECT_EQ(s.maxInfoFileSize, c.maxInfo);
        EXPECT_EQ(s.infoFetchTimeoutSeconds, c.timeout);
        EXPECT_EQ(s.minDownloadRate, c.rate);
        EXPECT_EQ(s.minRateWindowSeconds, c.window);
        EXPECT_EQ(s.maxInstallerSizeMb, c.installerMb);
    }
}

TEST_F(Limits, FolderSourceRefusesOversizeAndIrregularFiles)
{
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_site.Path());
    SetConfig("MaxInfoFileSize", "1000");
    // A FIFO and a folder named like update files check that only regular files are read. Opening
    // the pipe for reading could otherwise wait for a writer.
    ASSERT_EQ(mkfifo((m_site / "PIPE.DAT").c_str(), 0600), 0);
    std::filesystem::create_directory(m_site / "FOLDER.DAT");
    struct FolderCase {
        const char* id;
        const char* expected; // nullptr: accepted
    } const cases[] = {
        {"exact", nullptr},
        {"over", "is larger than the limit of 1000 bytes (Config MaxInfoFileSize). It has 1001 bytes."},
        {"PIPE", "is not a regular file."},
        {"FOLDER", "is not a regular file."},
        {"absent", "No such file or directory"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.id);
        // The id names the file id + ".DAT" under RPL_Path, as the path check below expects.
        CLocalUpdateInfo info(*m_transfers, c.id);
        std::string error;
        EXPECT_EQ(info.Fetch(error), c.expected == nullptr);
        EXPECT_EQ(info.IsFetched(), c.expected == nullptr);
        if (c.expected) {
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
            // For the absent file only the system's text is checked, not whether the path is
            // named.
            if (std::string(c.id) != "absent") {
                EXPECT_NE(error.find(m_site / (std::string(c.id) + ".DAT")), std::string::npos) << error;
            }
        }
    }
}

} // namespace
