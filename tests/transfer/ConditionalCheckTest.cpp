// Conditional checks end to end: the update information is kept with its validator between
// checks, asked for again only if changed (real nginx with ETag, Last-Modified and 304; real
// pyftpdlib with SIZE and MDTM), and a kept copy is read and decided again every time.
#include "catalogue/SignedInfo.h"
#include "catalogue/UpdateItem.h"
#include "tests/catalogue/MinisignTool.h"
#include "tests/support/NginxPeer.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/KeptCopy.h"
#include "transfer/UpdateCheck.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ft;
using ft::test::NginxPeer;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

// Two items for a tool with Core 1.0 and Docs 1.0 installed, then a newer Core.
const std::string kInfo = "[Core]\r\nVersion=2.0\r\nName=Core 2\r\n[Docs]\r\nVersion=2.0\r\nName=Docs 2\r\n";
const std::string kNewerInfo = "[Core]\r\nVersion=3.0\r\nName=Core three\r\n[Docs]\r\nVersion=2.0\r\nName=Docs 2\r\n";
// Same size as kInfo, other versions: taken only if the server sends it.
const std::string kSameSizeInfo = "[Core]\r\nVersion=2.1\r\nName=Core 2\r\n[Docs]\r\nVersion=2.1\r\nName=Docs 2\r\n";

// A fixed past time for the published files, so that a change of content can be given a
// different modification time (and so ETag) without waiting.
constexpr std::time_t kPublished = 1700000000;

