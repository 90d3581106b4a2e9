// Signed update information end to end: files signed with the real minisign, served over real
// HTTP and FTP servers and from a folder, checked and downloaded by the real check.
#include "catalogue/SignedInfo.h"
#include "catalogue/UpdateInfoFile.h"
#include "catalogue/UpdateItem.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/InstallerDownload.h"
#include "transfer/UpdateCheck.h"

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

// "abc": its SHA-256 and CRC-32 are published test vectors.
const std::string kInstaller = "abc";
// The hash that the signed update information gives. kInstaller must match it, or the installer
// tests refuse the download.
const std::string kInstallerSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The CRC-32 of kInstaller in decimal, as the CRC key takes it.
const std::string kInstallerCrc = "891568578";
// The trusted comment for a signature that is accepted. Most attacks change just one part of it:
// file, serial or expiry.
const std::string kGoodComment = "file:ONE.DAT serial:7 " + ft::test::ExpiresInDays(30);

// Runs minisign with these arguments; its exit status.
int RunMinisign(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"minisign"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // The pointers point into argv's own strings, so argv must live until execvp. Non-const data()
    // needs C++17.
    for (std::string& a : argv)
        raw.push_back(a.data());
    // execvp needs an argument list that ends in a null pointer.
    raw.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // stdin and stdout go to /dev/null, so minisign cannot wait for input and its output is
        // silenced. stderr stays, for diagnosis.
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execvp("minisign", raw.data());
        // Reached only if exec failed. 127 is the shell's code for a command that cannot be run.
        // _exit leaves the parent's exit handlers and buffers alone in the child.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1. Callers assert 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum class Source { Http, Ftp, Folder };

const char* SourceName(Source s)
{
    return s == Source::Http ? "HTTP" : s == Source::Ftp ? "FTP" : "folder";
}

// The using-declarations make these members public, so the CheckAttack lambdas can reach them
// through a SignedCheck&.
class SignedCheck : public ft::test::TransferFixture {
public:
    using TransferFixture::m_app;
    using TransferFixture::m_site;
    using TransferFixture::SetConfig;

    // Three keys are made. Only a is trusted, b plays an untrusted signer, and c is used for
    // rotation. Serve is not called here: each test picks its source.
    void SetUp() override
    {
        m_tool = m_dir / "apps/one";
        for (const char* name : {"a", "b", "c"})
            MakeKey(name);
        WriteFile(m_tool + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\nMaindir=/opt/one\r\n");
        // Only key a is in the registration at first.
        Register("PublicKey=" + PublicKey("a") + "\r\n");
        StartApp("6.0");
        // The site gets ONE.DAT with hash and Bytes, the installer, and a serial-7 signature by a.
        PublishInfo("SHA256=" + kInstallerSha256 + "\r\nBytes=3\r\n");
        WriteFile(m_site / "setup.bin", kInstaller);
        Sign("a", kGoodComment);
    }

    void MakeKey(const std::string& name)
    {
        // -G makes a key, -W without a password, -p names the public file and -s the secret file.
        ASSERT_EQ(RunMinisign({"-G", "-W", "-p", m_keys / (name + ".pub"), "-s", m_keys / (name + ".key")}), 0)
            << "minisign cannot make a key";
    }
    // The base64 line of a key's ".pub" file.
    std::string PublicKey(const std::string& name) const
    {
        // A .pub file has a comment line, then the base64 key line. The key is the text between
        // the first and second newline.
        const std::string pub = ReadFile(m_keys / (name + ".pub"));
        const auto line = pub.find('\n') + 1;
        return pub.substr(line, pub.find('\n', line) - line);
    }
    // The common registration of tool one, with extra keys; it had 4 updates on record.
    void Register(const std::string& extra)
    {
        // UpdatesAvailable=4 is a count on record before any check, so a refusal can be seen to
        // leave it unchanged.
        WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + m_tool + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\nUpdatesAvailable=4\r\n" + extra);
    }
    void PublishInfo(const std::string& hashKeys, const std::string& file = "setup.bin")
    {
        // The item always names its file and CRC. Hash keys come from the caller, and File= can
        // point elsewhere for installer attacks.
        WriteFile(m_site / "ONE.DAT",
                  "[Core]\r\nVersion=2.0\r\nName=Core 2\r\nFile=" + file + "\r\nCRC=" + kInstallerCrc + "\r\n"
                      + hashKeys);
    }
    void Sign(const std::string& key, const std::string& comment, const std::string& file = "ONE.DAT",
              bool legacy = false)
    {
        std::vector<std::string> args = {"-S", "-s", m_keys / (key + ".key"), "-m", m_site / file, "-t", comment};
        if (legacy)
            args.push_back("-l");
        ASSERT_EQ(RunMinisign(args), 0) << "minisign cannot sign " << file;
    }
    // Each call makes a new peer. RPL_URL or the folder settings then point the check at it.
    void Serve(Source source)
    {
        switch (source) {
        case Source::Http:
            m_http = std::make_unique<ft::test::HttpPeer>(m_site.Path());
            SetConfig("RPL_URL", m_http->BaseUrl());
            break;
        case Source::Ftp:
            m_ftp = std::make_unique<ft::test::FtpPeer>(m_site.Path());
            SetConfig("RPL_URL", m_ftp->BaseUrl());
            break;
        case Source::Folder:
            SetConfig("UseLocal", "1");
            SetConfig("RPL_Path", m_site.Path());
            break;
        }
        // Location uses this value to build the text a refusal must name.
        m_source = source;
    }
    // Where the check reads ONE.DAT from.
    std::string Location() const
    {
        switch (m_source) {
        case Source::Http:
            return m_http->BaseUrl() + "ONE.DAT";
        case Source::Ftp:
            return m_ftp->BaseUrl() + "ONE.DAT";
        case Source::Folder:
            break;
        }
        return m_site / "ONE.DAT";
    }
    // Drops both servers and turns UseLocal off. The next Serve sets what its source needs, so
    // each pass of a loop sees only one source.
    void TearDownSource()
    {
        m_http.reset();
        m_ftp.reset();
        SetConfig("UseLocal", "0");
    }
    // The work-folder copy of the registrations, where the check writes UpdatesAvailable.
    std::string AppList() const { return m_app->GetWorkDir() + "FRC.DAT"; }
    std::uint32_t Check(UpdateItemList& items, CheckOutcome& outcome, std::string& message,
                        std::vector<SectionVerdict>* verdicts = nullptr)
    {
        return CheckApplication(*m_transfers, m_tool, &items, &message, verdicts, &outcome);
    }
    // A check that must be refused: the text names the location and the reason, nothing is
    // offered or counted, the serial stays, and nothing is left to download.
    void ExpectRefused(const std::string& reason)
    {
        UpdateItemList items;
        CheckOutcome outcome;
        std::string message;
        // The serial and the counts are taken before the check, since a refusal must leave both as
        // they were.
        const std::uint64_t serialBefore = HighestAcceptedSerial(m_app->Folders(), "ONE");
        // 99 is returned only if the key is missing.
        const std::uint32_t countsBefore = profile::GetInt(AppList(), m_tool, "UpdatesAvailable", 99);
        EXPECT_EQ(Check(items, outcome, message), 0u);
        EXPECT_TRUE(items.empty());
        EXPECT_TRUE(outcome.failed);
        // Every refusal starts with this text naming the location. The reason is searched for only
        // after it.
        const std::string lead = "The update information at " + Location() + " is not signed by a trusted key: ";
        EXPECT_EQ(outcome.failure.rfind(lead, 0), 0u) << outcome.failure;
        EXPECT_NE(outcome.failure.find(reason, lead.size()), std::string::npos) << outcome.failure;
        // The message passed back is the same text as the failure.
        EXPECT_EQ(message, outcome.failure);
        EXPECT_EQ(profile::GetInt(AppList(), m_tool, "UpdatesAvailable", 99), countsBefore)
            << "a refused check leaves the counts of the last one that succeeded";
        EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "ONE"), serialBefore);
        // No copy of the refused file may stay where item readers look.
        EXPECT_FALSE(std::filesystem::exists(Work("ONE.DAT"))) << "an unverified copy stayed";
        EXPECT_FALSE(std::filesystem::exists(Work("setup.bin")));
        // Over HTTP the server's log shows that the installer was never asked for.
        if (m_http) {
            for (const std::string& line : m_http->LogLines())
                EXPECT_EQ(line.find("setup.bin"), std::string::npos) << line;
        }
        // Temporary files of the check must be gone after a refusal too.
        EXPECT_TRUE(TempFiles().empty());
    }
    // A check that must succeed with the one signed item.
    std::unique_ptr<CUpdateItem> ExpectAccepted()
    {
        UpdateItemList items;
        CheckOutcome outcome;
        std::string message;
        EXPECT_EQ(Check(items, outcome, message), 1u) << outcome.failure;
        EXPECT_FALSE(outcome.failed) << outcome.failure;
        // Success records exactly one available update, replacing the 4 on record.
        EXPECT_EQ(profile::GetInt(AppList(), m_tool, "UpdatesAvailable", 99), 1u);
        // Anything but one item returns null after the expectations above have failed. Callers
        // assert on it.
        if (items.size() != 1)
            return nullptr;
        // The item must be marked as coming from the signed file.
        EXPECT_TRUE(items[0]->IsFromSignedFile());
        return std::move(items[0]);
    }

    ft::test::TempDir m_keys;
    std::string m_tool;
    Source m_source = Source::Http;
    std::unique_ptr<ft::test::HttpPeer> m_http;
    std::unique_ptr<ft::test::FtpPeer> m_ftp;
};

