// Installer downloads that break off and go on: real cuts against nginx (a cancel once some
// bytes are in, a TCP reset), what the next attempt asks and what the server sent, told by the
// server's own log.
#include "catalogue/UpdateItem.h"
#include "install/Page5.h"
#include "platform/FileSystem.h"
#include "resources/StringFormat.h"
#include "tests/support/NginxPeer.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/Crc32.h"
#include "transfer/DownloadDriver.h"
#include "transfer/FileDigest.h"
#include "transfer/InstallerDownload.h"
#include "transfer/PartialDownload.h"
#include "transfer/TransferRegistry.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <thread>

using namespace ft;
using ft::test::NginxPeer;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

namespace fs = std::filesystem;

// Bytes that differ at every offset from a shifted copy, so a part put at the wrong place
// fails the checksum.
std::string Payload(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + seed + i / 997) & 0xFF);
    return data;
}

constexpr const char* kFile = "tools/setup.bin";

class Resume : public ft::test::TransferFixture {
protected:
    void SetUp() override { StartApp(); }

    // An nginx that sends 256 KB a second, in bursts, so that a cut lands mid-body: the cancel
    // takes effect in the burst after the one that reached the cut, so the files leave at
    // least two bursts after it.
    void StartNginx(bool ranges = true, bool slow = true)
    {
        NginxPeer::Options options;
        options.ranges = ranges;
        if (slow)
            options.serverLines = "limit_rate 256k;";
        m_nginx.reset();
        m_nginx = std::make_unique<NginxPeer>(m_site.Path(), options);
        SetConfig("RPL_URL", m_nginx->BaseUrl());
    }
    // Publishes `content` as the installer and describes it in section [name] (signed items
    // also give SHA256 and Bytes).
    void Publish(const std::string& content) { WriteFile(m_site / kFile, content); }
    void Describe(const std::string& name, const std::string& content)
    {
        WriteFile(m_tmp / "digest", content);
        Sha256 hash{};
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        ASSERT_EQ(FileDigest(m_tmp / "digest", hash, crc, size), 0);
        fs::remove(m_tmp / "digest");
        m_items += "[" + name + "]\r\nVersion=1\r\nName=" + name + "\r\nFile=" + kFile + "\r\nCRC="
            + std::to_string(crc) + "\r\nSHA256=" + Sha256Text(hash) + "\r\nBytes=" + std::to_string(size) + "\r\n";
        WriteFile(m_dir / "T1.DAT", m_items);
    }
    bool Run(const std::string& section, std::string& error, bool* cancelled = nullptr, bool signedItem = false,
             InstallerDownloadOptions* options = nullptr)
    {
        CUpdateItem item;
        EXPECT_TRUE(item.LoadItem(section, m_dir / "T1.DAT"));
        item.SetFromSignedFile(signedItem);
        InstallerDownloadOptions quick;
        quick.retryPauseMs = 10;
        return DownloadAndVerify(*m_transfers, item, error, cancelled, nullptr, options ? options : &quick);
    }
    std::string Dest() const { return Work(kFile); }
    std::string Partial() const { return PartialPathOf(Dest()); }
    std::uint64_t PartialSize() const
    {
        std::error_code ec;
        const auto size = fs::file_size(Partial(), ec);
        return ec ? 0 : size;
    }
    // Starts the download of [section] and cancels it once the partial holds `atLeast` bytes;
    // the bytes then kept.
    std::uint64_t CutAt(const std::string& section, std::uint64_t atLeast, bool signedItem = false)
    {
        std::string error;
        bool cancelled = false;
        auto result = std::async(std::launch::async, [&] { return Run(section, error, &cancelled, signedItem); });
        while (PartialSize() < atLeast && result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
        m_transfers->RequestCancel();
        EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_FALSE(result.get()) << "the download ended before the cut";
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(error, "The download of " + m_nginx->BaseUrl() + kFile + " was cancelled.");
        EXPECT_FALSE(fs::exists(Dest()));
        return PartialSize();
    }
    // Only for the installer: nginx also logs nothing else, but be plain about it.
    std::vector<NginxPeer::Request> Fetches() const
    {
        std::vector<NginxPeer::Request> list;
        for (const auto& r : m_nginx->Requests())
            if (r.uri == std::string("/") + kFile)
                list.push_back(r);
        return list;
    }
    void ExpectPlacedWithoutLeftovers(const std::string& content)
    {
        EXPECT_TRUE(ReadFile(Dest()) == content) << "the placed installer differs";
        EXPECT_FALSE(fs::exists(Partial()));
        EXPECT_FALSE(fs::exists(PartialRecordPathOf(Dest())));
        struct stat st {};
        ASSERT_EQ(stat(Dest().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755 & ~CurrentUmask());
    }

    std::string m_items;
    std::unique_ptr<NginxPeer> m_nginx;
};

// Cut at several places, then the rest is asked for with the validator and only the rest comes.
TEST_F(Resume, ContinuesAfterACutWhereverItFell)
{
    const std::string content = Payload(1024 * 1024, 7);
    Publish(content);
    Describe("App", content);
    StartNginx();
    for (std::uint64_t cut : {std::uint64_t{1}, std::uint64_t{300 * 1024}}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        fs::remove(Dest());
        const std::size_t before = Fetches().size();
        const std::uint64_t kept = CutAt("App", cut);
        ASSERT_GE(kept, cut);
        ASSERT_LT(kept, content.size());
        // The record was written when the body began: it names the URL and the validator.
        PartialRecord record;
        ASSERT_TRUE(ReadPartialRecord(Dest(), record));
        EXPECT_EQ(record.url, m_nginx->BaseUrl() + kFile);
        EXPECT_FALSE(record.validator.empty());
        EXPECT_EQ(record.totalBytes, std::optional<std::uint64_t>(content.size()));

        InstallerDownloadOptions options;
        options.retryPauseMs = 10;
        std::string error;
        ASSERT_TRUE(Run("App", error, nullptr, false, &options)) << error;
        ExpectPlacedWithoutLeftovers(content);
        EXPECT_EQ(options.resumedAt, kept);
        const auto fetches = Fetches();
        ASSERT_EQ(fetches.size(), before + 2);
        const auto& rest = fetches.back();
        EXPECT_EQ(rest.range, "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(rest.ifRange, record.validator);
        EXPECT_EQ(rest.status, 206);
        EXPECT_EQ(rest.bodyBytes, content.size() - kept);
    }
}

// A connection broken in the middle of the body by a server that honours ranges: the next
// request asks for the rest alone, with the validator, and the file placed is right.
TEST_F(Resume, ABrokenConnectionIsContinuedWithTheRest)
{
    const std::string content = Payload(1024 * 1024, 5);
    Publish(content);
    Describe("App", content);
    const std::string file = std::string("break-once/") + kFile;
    const std::size_t at = m_items.find(std::string("File=") + kFile) + 5;
    m_items.replace(at, std::strlen(kFile), file);
    WriteFile(m_dir / "T1.DAT", m_items);
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());

    InstallerDownloadOptions options;
    options.retries = 1;
    options.retryPauseMs = 10;
    std::string error;
    ASSERT_TRUE(Run("App", error, nullptr, false, &options)) << error;
    EXPECT_TRUE(ReadFile(Work(file)) == content) << "the placed installer differs";
    EXPECT_FALSE(fs::exists(PartialPathOf(Work(file))));
    EXPECT_GT(options.resumedAt, 0u);
    EXPECT_LE(options.resumedAt, content.size() / 2);
    // The whole file was asked for once; then, after the break, only the rest.
    std::vector<std::string> asked;
    for (const std::string& line : http.LogLines())
        if (line.rfind("RANGE\t", 0) == 0)
            asked.push_back(line.substr(line.find('\t', 6) + 1));
    ASSERT_EQ(asked.size(), 2u) << testing::PrintToString(http.LogLines());
    EXPECT_EQ(asked[0], "");
    EXPECT_EQ(asked[1].rfind("bytes=" + std::to_string(options.resumedAt) + "- \"", 0), 0u) << asked[1];
}

// The next attempt cannot continue the part it kept: the whole file comes again and is right.
TEST_F(Resume, AServerThatCannotContinueSendsTheWholeFile)
{
    struct Case {
        const char* name;
        bool ranges;
        bool changeFile; // a new file under the same name: another validator
    };
    for (const Case& c : {Case{"no range support", false, false}, Case{"file changed", true, true}}) {
        SCOPED_TRACE(c.name);
        m_items.clear();
        fs::remove(Dest());
        const std::string first = Payload(1024 * 1024, 3);
        const std::string second = c.changeFile ? Payload(1024 * 1024 + 10, 9) : first;
        Publish(first);
        Describe("First", first);
        Describe("Second", second);
        StartNginx(c.ranges);
        const std::uint64_t kept = CutAt("First", 200 * 1024);
        ASSERT_GT(kept, 0u);
        if (c.changeFile) {
            Publish(second);
            // Another time as well as another size: nginx's validator is made of both.
            fs::last_write_time(m_site / kFile, fs::last_write_time(m_site / kFile) + std::chrono::hours(1));
        }
        std::string error;
        InstallerDownloadOptions options;
        options.retryPauseMs = 10;
        ASSERT_TRUE(Run("Second", error, nullptr, false, &options)) << error;
        ExpectPlacedWithoutLeftovers(second);
        EXPECT_EQ(options.resumedAt, 0u);
        const auto fetches = Fetches();
        ASSERT_EQ(fetches.size(), 2u);
        EXPECT_EQ(fetches[1].range, "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(fetches[1].status, 200);
        EXPECT_EQ(fetches[1].bodyBytes, second.size());
        m_nginx.reset();
    }
}

// A partial longer than the file (416), and one whose bytes were damaged: each costs one more
// download, never a loop, and ends with the right file.
TEST_F(Resume, APartialThatCannotBeRightCostsOneDownload)
{
    const std::string content = Payload(1024 * 1024, 5);
    Publish(content);
    Describe("App", content);
    StartNginx();

    // Longer than the file, with the file's own validator: the server cannot serve the range.
    std::uint64_t kept = CutAt("App", 100 * 1024);
    fs::resize_file(Partial(), content.size() + 100);
    std::string error;
    ASSERT_TRUE(Run("App", error)) << error;
    ExpectPlacedWithoutLeftovers(content);
    auto fetches = Fetches();
    ASSERT_EQ(fetches.size(), 3u);
    EXPECT_EQ(fetches[1].status, 416);
    EXPECT_EQ(fetches[1].range, "bytes=" + std::to_string(content.size() + 100) + "-");
    EXPECT_EQ(fetches[2].status, 200);
    EXPECT_EQ(fetches[2].range, "");
    EXPECT_EQ(fetches[2].bodyBytes, content.size());

    // Damaged kept bytes: the rest fits, the checksum does not; all of it is dropped.
    fs::remove(Dest());
    kept = CutAt("App", 300 * 1024);
    std::string damaged = ReadFile(Partial());
    damaged[kept / 2] = static_cast<char>(damaged[kept / 2] ^ 0x5A);
    WriteFile(Partial(), damaged);
    damaged += content.substr(kept);
    EXPECT_FALSE(Run("App", error));
    EXPECT_EQ(error,
              FormatString(170, static_cast<unsigned long>(Crc32(content.data(), content.size())),
                           static_cast<unsigned long>(Crc32(damaged.data(), damaged.size())))
                  + " (" + m_nginx->BaseUrl() + kFile + ")");
    EXPECT_FALSE(fs::exists(Partial()));
    EXPECT_FALSE(fs::exists(PartialRecordPathOf(Dest())));
    EXPECT_FALSE(fs::exists(Dest()));
    ASSERT_TRUE(Run("App", error)) << error;
    ExpectPlacedWithoutLeftovers(content);
    fetches = Fetches();
    ASSERT_EQ(fetches.size(), 6u);
    EXPECT_EQ(fetches[4].status, 206);
    EXPECT_EQ(fetches[4].bodyBytes, content.size() - kept);
    EXPECT_EQ(fetches[5].range, "");
    EXPECT_EQ(fetches[5].bodyBytes, content.size());
}

// A partial is continued only when its record vouches for it.
TEST_F(Resume, APartialWithoutASoundRecordIsNotContinued)
{
    const std::string content = Payload(512 * 1024, 11);
    Publish(content);
    Describe("App", content);
    StartNginx();
    const std::string url = m_nginx->BaseUrl() + kFile;
    struct Case {
        const char* name;
        const char* record; // null: no record file
    };
    for (const Case& c :
         {Case{"no record", nullptr}, Case{"unreadable record", "URL="},
          Case{"another URL", "Freshtrack partial download 1\nURL=http://elsewhere/tools/setup.bin\nValidator=\n"}}) {
        SCOPED_TRACE(c.name);
        fs::remove(Dest());
        fs::create_directories(fs::path(Dest()).parent_path());
        WriteFile(Partial(), content.substr(0, 1000));
        fs::remove(PartialRecordPathOf(Dest()));
        if (c.record)
            WriteFile(PartialRecordPathOf(Dest()), c.record);
        std::string error;
        ASSERT_TRUE(Run("App", error)) << error;
        ExpectPlacedWithoutLeftovers(content);
        EXPECT_EQ(Fetches().back().range, "");
        EXPECT_EQ(Fetches().back().bodyBytes, content.size());
    }
}

// A complete partial left by an agent that ended before checking it is checked and placed
// without a fetch (signed items by their Bytes, others by the size the server gave); a damaged
// one costs one download. The size from the signed information bounds a continued download.
TEST_F(Resume, ACompletePartialIsCheckedWithoutAFetch)
{
    const std::string content = Payload(1024 * 1024, 13);
    Publish(content);
    Describe("App", content);
    StartNginx(true, false);
    for (bool signedItem : {true, false})
        for (bool damaged : {false, true}) {
            SCOPED_TRACE(std::string(signedItem ? "signed, " : "plain, ") + (damaged ? "damaged" : "sound"));
            fs::remove(Dest());
            // The body came whole into the partial, and nothing checked it yet.
            DownloadOptions options;
            options.resumable = true;
            std::string error;
            ASSERT_TRUE(DownloadFile(*m_transfers, m_transfers->Snapshot(), kFile, FetchPurpose::Installer, error,
                                     nullptr, options))
                << error;
            ASSERT_EQ(PartialSize(), content.size());
            EXPECT_FALSE(fs::exists(Dest()));
            if (damaged) {
                std::string bytes = ReadFile(Partial());
                bytes[10] = static_cast<char>(bytes[10] ^ 1);
                WriteFile(Partial(), bytes);
            }
            const std::size_t before = Fetches().size();
            ASSERT_TRUE(Run("App", error, nullptr, signedItem)) << error;
            ExpectPlacedWithoutLeftovers(content);
            EXPECT_EQ(Fetches().size(), before + (damaged ? 1u : 0u));
        }
    // Cut, then continued within the signed size.
    StartNginx();
    fs::remove(Dest());
    const std::uint64_t kept = CutAt("App", 100 * 1024, true);
    std::string error;
    ASSERT_TRUE(Run("App", error, nullptr, true)) << error;
    ExpectPlacedWithoutLeftovers(content);
    EXPECT_EQ(Fetches().back().status, 206);
    EXPECT_EQ(Fetches().back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(Fetches().back().bodyBytes, content.size() - kept);
}

// FTP continues with REST. The kept bytes are made to differ from the server's: only a
// download that really skipped them gives the checksum of kept bytes plus the rest.
TEST_F(Resume, FtpContinuesWithRest)
{
    const std::string content = Payload(400 * 1024, 17);
    Publish(content);
    const std::string kept(150 * 1024, 'K');
    const std::string joined = kept + content.substr(kept.size());
    Describe("Joined", joined);
    Describe("App", content);
    ft::test::FtpPeer ftp(m_site.Path());
    SetConfig("RPL_URL", ftp.BaseUrl());
    fs::create_directories(fs::path(Dest()).parent_path());
    std::string recordError;

    WriteFile(Partial(), kept);
    ASSERT_TRUE(WritePartialRecord(Dest(), PartialRecord{ftp.BaseUrl() + kFile, "", std::nullopt}, recordError));
    InstallerDownloadOptions options;
    options.retryPauseMs = 10;
    std::string error;
    ASSERT_TRUE(Run("Joined", error, nullptr, false, &options)) << error;
    ExpectPlacedWithoutLeftovers(joined);
    EXPECT_EQ(options.resumedAt, kept.size());

    // Longer than the file: the server cannot continue it, and the whole file comes at once.
    fs::remove(Dest());
    WriteFile(Partial(), content + "more");
    ASSERT_TRUE(WritePartialRecord(Dest(), PartialRecord{ftp.BaseUrl() + kFile, "", std::nullopt}, recordError));
    ASSERT_TRUE(Run("App", error, nullptr, false, &options)) << error;
    ExpectPlacedWithoutLeftovers(content);
    EXPECT_EQ(options.resumedAt, 0u);

    // Kept from a file whose modification time was another: the rest would not fit it.
    fs::remove(Dest());
    WriteFile(Partial(), kept);
    ASSERT_TRUE(WritePartialRecord(Dest(), PartialRecord{ftp.BaseUrl() + kFile, "12345", std::nullopt}, recordError));
    ASSERT_TRUE(Run("App", error, nullptr, false, &options)) << error;
    ExpectPlacedWithoutLeftovers(content);
    EXPECT_EQ(options.resumedAt, 0u);
}

// An FTP server that refuses REST (502) cannot continue a partial, but can send the whole
// file: the partial is dropped and the file fetched whole at once, and no back-off starts.
TEST_F(Resume, FtpWithoutRestFetchesTheWholeFileOnce)
{
    const std::string file = "no-rest/setup.bin";
    const std::string content = Payload(300 * 1024, 19);
    WriteFile(m_site / file, content);
    m_items = "[App]\r\nVersion=1\r\nName=App\r\nFile=" + file
        + "\r\nCRC=" + std::to_string(Crc32(content.data(), content.size())) + "\r\n";
    WriteFile(m_dir / "T1.DAT", m_items);
    ft::test::FtpPeer ftp(m_site.Path());
    SetConfig("RPL_URL", ftp.BaseUrl());
    const std::string dest = Work(file);
    fs::create_directories(fs::path(dest).parent_path());
    WriteFile(PartialPathOf(dest), content.substr(0, 100 * 1024));
    std::string recordError;
    ASSERT_TRUE(WritePartialRecord(dest, PartialRecord{ftp.BaseUrl() + file, "", std::nullopt}, recordError));

    InstallerDownloadOptions options;
    options.retryPauseMs = 10;
    std::string error;
    ASSERT_TRUE(Run("App", error, nullptr, false, &options)) << error;
    EXPECT_EQ(options.resumedAt, 0u);
    EXPECT_TRUE(ReadFile(dest) == content) << "the placed installer differs";
    EXPECT_FALSE(fs::exists(PartialPathOf(dest)));
    EXPECT_FALSE(fs::exists(PartialRecordPathOf(dest)));
    std::uint32_t lastFailure = 0;
    EXPECT_FALSE(m_transfers->Registry().LastConnectFailure(lastFailure)) << "a refused REST is no connection failure";
}

// A 206 answer without Content-Range does not say where its bytes belong (this one is the
// whole file): it is refused before its body is written, the partial is dropped, and the next
// attempt asks for the whole file.
TEST_F(Resume, APartWithoutContentRangeIsRefused)
{
    const std::string file = "whole-206/tools/setup.bin";
    const std::string content = Payload(200 * 1024, 23);
    Publish(content);
    m_items = "[App]\r\nVersion=1\r\nName=App\r\nFile=" + file
        + "\r\nCRC=" + std::to_string(Crc32(content.data(), content.size())) + "\r\n";
    WriteFile(m_dir / "T1.DAT", m_items);
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    const std::string dest = Work(file);
    const std::string url = http.BaseUrl() + file;
    fs::create_directories(fs::path(dest).parent_path());
    WriteFile(PartialPathOf(dest), content.substr(0, 1000));
    std::string recordError;
    ASSERT_TRUE(WritePartialRecord(dest, PartialRecord{url, "", content.size()}, recordError));

    std::string error;
    EXPECT_FALSE(Run("App", error));
    EXPECT_EQ(error,
              "The server answered " + url
                  + " with a part of the file (206) that does not say which part "
                    "it is (no Content-Range); it was not taken.");
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(PartialPathOf(dest)));
    EXPECT_FALSE(fs::exists(PartialRecordPathOf(dest)));

    ASSERT_TRUE(Run("App", error)) << error;
    EXPECT_TRUE(ReadFile(dest) == content) << "the placed installer differs";
    EXPECT_FALSE(fs::exists(PartialPathOf(dest)));
}

// A download that breaks off after data came is tried again at once, a few times, not held
// back as a connection failure; giving up then holds later transfers back as before, and keeps
// what came. A cancel ends the pause between tries.
TEST_F(Resume, ABreakMidwayIsTriedAgainAndACancelEndsThePause)
{
    ft::test::HttpPeer http(m_site.Path());
    SetConfig("RPL_URL", http.BaseUrl());
    SetConfig("FTP_Timeout", "600");
    m_items = "[Reset]\r\nVersion=1\r\nName=Reset\r\nFile=reset\r\nCRC=1\r\n";
    WriteFile(m_dir / "T1.DAT", m_items);
    const std::string url = http.BaseUrl() + "reset";
    const auto resets = [&] {
        std::size_t n = 0;
        for (const auto& line : http.LogLines())
            n += line.rfind("GET\t/reset", 0) == 0 ? 1 : 0;
        return n;
    };

    InstallerDownloadOptions options;
    options.retries = 2;
    options.retryPauseMs = 10;
    std::string error;
    bool cancelled = true;
    EXPECT_FALSE(Run("Reset", error, &cancelled, false, &options));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(resets(), 3u);
    EXPECT_EQ(error.rfind("Cannot fetch " + url + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("broke off 3 times"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(PartialPathOf(Work("reset"))));
    PartialRecord record;
    EXPECT_TRUE(ReadPartialRecord(Work("reset"), record));
    EXPECT_EQ(record.url, url);
    // Now held back like any connection that failed.
    EXPECT_FALSE(Run("Reset", error, &cancelled, false, &options));
    ExpectBackOffText(error, url);
    EXPECT_EQ(resets(), 3u);

    // A long pause, ended by the user.
    m_transfers->Registry().RecordConnectFailure(m_transfers->Ticks() - 700 * 1000);
    options.retryPauseMs = 600 * 1000;
    auto result = std::async(std::launch::async, [&] { return Run("Reset", error, &cancelled, false, &options); });
    while (resets() < 4 && result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    // Asked until the pause takes it: a request between two transfers reaches neither.
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        m_transfers->RequestCancel();
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(error, "The download of " + url + " was cancelled.");
    EXPECT_EQ(resets(), 4u);
    EXPECT_TRUE(fs::exists(PartialPathOf(Work("reset"))));
}

// The time left is reckoned from what this fetch brought, not from bytes kept from before.
TEST(ResumeProgress, KeptBytesAreNoSpeed)
{
    // 768 KB of 1 MB after 30 s, 512 KB of it kept: 256 KB in 30 s, so 30 s for the last 256 KB.
    EXPECT_EQ(CPage5::ProgressBlock(768 * 1024, 1024 * 1024, 30000, 512 * 1024),
              FormatString(171, 75, 24, 768ul, 1024ul, "00:00:30"));
    EXPECT_EQ(CPage5::ProgressBlock(768 * 1024, 1024 * 1024, 30000),
              FormatString(171, 75, 24, 768ul, 1024ul, "00:00:10"));
    // A whole file sent instead of the rest counts from 0.
    EXPECT_EQ(CPage5::ProgressBlock(256 * 1024, 1024 * 1024, 30000, 512 * 1024),
              FormatString(171, 25, 74, 256ul, 1024ul, "00:01:30"));
}

} // namespace