void SetModificationTime(const std::string& path, std::time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string UtcTime(std::time_t t)
{
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

enum class Web { Http, Ftp };

class ConditionalCheck : public ft::test::TransferFixture {
protected:
    void SetUp() override
    {
        m_tool = m_dir / "apps/one";
        Install("1.0", "1.0");
        WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + m_tool + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n" + m_registrationExtra);
        StartApp("6.0");
        Publish(kInfo, kPublished);
    }
    void Install(const std::string& core, const std::string& docs)
    {
        WriteFile(m_tool + "/FRM.DAT",
                  "[Core]\r\nVersion=" + core + "\r\nMaindir=/opt/one\r\n[Docs]\r\nVersion=" + docs
                      + "\r\nMaindir=/opt/one/docs\r\n");
    }
    void Publish(const std::string& content, std::time_t when, const std::string& name = "ONE.DAT")
    {
        WriteFile(m_site / name, content);
        SetModificationTime(m_site / name, when);
    }
    void Serve(Web web)
    {
        if (web == Web::Http) {
            m_nginx = std::make_unique<NginxPeer>(m_site.Path());
            SetConfig("RPL_URL", m_nginx->BaseUrl());
        } else {
            m_ftp = std::make_unique<ft::test::FtpPeer>(m_site.Path());
            SetConfig("RPL_URL", m_ftp->BaseUrl());
        }
    }
    struct Result {
        std::uint32_t count = 0;
        CheckOutcome outcome;
        std::string offered; // "Core 2.0, Docs 2.0": the sections offered with their versions, sorted
    };
    Result Check()
    {
        Result r;
        UpdateItemList items;
        std::string message;
        std::vector<SectionVerdict> verdicts;
        r.count = CheckApplication(*m_transfers, m_tool, &items, &message, &verdicts, &r.outcome);
        std::vector<std::string> offered;
        for (const SectionVerdict& v : verdicts)
            if (v.decision.Offered())
                offered.push_back(v.section + " " + v.itemVersion);
        std::sort(offered.begin(), offered.end());
        for (const std::string& o : offered)
            r.offered += (r.offered.empty() ? "" : ", ") + o;
        return r;
    }
    // A check that must succeed.
    Result CheckOk()
    {
        Result r = Check();
        EXPECT_FALSE(r.outcome.failed) << r.outcome.failure;
        return r;
    }
    // The requests nginx served for a file since the last call.
    // The requests for `uri` logged since the last call, once at least `atLeast` of them are
    // there (nginx logs a request after its answer has gone out), or after 10 s.
    std::vector<NginxPeer::Request> NewRequests(const std::string& uri, std::size_t atLeast = 1)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::vector<NginxPeer::Request> found;
            const auto all = m_nginx->Requests();
            for (std::size_t i = m_seen; i < all.size(); ++i)
                if (all[i].uri == uri)
                    found.push_back(all[i]);
            if (found.size() >= atLeast || std::chrono::steady_clock::now() > deadline) {
                m_seen = all.size();
                return found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string Record(const std::string& name = "ONE.DAT") const { return Work(name + ".validator"); }
    std::uint32_t RefTime() const { return profile::GetInt(m_app->GetUserIni(), "ONE", "CurrentRefTime", 0); }

    std::string m_tool;
    std::string m_registrationExtra;
    std::unique_ptr<NginxPeer> m_nginx;
    std::unique_ptr<ft::test::FtpPeer> m_ftp;
    std::size_t m_seen = 0;
};

// What the second and later checks send, what comes back, and that the kept copy is decided
// again against what is installed now.
TEST_F(ConditionalCheck, HttpUnchangedFileIsNotSentAgainAndStillDecidedAgain)
{
    ft::test::TempDir state;
    ft::test::ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
    Serve(Web::Http);

    const Result first = CheckOk();
    EXPECT_EQ(first.count, 2u);
    EXPECT_EQ(first.offered, "Core 2.0, Docs 2.0");
    auto requests = NewRequests("/ONE.DAT");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_TRUE(requests[0].ifNoneMatch.empty()) << "nothing was kept to ask with";
    ASSERT_TRUE(std::filesystem::exists(Record()));
    const std::uint32_t refTime = RefTime();
    EXPECT_NE(refTime, 0u);

    const Result second = CheckOk();
    EXPECT_EQ(second.count, 2u);
    EXPECT_EQ(second.offered, first.offered);
    requests = NewRequests("/ONE.DAT");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 304);
    EXPECT_EQ(requests[0].bodyBytes, 0u);
    EXPECT_FALSE(requests[0].ifNoneMatch.empty());
    EXPECT_FALSE(requests[0].ifModifiedSince.empty());
    EXPECT_EQ(RefTime(), refTime) << "the kept copy is the same file";
    EXPECT_TRUE(std::filesystem::exists(Record()));

    // Installed meanwhile: the kept copy is decided against what is there now.
    Install("1.0", "2.0");
    const Result third = CheckOk();
    EXPECT_EQ(third.count, 1u);
    EXPECT_EQ(third.offered, "Core 2.0");
    EXPECT_EQ(profile::GetInt(m_app->GetWorkDir() + "FRC.DAT", m_tool, "UpdatesAvailable", 99), 1u);
    requests = NewRequests("/ONE.DAT");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 304);

    // Changed on the server: sent whole, and the new items count.
    Publish(kNewerInfo, kPublished + 100);
    const Result fourth = CheckOk();
    EXPECT_EQ(fourth.offered, "Core 3.0");
    requests = NewRequests("/ONE.DAT");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_FALSE(requests[0].ifNoneMatch.empty()) << "the old copy's validator was sent";
    EXPECT_EQ(ReadFile(Work("ONE.DAT")), kNewerInfo);
    EXPECT_NE(RefTime(), 0u);
    // And the new copy is the one confirmed next time.
    EXPECT_EQ(CheckOk().offered, "Core 3.0");
    EXPECT_EQ(NewRequests("/ONE.DAT").at(0).status, 304);

    // Each check is logged once; the unchanged ones say so.
    std::vector<std::string> outcomes;
    std::istringstream log(ReadFile(state / "Veltrax/Freshtrack/freshtrack.log"));
    for (std::string line; std::getline(log, line);)
        outcomes.push_back(line.substr(line.rfind('\t') + 1));
    const std::vector<std::string> expected = {
        "2 updates offered",
        "2 updates offered, information unchanged since the last check",
        "1 update offered, information unchanged since the last check",
        "1 update offered",
        "1 update offered, information unchanged since the last check",
    };
    EXPECT_EQ(outcomes, expected);
    EXPECT_TRUE(TempFiles().empty());
}

// Size and time decide on both protocols: a file replaced by one of the same size and time is
// taken for unchanged and not fetched (the kept copy's items prove it), one of another size is.
TEST_F(ConditionalCheck, SameValidatorKeepsTheCopyOnEitherProtocol)
{
    for (Web web : {Web::Http, Web::Ftp}) {
        SCOPED_TRACE(web == Web::Http ? "HTTP" : "FTP");
        std::filesystem::remove(Work("ONE.DAT"));
        std::filesystem::remove(Record());
        Publish(kInfo, kPublished);
        Serve(web);
        EXPECT_EQ(CheckOk().offered, "Core 2.0, Docs 2.0");
        const std::string record = ReadFile(Record());
        if (web == Web::Ftp) {
            EXPECT_NE(record.find("ftp-time=" + std::to_string(kPublished) + "\n"), std::string::npos) << record;
        }

        // Nothing is fetched: had it been, 2.1 would be offered.
        Publish(kSameSizeInfo, kPublished);
        EXPECT_EQ(CheckOk().offered, "Core 2.0, Docs 2.0");
        EXPECT_EQ(ReadFile(Work("ONE.DAT")), kInfo);

        Publish(kNewerInfo, kPublished);
        EXPECT_EQ(CheckOk().offered, "Core 3.0, Docs 2.0") << "another size is another file";
        EXPECT_EQ(ReadFile(Work("ONE.DAT")), kNewerInfo);
        m_nginx.reset();
        m_ftp.reset();
        m_seen = 0;
    }
}

// A kept copy or record that was changed on disk never stands for the server's file: the next
// check asks plainly and takes what comes.
TEST_F(ConditionalCheck, DamagedKeptCopyIsFetchedPlainly)
{
    struct Damage {
        const char* name;
        std::function<void(const std::string& copy, const std::string& record)> apply;
    };
    const Damage damages[] = {
        {"copy_truncated",
         [](const std::string& copy, const std::string&) { std::filesystem::resize_file(copy, kInfo.size() / 2); }},
        {"copy_same_size_other_bytes",
         [](const std::string& copy, const std::string&) { WriteFile(copy, kSameSizeInfo); }},
        {"copy_removed", [](const std::string& copy, const std::string&) { std::filesystem::remove(copy); }},
        {"record_cut_short",
         [](const std::string&, const std::string& record) {
             const std::string r = ReadFile(record);
             WriteFile(record, r.substr(0, r.size() - 3));
         }},
        {"record_other_crc",
         [](const std::string&, const std::string& record) {
             std::string r = ReadFile(record);
             const auto at = r.find("crc32=") + 6;
             r[at] = r[at] == '0' ? '1' : '0';
             WriteFile(record, r);
         }},
    };
    Serve(Web::Http);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(CheckOk().count, 2u);
        NewRequests("/ONE.DAT");
        // Asked with the kept validator first, so a damaged one is not the only difference.
        ASSERT_EQ(CheckOk().count, 2u);
        ASSERT_EQ(NewRequests("/ONE.DAT").at(0).status, 304);

        d.apply(Work("ONE.DAT"), Record());
        const Result r = CheckOk();
        EXPECT_EQ(r.offered, "Core 2.0, Docs 2.0");
        const auto requests = NewRequests("/ONE.DAT");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].status, 200);
        EXPECT_TRUE(requests[0].ifNoneMatch.empty());
        EXPECT_TRUE(requests[0].ifModifiedSince.empty());
        EXPECT_EQ(ReadFile(Work("ONE.DAT")), kInfo);
        EXPECT_TRUE(std::filesystem::exists(Record()));
    }
}