// The three sources that the loops and attacks go through.
const Source kSources[] = {Source::Http, Source::Ftp, Source::Folder};

TEST_F(SignedCheck, AcceptedOnEverySourceRecordsTheSerialAndDownloadsOnlyTheHashedInstaller)
{
    for (Source source : kSources) {
        SCOPED_TRACE(SourceName(source));
        // Clears the last pass's source before serving this one.
        TearDownSource();
        Serve(source);
        auto item = ExpectAccepted();
        ASSERT_TRUE(item);
        // The serial from the trusted comment is now on record.
        EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "ONE"), 7u);
        // The folder may change after the check: the items come from a copy of what was verified.
        EXPECT_EQ(item->CProfileSection::GetFile().rfind(m_site.Path(), 0), std::string::npos);
        // A stale file in the download folder is not taken for the installer.
        if (source != Source::Folder)
            WriteFile(Work("setup.bin"), "old");
        std::string error;
        // Only the installer whose hash was signed is downloaded and checked here.
        ASSERT_TRUE(DownloadAndVerify(*m_transfers, *item, error)) << error;
        EXPECT_EQ(ReadFile(item->GetLocalPath(m_transfers->Snapshot())), kInstaller);
        // The same serial again is no rollback.
        ExpectAccepted();
        // Removes the installer so the next source downloads it again.
        std::filesystem::remove(Work("setup.bin"));
    }
}

