#include "transfer/InstallerDownload.h"
#include "catalogue/UpdateItem.h"
#include "resources/StringFormat.h"
#include "tests/transfer/TransferFixture.h"

#include <chrono>
#include <future>
#include <sys/stat.h>

using namespace ft;
using ft::test::ReadFile;
using ft::test::WriteFile;

namespace {

class Verify : public ft::test::TransferFixture {
protected:
    void SetUp() override
    {
        WriteFile(m_site / "tools/setup.bin", "abc");
        // CRC-32 of "abc" is 0x352441C2 = 891568578.
        WriteFile(m_dir / "T1.DAT",
                  "[Good]\r\nVersion=1\r\nName=Good\r\nFile=tools/setup.bin\r\nCRC=891568578\r\n"
                  "[Bad]\r\nVersion=1\r\nName=Bad\r\nFile=tools/setup.bin\r\nCRC=1\r\n"
                  "[Missing]\r\nVersion=1\r\nName=Missing\r\nFile=tools/none.bin\r\nCRC=0\r\n"
                  "[Escape]\r\nVersion=1\r\nName=Escape\r\nFile=../../etc/passwd\r\nCRC=0\r\n"
                  "[Stalled]\r\nVersion=1\r\nName=Stalled\r\nFile=stall\r\nCRC=0\r\n");
        StartApp();
        m_http = std::make_unique<ft::test::HttpPeer>(m_site.Path());
        SetConfig("RPL_URL", m_http->BaseUrl());
    }
    bool Run(const std::string& section, std::string& error)
    {
        CUpdateItem item;
        EXPECT_TRUE(item.LoadItem(section, m_dir / "T1.DAT"));
        return DownloadAndVerify(*m_transfers, item, error);
    }
    std::unique_ptr<ft::test::HttpPeer> m_http;
};

// A file left at the installer's path by an earlier run is taken only when it is this
// installer: one with another checksum is fetched again, and then checked like any download.
TEST_F(Verify, APresentInstallerIsTakenOnlyWhenItsChecksumMatches)
{
    std::string error;
    ASSERT_TRUE(Run("Good", error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFile(Work("tools/setup.bin")), "abc");
    EXPECT_EQ(m_http->LogLines().size(), 1u);
    // The same installer again: not fetched.
    ASSERT_TRUE(Run("Good", error)) << error;
    EXPECT_EQ(m_http->LogLines().size(), 1u);
    // Replaced by other bytes since: fetched again, and the right bytes are in place.
    WriteFile(Work("tools/setup.bin"), "abd");
    ASSERT_TRUE(Run("Good", error)) << error;
    EXPECT_EQ(ReadFile(Work("tools/setup.bin")), "abc");
    EXPECT_EQ(m_http->LogLines().size(), 2u);
    // An item whose checksum the present file does not have: fetched, refused, deleted.
    EXPECT_FALSE(Run("Bad", error));
    EXPECT_EQ(error, FormatString(170, 1ul, 0x352441C2ul) + " (" + m_http->BaseUrl() + "tools/setup.bin)");
    EXPECT_EQ(m_http->LogLines().size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(Work("tools/setup.bin")));
}

TEST_F(Verify, MismatchDeletesTheFileSoTheNextAttemptDownloadsAgain)
{
    std::string error;
    EXPECT_FALSE(Run("Bad", error));
    EXPECT_EQ(error, FormatString(170, 1ul, 0x352441C2ul) + " (" + m_http->BaseUrl() + "tools/setup.bin)");
    EXPECT_NE(error.find("expected 0x00000001, read 0x352441C2"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Work("tools/setup.bin")));
    EXPECT_FALSE(Run("Bad", error));
    EXPECT_EQ(m_http->LogLines().size(), 2u);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Verify, DownloadFailureKeepsTheDriversText)
{
    std::string error;
    bool cancelled = true;
    CUpdateItem item;
    ASSERT_TRUE(item.LoadItem("Missing", m_dir / "T1.DAT"));
    EXPECT_FALSE(DownloadAndVerify(*m_transfers, item, error, &cancelled));
    EXPECT_EQ(error, "The server refused the download (404 Not Found): " + m_http->BaseUrl() + "tools/none.bin");
    EXPECT_FALSE(cancelled);
}

// The caller can tell a cancel from a failure, and the text says it plainly.
TEST_F(Verify, CancelIsToldApart)
{
    CUpdateItem item;
    ASSERT_TRUE(item.LoadItem("Stalled", m_dir / "T1.DAT"));
    std::string error;
    bool cancelled = false;
    auto result =
        std::async(std::launch::async, [&] { return DownloadAndVerify(*m_transfers, item, error, &cancelled); });
    while (m_transfers->State() == 0 && result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    m_transfers->RequestCancel();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(error, "The download of " + m_http->BaseUrl() + "stall was cancelled.");
    EXPECT_FALSE(std::filesystem::exists(Work("stall")));
}

// Installers used in place from the update folder are checked as they are and never changed:
// a file of another checksum is refused with the text a download would get, as are a missing
// file and a pipe in an installer's place (read without waiting on it).
TEST_F(Verify, InstallersUsedInPlaceAreCheckedAndLeftAlone)
{
    SetConfig("UseLocal", "1");
    SetConfig("RPL_Path", m_site.Path());
    ASSERT_EQ(mkfifo((m_site / "tools/pipe.bin").c_str(), 0600), 0);
    WriteFile(m_dir / "T1.DAT",
              ReadFile(m_dir / "T1.DAT") + "[Pipe]\r\nVersion=1\r\nName=Pipe\r\nFile=tools/pipe.bin\r\nCRC=0\r\n");
    const std::string installer = m_site / "tools/setup.bin";
    const struct {
        const char* section;
        std::string error; // empty: taken
    } cases[] = {
        {"Good", ""},
        {"Bad", FormatString(170, 1ul, 0x352441C2ul) + " (" + installer + ")"},
        {"Missing", "Cannot read " + m_site / "tools/none.bin" + ": No such file or directory"},
        {"Pipe", "Cannot read " + m_site / "tools/pipe.bin" + ": Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        std::string error;
        EXPECT_EQ(Run(c.section, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ReadFile(installer), "abc");
    }
    EXPECT_TRUE(m_http->LogLines().empty());
}

TEST_F(Verify, FileNamesOutsideTheSourceAreRefused)
{
    for (bool local : {false, true}) {
        SetConfig("UseLocal", local ? "1" : "0");
        SetConfig("RPL_Path", m_dir / "updates/");
        std::string error;
        EXPECT_FALSE(Run("Escape", error));
        EXPECT_NE(error.find("../../etc/passwd"), std::string::npos) << error;
    }
    EXPECT_TRUE(m_http->LogLines().empty());
}

} // namespace