// A server that says "not modified" to a plain request has given no file: asked once more
// plainly, then the check fails with a text, and nothing is kept that could pass for the file.
TEST_F(ConditionalCheck, NotModifiedWithoutAKeptCopyIsAskedAgainThenRefused)
{
    m_nginx =
        std::make_unique<NginxPeer>(m_site.Path(), NginxPeer::Options{{}, true, "location = /ONE.DAT { return 304; }"});
    SetConfig("RPL_URL", m_nginx->BaseUrl());
    const Result r = Check();
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.outcome.failed);
    EXPECT_EQ(r.outcome.failure,
              "The server at " + m_nginx->BaseUrl()
                  + "ONE.DAT answered \"not modified\" to a request for the whole file, and no copy "
                    "of it is kept here.");
    const auto requests = NewRequests("/ONE.DAT", 2);
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.status, 304);
        EXPECT_TRUE(request.ifNoneMatch.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(Work("ONE.DAT")));
    EXPECT_FALSE(std::filesystem::exists(Record()));
    EXPECT_TRUE(TempFiles().empty());
}

// A failed fetch leaves no record: what is kept is asked for plainly next time.
TEST_F(ConditionalCheck, FailedFetchLeavesNoRecord)
{
    Serve(Web::Http);
    ASSERT_EQ(CheckOk().count, 2u);
    ASSERT_TRUE(std::filesystem::exists(Record()));
    NewRequests("/ONE.DAT"); // the first check's, so that the failed one's is waited for below
    std::filesystem::remove(m_site / "ONE.DAT");
    const Result gone = Check();
    EXPECT_TRUE(gone.outcome.failed);
    EXPECT_NE(gone.outcome.failure.find("404"), std::string::npos) << gone.outcome.failure;
    EXPECT_FALSE(std::filesystem::exists(Record()));
    NewRequests("/ONE.DAT");

    Publish(kInfo, kPublished);
    EXPECT_EQ(CheckOk().count, 2u);
    const auto requests = NewRequests("/ONE.DAT");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].ifNoneMatch.empty());
    EXPECT_EQ(requests[0].status, 200);
}