// prepare changes the site or the state once. reason is expected for HTTP and FTP. inFolder
// replaces it for the folder when set; null means reason applies there too.
struct CheckAttack {
    const char* name;
    std::function<void(SignedCheck&)> prepare;
    const char* reason;   // web sources
    const char* inFolder; // the folder's reason, when it differs
};

class CheckAttacks : public SignedCheck, public testing::WithParamInterface<CheckAttack> {};

TEST_P(CheckAttacks, RefusedOnEverySourceWithTheReason)
{
    // Runs once before the loop, so all three sources see the same changed files and state.
    GetParam().prepare(*this);
    for (Source source : kSources) {
        SCOPED_TRACE(SourceName(source));
        TearDownSource();
        Serve(source);
        ExpectRefused(source == Source::Folder && GetParam().inFolder ? GetParam().inFolder : GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, CheckAttacks,
    testing::Values(
        CheckAttack{"unsigned_file", [](SignedCheck& f) { std::filesystem::remove(f.m_site / "ONE.DAT.minisig"); },
                    "ONE.DAT.minisig cannot be fetched (", "ONE.DAT.minisig cannot be read (No such file"},
        CheckAttack{"wrong_key", [](SignedCheck& f) { f.Sign("b", kGoodComment); }, ", which is not a trusted key",
                    nullptr},
        CheckAttack{"changed_file",
                    [](SignedCheck& f) {
                        // A second [Core] is added after signing, so the bytes are no longer those
                        // that were signed.
                        WriteFile(f.m_site / "ONE.DAT", ReadFile(f.m_site / "ONE.DAT") + "[Core]\r\nVersion=9\r\n");
                    },
                    "the signature does not match the file", nullptr},
        CheckAttack{"changed_trusted_comment",
                    [](SignedCheck& f) {
                        // Swaps the serial in the trusted comment without signing again. 8 is the
                        // length of "serial:7".
                        std::string sig = ReadFile(f.m_site / "ONE.DAT.minisig");
                        const auto at = sig.find("serial:7");
                        ASSERT_NE(at, std::string::npos);
                        sig.replace(at, 8, "serial:9");
                        WriteFile(f.m_site / "ONE.DAT.minisig", sig);
                    },
                    "the trusted comment does not match its signature", nullptr},
        CheckAttack{"another_tools_signature",
                    [](SignedCheck& f) { f.Sign("a", "file:TWO.DAT serial:7 " + ft::test::ExpiresInDays(30)); },
                    "the signature was made for TWO.DAT", nullptr},
        CheckAttack{"lower_serial",
                    [](SignedCheck& f) { ASSERT_TRUE(RecordAcceptedSerial(f.m_app->Folders(), "ONE", 8)); },
                    "serial 7 is lower than 8 already accepted", nullptr},
        CheckAttack{"expired",
                    [](SignedCheck& f) { f.Sign("a", "file:ONE.DAT serial:7 expires:2020-01-01T00:00:00Z"); },
                    "it expired on 2020-01-01T00:00:00Z", nullptr},
        CheckAttack{"expiry_past_the_cap",
                    [](SignedCheck& f) { f.Sign("a", "file:ONE.DAT serial:7 expires:9999-12-31T23:59:59Z"); },
                    "more than 400 days from now (Config MaxSignatureDays)", nullptr},
        CheckAttack{"expiry_past_a_lower_cap",
                    [](SignedCheck& f) {
                        // The cap is lowered to 10 days, while the signature still expires in 30.
                        f.SetConfig("MaxSignatureDays", "10");
                        f.Sign("a", "file:ONE.DAT serial:7 " + ft::test::ExpiresInDays(30));
                    },
                    "more than 10 days from now (Config MaxSignatureDays)", nullptr},
        // A reinstallation (a new Install value) discards the user's copies of the settings;
        // the serials accepted before stay, so an older file cannot be played back.
        CheckAttack{"lower_serial_after_a_reinstall",
                    [](SignedCheck& f) {
                        // Reconciling after the Install value changes resets the user's copy of
                        // the settings. The serial 8 recorded in between must still refuse serial
                        // 7.
                        f.SetConfig("Install", "first");
                        ASSERT_TRUE(f.m_app->ReconcileUserFiles());
                        ASSERT_TRUE(RecordAcceptedSerial(f.m_app->Folders(), "ONE", 8));
                        f.SetConfig("Install", "second");
                        ASSERT_TRUE(f.m_app->ReconcileUserFiles());
                        // The user's copy now carries the second Install value, which shows that
                        // the reconciliation ran.
                        ASSERT_EQ(profile::GetString(f.m_app->GetUserIni(), "Config", "Install"), "second");
                    },
                    "serial 7 is lower than 8 already accepted", nullptr},
        CheckAttack{"missing_expires", [](SignedCheck& f) { f.Sign("a", "file:ONE.DAT serial:7"); },
                    "the signature has no expiry (expires:)", nullptr},
        CheckAttack{"not_a_signature",
                    [](SignedCheck& f) { WriteFile(f.m_site / "ONE.DAT.minisig", "<html>moved</html>\n"); },
                    "the signature cannot be read", nullptr},
        CheckAttack{"oversized_signature",
                    [](SignedCheck& f) { WriteFile(f.m_site / "ONE.DAT.minisig", std::string(20000, 's')); },
                    "larger than the 16384 bytes expected", "larger than the limit of 16384 bytes"},
        // A process of the user must not choose the key: its copies of the registrations and
        // settings are not asked.
        CheckAttack{"key_only_in_the_users_copy",
                    [](SignedCheck& f) {
                        // Signs with b and names b only in the user's copies of the registration
                        // and settings. The check still refuses it.
                        f.Sign("b", kGoodComment);
                        ASSERT_TRUE(profile::WriteString(f.AppList(), f.m_tool, "PublicKey", f.PublicKey("b")));
                        ASSERT_TRUE(
                            profile::WriteString(f.m_app->GetUserIni(), "Config", "TrustedKeys", f.PublicKey("b")));
                    },
                    ", which is not a trusted key", nullptr}),
    ft::test::RowName());

TEST_F(SignedCheck, APipeInPlaceOfTheFolderSignatureIsRefusedWithoutWaiting)
{
    std::filesystem::remove(m_site / "ONE.DAT.minisig");
    // A FIFO at the signature path: opening it for reading would wait for a writer. The check must
    // refuse it as not a regular file.
    ASSERT_EQ(mkfifo((m_site / "ONE.DAT.minisig").c_str(), 0600), 0);
    Serve(Source::Folder);
    ExpectRefused("ONE.DAT.minisig cannot be read (it is not a regular file)");
}

TEST_F(SignedCheck, KeyRotationAcceptsTheNewKeyWhileBothAreListed)
{
    // Maker-wide keys only: the old one and the new one.
    Register("");
    // Two keys, separated by a comma, are trusted at once during rotation.
    SetConfig("TrustedKeys", PublicKey("a") + ", " + PublicKey("c"));
    Serve(Source::Http);
    // Serial 7, signed by c in the legacy format.
    Sign("c", kGoodComment, "ONE.DAT", /*legacy=*/true);
    ExpectAccepted();
    // Then serial 8, signed by a. Both keys are accepted while both are listed.
    Sign("a", "file:ONE.DAT serial:8 " + ft::test::ExpiresInDays(30));
    ExpectAccepted();
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "ONE"), 8u);
    // The old key withdrawn: its signatures no longer count.
    SetConfig("TrustedKeys", PublicKey("c"));
    // Once a is removed from TrustedKeys, its serial-8 signature is refused.
    ExpectRefused("which is not a trusted key");
}

TEST_F(SignedCheck, AKeyThatCannotBeReadFailsTheCheckInsteadOfDroppingTheRequirement)
{
    // A TrustedKeys value that cannot be read as a key.
    SetConfig("TrustedKeys", "not-a-key");
    Serve(Source::Http);
    UpdateItemList items;
    CheckOutcome outcome;
    std::string message;
    EXPECT_EQ(Check(items, outcome, message), 0u);
    EXPECT_TRUE(outcome.failed);
    EXPECT_NE(outcome.failure.find("TrustedKeys of section [Config] in " + m_app->GetCommonIni()), std::string::npos)
        << outcome.failure;
    EXPECT_TRUE(items.empty());
    // The check fails before fetching: the server gets no request.
    EXPECT_TRUE(m_http->LogLines().empty());
}

// The all-users folder's group may replace its files: a key in a file of another owner, or one
// others may write, fails the check with the file named; nothing is fetched or offered.
TEST_F(SignedCheck, AKeyInAFileOthersCanWriteFailsTheCheckNamingTheFile)
{
    // chown to another owner needs root.
    if (geteuid() != 0)
        GTEST_SKIP() << "files of another owner can only be made as root";
    const std::string list = m_dir / "common/Veltrax/Freshtrack/FRC.DAT";
    const std::string ini = m_app->GetCommonIni();
    Serve(Source::Http);
    const struct {
        const char* name;
        std::string file;
        uid_t owner;
        mode_t mode;
        const char* why;
    } rows[] = {
        {"group_writable_registrations", list, 0, 0664, "has mode 0664, which lets others than root write it"},
        {"registrations_of_another_user", list, 65534, 0644, "is owned by uid 65534 and has mode 0644"},
        {"settings_of_another_user", ini, 65534, 0644, "is owned by uid 65534 and has mode 0644"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // For the settings row, a key is put into the common ini so that the file's owner and mode
        // are checked.
        if (row.file == ini)
            SetConfig("TrustedKeys", PublicKey("a"));
        // Group 0 in every row. Only the owner and the mode vary.
        ASSERT_EQ(chown(row.file.c_str(), row.owner, 0), 0);
        ASSERT_EQ(chmod(row.file.c_str(), row.mode), 0);
        // The number of requests before the check, to show that nothing is fetched.
        const std::size_t asked = m_http->LogLines().size();
        UpdateItemList items;
        CheckOutcome outcome;
        std::string message;
        EXPECT_EQ(Check(items, outcome, message), 0u);
        EXPECT_TRUE(outcome.failed);
        EXPECT_TRUE(items.empty());
        // The failure names the setting, its section and the file it was found in.
        const std::string setting = row.file == ini ? "TrustedKeys of section [Config] in " + ini
                                                    : "PublicKey of section [" + m_tool + "] in " + list;
        EXPECT_EQ(outcome.failure,
                  setting
                      + ": the key is not used, as keys are taken only from a file that root "
                        "owns and only root can write; this file "
                      + row.why);
        EXPECT_EQ(m_http->LogLines().size(), asked) << "nothing is fetched";
        // Root's own file again, as the package leaves it.
        ASSERT_EQ(chown(row.file.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(row.file.c_str(), 0644), 0);
        ExpectAccepted();
    }
}

// A group member may replace a common file with one that holds no key at all: a tool this user
// has taken signed before is not then taken unsigned, until the user lets it go.
TEST_F(SignedCheck, ATrustedKeyThatDisappearsAfterASignedCheckFailsTheCheck)
{
    Serve(Source::Http);
    ExpectAccepted();
    // The registration loses its key, and the site now serves an unsigned file with no signature.
    Register("");
    PublishInfo(""); // the forger's unsigned file
    std::filesystem::remove(m_site / "ONE.DAT.minisig");
    const std::size_t asked = m_http->LogLines().size();
    UpdateItemList items;
    CheckOutcome outcome;
    std::string message;
    EXPECT_EQ(Check(items, outcome, message), 0u);
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(items.empty());
    // The serial recorded by the accepted check makes the missing key an error rather than
    // permission to go unsigned.
    EXPECT_EQ(outcome.failure.rfind("ONE.DAT was signed when it was last taken (serial 7), but the common files "
                                    "name no trusted key for it now",
                                    0),
              0u)
        << outcome.failure;
    // The text tells the user which key to remove from which file.
    EXPECT_NE(outcome.failure.find("remove ONE from section [SignedSerials] of " + m_app->GetStateIni()),
              std::string::npos)
        << outcome.failure;
    EXPECT_EQ(m_http->LogLines().size(), asked) << "nothing is fetched";
    // The user lets the signing go, as the text says: the unsigned site works again.
    ASSERT_TRUE(profile::DeleteKey(m_app->GetStateIni(), "SignedSerials", "ONE"));
    EXPECT_EQ(Check(items, outcome, message), 1u) << outcome.failure;
    EXPECT_FALSE(outcome.failed) << outcome.failure;
}

TEST_F(SignedCheck, AnItemWithoutSha256AndBytesIsNotOfferedAndSaysWhy)
{
    const struct {
        const char* name;
        std::string keys;
    } rows[] = {{"no_hash", "Bytes=3\r\n"},
                {"no_bytes", "SHA256=" + kInstallerSha256 + "\r\n"},
                {"neither", ""},
                {"bad_hash", "SHA256=xyz\r\nBytes=3\r\n"}};
    // Only the folder is served here: the verdict does not depend on the transport.
    Serve(Source::Folder);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PublishInfo(row.keys);
        // Each row signs again after publishing, so the signature matches and only the hash keys
        // differ between rows.
        Sign("a", kGoodComment);
        UpdateItemList items;
        CheckOutcome outcome;
        std::string message;
        std::vector<SectionVerdict> verdicts;
        // The check succeeds, but the item is held back with a HashMissing verdict and nothing is
        // counted.
        EXPECT_EQ(Check(items, outcome, message, &verdicts), 0u);
        EXPECT_FALSE(outcome.failed) << outcome.failure;
        EXPECT_TRUE(items.empty());
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(verdicts[0].decision.verdict, ItemVerdict::HashMissing);
    }
}

TEST_F(SignedCheck, WithoutAnyKeyAnUnsignedSiteWorksAsBefore)
{
    // Neither the registration nor the settings name a key, so no signature is required.
    Register("");
    PublishInfo(""); // no SHA256, no Bytes, no signature
    std::filesystem::remove(m_site / "ONE.DAT.minisig");
    for (Source source : kSources) {
        SCOPED_TRACE(SourceName(source));
        TearDownSource();
        Serve(source);
        UpdateItemList items;
        CheckOutcome outcome;
        std::string message;
        ASSERT_EQ(Check(items, outcome, message), 1u) << outcome.failure;
        ASSERT_EQ(items.size(), 1u);
        EXPECT_FALSE(items[0]->IsFromSignedFile());
        // No serial is recorded for an unsigned file.
        EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "ONE"), 0u);
        std::string error;
        // The installer downloads without SHA256 or Bytes to check against.
        EXPECT_TRUE(DownloadAndVerify(*m_transfers, *items[0], error)) << error;
        if (m_http) {
            // No signature is asked for when no key is set.
            for (const std::string& line : m_http->LogLines())
                EXPECT_EQ(line.find(".minisig"), std::string::npos) << "nothing more is asked of the server";
        }
        // Removes the downloaded installer before the next source.
        std::filesystem::remove(Work("setup.bin"));
    }
}