TEST(KeptRecordTest, RoundTripsAndRefusesWhatIsNotAWholeRecord)
{
    KeptRecord record;
    record.etag = "\"6554f100-3a\"";
    record.lastModified = "Tue, 14 Nov 2023 22:13:20 GMT";
    record.size = 58;
    record.crc = 0x0badf00d;
    const std::string text = FormatKeptRecord(record);
    KeptRecord back;
    ASSERT_TRUE(ParseKeptRecord(text, back)) << text;
    EXPECT_EQ(back.etag, record.etag);
    EXPECT_EQ(back.lastModified, record.lastModified);
    EXPECT_EQ(back.size, 58u);
    EXPECT_EQ(back.crc, 0x0badf00du);
    EXPECT_FALSE(back.ftpSize);

    const std::string refused[] = {
        "",
        text.substr(0, text.size() - 1),                      // no final line end: cut short
        "size=58\ncrc32=0badf00d\n",                          // nothing to ask with
        "etag=\"x\"\ncrc32=0badf00d\n",                       // no size
        "etag=\"x\"\nsize=58\ncrc32=badf00d\n",               // CRC not eight digits
        "etag=\"x\"\nsize=5x8\ncrc32=0badf00d\n",             // size no number
        "ftp-size=1\nftp-time=12a\nsize=1\ncrc32=00000000\n", // time no number
        "etag=\"x\"\nsize=58\ncrc32=0badf00d\nwhat=1\n",      // unknown key
    };
    for (const std::string& t : refused)
        EXPECT_FALSE(ParseKeptRecord(t, back)) << t;
}

// Signed tools: the signature has its own kept copy and validator, and the pair is verified
// again in full on every check, kept or not.
class SignedConditionalCheck : public ConditionalCheck {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ft::test::RunMinisign({"-G", "-W", "-p", m_keys / "a.pub", "-s", m_keys / "a.key"}));
        const std::string pub = ReadFile(m_keys / "a.pub");
        const auto line = pub.find('\n') + 1;
        m_registrationExtra = "PublicKey=" + pub.substr(line, pub.find('\n', line) - line) + "\r\n";
        ConditionalCheck::SetUp();
        // A signed file's items need their hash and size to be offered.
        Publish(Signable(kInfo), kPublished);
        Sign("file:ONE.DAT serial:7 " + ft::test::ExpiresInDays(30), kPublished);
        Serve(Web::Http);
    }
    static std::string Signable(const std::string& info)
    {
        std::string out;
        std::istringstream in(info);
        for (std::string line; std::getline(in, line);) {
            out += line + "\n";
            if (line.rfind("Name=", 0) == 0)
                out += "File=setup.bin\r\nSHA256=" + std::string(64, 'a') + "\r\nBytes=3\r\n";
        }
        return out;
    }
    void Sign(const std::string& comment, std::time_t when)
    {
        ASSERT_TRUE(ft::test::RunMinisign({"-S", "-s", m_keys / "a.key", "-m", m_site / "ONE.DAT", "-t", comment}));
        SetModificationTime(m_site / "ONE.DAT.minisig", when);
    }
    // The statuses of ONE.DAT and its signature since the last call.
    std::pair<int, int> Statuses()
    {
        const auto all = m_nginx->Requests();
        int file = 0, signature = 0, files = 0, signatures = 0;
        for (std::size_t i = m_seen; i < all.size(); ++i) {
            if (all[i].uri == "/ONE.DAT") {
                file = all[i].status;
                ++files;
            } else if (all[i].uri == "/ONE.DAT.minisig") {
                signature = all[i].status;
                ++signatures;
            }
        }
        m_seen = all.size();
        EXPECT_LE(files, 1);
        EXPECT_LE(signatures, 1);
        return {file, signature};
    }
    void ExpectRefused(const std::string& reason)
    {
        const Result r = Check();
        EXPECT_EQ(r.count, 0u);
        EXPECT_TRUE(r.outcome.failed);
        EXPECT_NE(r.outcome.failure.find("is not signed by a trusted key: "), std::string::npos) << r.outcome.failure;
        EXPECT_NE(r.outcome.failure.find(reason), std::string::npos) << r.outcome.failure;
        // Neither the refused pair nor a record that could vouch for it is left.
        for (const char* name : {"ONE.DAT", "ONE.DAT.validator", "ONE.DAT.minisig", "ONE.DAT.minisig.validator"})
            EXPECT_FALSE(std::filesystem::exists(Work(name))) << name;
    }

    ft::test::TempDir m_keys;
};