// Sets the check-stage hook for the life of the object.
class StageHook {
public:
    // Installs the hook. The destructor puts back nullptr, so no hook is left over for later
    // tests. Copying is deleted so only one object resets it.
    explicit StageHook(CheckStageHook hook) { SetCheckStageHookForTesting(std::move(hook)); }
    ~StageHook() { SetCheckStageHookForTesting(nullptr); }
    StageHook(const StageHook&) = delete;
    StageHook& operator=(const StageHook&) = delete;
};

// Another check of the same tool puts its own download at <data folder>/ONE.DAT in the gap
// between this check's signature check and its reading of the items: what is offered must
// still be what was verified.
TEST_F(SignedCheck, ItemsAreReadFromTheVerifiedBytesWhateverTheSharedCopyBecomesMeanwhile)
{
    // A well-formed hash that differs from the signed one.
    const std::string forgedSha256(64, 'f');
    const std::string forged = "[Core]\r\nVersion=2.0\r\nName=Forged\r\nFile=setup.bin\r\nCRC=" + kInstallerCrc
        + "\r\nSHA256=" + forgedSha256 + "\r\nBytes=3\r\n";
    for (Source source : kSources) {
        SCOPED_TRACE(SourceName(source));
        TearDownSource();
        Serve(source);
        int replaced = 0;
        // At ItemsReading the hook writes the forged file over the shared copy, after the
        // signature was checked.
        StageHook hook([&](CheckStage stage, const CUpdateInfoFile&) {
            if (stage == CheckStage::ItemsReading) {
                WriteFile(Work("ONE.DAT"), forged);
                ++replaced;
            }
        });
        auto item = ExpectAccepted();
        // Proves that the hook fired exactly once during the check.
        EXPECT_EQ(replaced, 1);
        ASSERT_TRUE(item);
        // The item carries the signed hash and name, not the forged ones.
        EXPECT_EQ(item->GetSha256(), kInstallerSha256);
        EXPECT_EQ(item->GetName(), "Core 2");
    }
}

// While a check has a new file that is not verified yet, a reader of the shared path (another
// check, the item reader) finds the copy verified before, never the new bytes.
TEST_F(SignedCheck, UnverifiedBytesNeverLandAtTheSharedPath)
{
    const std::string published = ReadFile(m_site / "ONE.DAT");
    // Only the web sources; with a folder the site's own file is read.
    for (Source source : {Source::Http, Source::Ftp}) {
        SCOPED_TRACE(SourceName(source));
        TearDownSource();
        Serve(source);
        // Restores the signed file, changed by the previous pass.
        WriteFile(m_site / "ONE.DAT", published);
        ExpectAccepted();
        // The copy the accepted check left at the shared path.
        const std::string verified = ReadFile(Work("ONE.DAT"));
        // The site changes the file without signing it again.
        WriteFile(m_site / "ONE.DAT", published + "[Core]\r\nVersion=9\r\n");
        std::vector<std::string> seen;
        {
            // Records what the shared path holds while the unsigned change is still being
            // verified.
            StageHook hook([&](CheckStage stage, const CUpdateInfoFile&) {
                if (stage == CheckStage::SignatureChecking)
                    seen.push_back(std::filesystem::exists(Work("ONE.DAT")) ? ReadFile(Work("ONE.DAT")) : "(none)");
            });
            ExpectRefused("the signature does not match the file");
        }
        ASSERT_EQ(seen.size(), 1u);
        // Readers still find the earlier verified copy, not the new bytes.
        EXPECT_EQ(seen[0], verified);
        // Nor on a first check, with no copy kept.
        seen.clear();
        {
            // The refusal above removed the shared copy, as ExpectRefused requires, so this check
            // starts with none.
            StageHook hook([&](CheckStage stage, const CUpdateInfoFile&) {
                if (stage == CheckStage::SignatureChecking)
                    seen.push_back(std::filesystem::exists(Work("ONE.DAT")) ? ReadFile(Work("ONE.DAT")) : "(none)");
            });
            ExpectRefused("the signature does not match the file");
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], "(none)");
        // Restores the signed file for the next source.
        WriteFile(m_site / "ONE.DAT", published);
    }
}