TEST_F(SignedConditionalCheck, KeptPairIsVerifiedAgainEveryTime)
{
    EXPECT_EQ(CheckOk().count, 2u);
    EXPECT_EQ(Statuses(), std::make_pair(200, 200));
    EXPECT_TRUE(std::filesystem::exists(Record("ONE.DAT.minisig")));

    const Result kept = CheckOk();
    EXPECT_EQ(kept.count, 2u);
    EXPECT_EQ(Statuses(), std::make_pair(304, 304));
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "ONE"), 7u);

    // A new signature over the same file: the new pair is verified and its serial accepted;
    // the file's record stays that of the file, the signature's is the new one's.
    const std::string fileRecord = ReadFile(Record());
    const std::string signatureRecord = ReadFile(Record("ONE.DAT.minisig"));
    Sign("file:ONE.DAT serial:8 " + ft::test::ExpiresInDays(30), kPublished + 50);
    EXPECT_EQ(CheckOk().count, 2u);
    EXPECT_EQ(Statuses(), std::make_pair(304, 200));
    EXPECT_EQ(HighestAcceptedSerial(m_app->Folders(), "ONE"), 8u);
    EXPECT_EQ(ReadFile(Record()), fileRecord);
    EXPECT_NE(ReadFile(Record("ONE.DAT.minisig")), signatureRecord);

    // The kept signature damaged on disk is fetched plainly and the pair still verifies.
    std::filesystem::resize_file(Work("ONE.DAT.minisig"), 10);
    EXPECT_EQ(CheckOk().count, 2u);
    EXPECT_EQ(Statuses(), std::make_pair(304, 200));

    // A later file under the kept signature: the signature no longer fits and is refused, even
    // though the signature itself is unchanged.
    Publish(Signable(kNewerInfo), kPublished + 100);
    ExpectRefused("signature");
    EXPECT_EQ(Statuses(), std::make_pair(200, 304));

    // Signed again, accepted again; then a higher serial accepted elsewhere since makes the
    // kept pair a rollback although the server says both are unchanged.
    Sign("file:ONE.DAT serial:9 " + ft::test::ExpiresInDays(30), kPublished + 150);
    EXPECT_EQ(CheckOk().offered, "Core 3.0, Docs 2.0");
    Statuses();
    ASSERT_TRUE(RecordAcceptedSerial(m_app->Folders(), "ONE", 10));
    ExpectRefused("serial");
    EXPECT_EQ(Statuses(), std::make_pair(304, 304));
    // Nothing refused was kept, so the next check asks plainly (and is refused again).
    ExpectRefused("serial");
    EXPECT_EQ(Statuses(), std::make_pair(200, 200));
    const auto all = m_nginx->Requests();
    ASSERT_GE(all.size(), 2u);
    EXPECT_TRUE(all[all.size() - 1].ifNoneMatch.empty());
    EXPECT_TRUE(all[all.size() - 2].ifNoneMatch.empty());
    EXPECT_TRUE(TempFiles().empty());
}

// Expiry bites on a kept copy: a pair accepted shortly before it expired is refused after, even
// though the server says neither changed.
TEST_F(SignedConditionalCheck, ExpiredKeptPairIsRefusedOnNotModified)
{
    // Seconds enough for the first check on a busy machine; then wait until it has passed.
    const std::time_t expires = std::time(nullptr) + 10;
    Sign("file:ONE.DAT serial:7 expires:" + UtcTime(expires), kPublished);
    const Result first = Check();
    ASSERT_FALSE(first.outcome.failed) << first.outcome.failure;
    EXPECT_EQ(Statuses(), std::make_pair(200, 200));
    while (std::time(nullptr) <= expires + 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ExpectRefused("it expired on " + UtcTime(expires));
    EXPECT_EQ(Statuses(), std::make_pair(304, 304));
}

} // namespace