// Each row serves a bad installer from one source. reason is the text the download error must
// contain.
struct InstallerAttack {
    const char* name;
    Source source;
    std::string onSite; // the installer the source serves
    std::string file;   // File= of the signed item
    std::string reason;
};

// The end of the message for a downloaded file whose hash differs from the signed one.
const std::string kChanged = ", not " + kInstallerSha256 + " as the signed update information gives";

class InstallerAttacks : public SignedCheck, public testing::WithParamInterface<InstallerAttack> {};

TEST_P(InstallerAttacks, RefusedAndNothingKept)
{
    const InstallerAttack& a = GetParam();
    // The signature is redone for each row's File=. Only setup.bin is rewritten on the site; the
    // endless row names another file and writes nothing there.
    PublishInfo("SHA256=" + kInstallerSha256 + "\r\nBytes=3\r\n", a.file);
    Sign("a", kGoodComment);
    if (a.file == "setup.bin")
        WriteFile(m_site / "setup.bin", a.onSite);
    Serve(a.source);
    // The check itself passes, since ONE.DAT is signed correctly. The fault only shows at
    // download.
    auto item = ExpectAccepted();
    ASSERT_TRUE(item);
    std::string error;
    EXPECT_FALSE(DownloadAndVerify(*m_transfers, *item, error));
    EXPECT_NE(error.find(a.reason), std::string::npos) << error;
    // The error must name where the installer came from: the folder path or the server's URL.
    const std::string where = a.source == Source::Folder ? m_site / a.file
        : a.source == Source::Http                       ? m_http->BaseUrl() + a.file
                                                         : m_ftp->BaseUrl() + a.file;
    EXPECT_NE(error.find(where), std::string::npos) << error;
    // For web sources nothing downloaded may stay in the work folder.
    if (a.source != Source::Folder) {
        EXPECT_FALSE(std::filesystem::exists(Work(a.file)));
    }
    EXPECT_TRUE(TempFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, InstallerAttacks,
    testing::Values(
        InstallerAttack{"changed_over_http", Source::Http, "abd", "setup.bin", kChanged},
        InstallerAttack{"changed_over_ftp", Source::Ftp, "abd", "setup.bin", kChanged},
        InstallerAttack{"changed_in_the_folder", Source::Folder, "abd", "setup.bin", kChanged},
        InstallerAttack{"endless_body", Source::Http, "", "endless", "is larger than the 3 bytes expected"},
        InstallerAttack{"larger_over_ftp", Source::Ftp, "abcd", "setup.bin", "is larger than the 3 bytes expected"},
        InstallerAttack{"larger_in_the_folder", Source::Folder, "abcd", "setup.bin", "has 4 bytes, not the 3"}),
    ft::test::RowName());

} // namespace
