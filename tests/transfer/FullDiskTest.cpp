// Installer downloads onto a full disk: a small file system mounted over the download folder,
// in a mount namespace of this test's own (as root; skipped elsewhere). What was received can
// never be finished there, so nothing of it may stay and keep the disk full.
#include "catalogue/UpdateItem.h"
#include "tests/support/PrivateMounts.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/Crc32.h"
#include "transfer/InstallerDownload.h"
#include "transfer/PartialDownload.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>

namespace ft::test {

std::string g_privateMountsUnavailable = "not set up";

} // namespace ft::test

using namespace ft;
using ft::test::ReadFile;
using ft::test::ScopedMount;
using ft::test::WriteFile;

namespace {

namespace fs = std::filesystem;

// The namespace is entered before the first test, while the process has one thread (later the
// kernel refuses), and made private so that no mount reaches the rest of the machine.
class PrivateMountsEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        auto& reason = ft::test::g_privateMountsUnavailable;
        if (unshare(CLONE_NEWNS) != 0)
            reason = std::string("no mount namespace of its own: ") + std::strerror(errno);
        else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            reason = std::string("cannot make the mounts private: ") + std::strerror(errno);
        else
            reason.clear();
    }
};

[[maybe_unused]] testing::Environment* const g_mounts = testing::AddGlobalTestEnvironment(new PrivateMountsEnvironment);

constexpr const char* kFile = "tools/setup.bin";
constexpr std::size_t kDiskBytes = 256 * 1024;

class FullDisk : public ft::test::TransferFixture {
protected:
    void SetUp() override
    {
        if (!ft::test::g_privateMountsUnavailable.empty())
            GTEST_SKIP() << "needs mounts of its own (run as root): " << ft::test::g_privateMountsUnavailable;
        StartApp();
        // Four times what the disk holds, so that it fills midway through the body.
        m_content.resize(4 * kDiskBytes);
        for (std::size_t i = 0; i < m_content.size(); ++i)
            m_content[i] = static_cast<char>((i * 131 + i / 997) & 0xFF);
        WriteFile(m_site / kFile, m_content);
        WriteFile(m_dir / "T1.DAT",
                  "[App]\r\nVersion=1\r\nName=App\r\nFile=" + std::string(kFile)
                      + "\r\nCRC=" + std::to_string(Crc32(m_content.data(), m_content.size())) + "\r\n");
        m_http = std::make_unique<ft::test::HttpPeer>(m_site.Path());
        SetConfig("RPL_URL", m_http->BaseUrl());
        fs::create_directories(Work("tools"));
        std::string error;
        ASSERT_TRUE(ScopedMount::Tmpfs(Work("tools/"), kDiskBytes, m_disk, error)) << error;
    }
    bool Run(std::string& error)
    {
        CUpdateItem item;
        EXPECT_TRUE(item.LoadItem("App", m_dir / "T1.DAT"));
        InstallerDownloadOptions options;
        options.retryPauseMs = 10;
        return DownloadAndVerify(*m_transfers, item, error, nullptr, nullptr, &options);
    }
    std::vector<std::string> Left() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Work("tools")))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::string m_content;
    std::unique_ptr<ft::test::HttpPeer> m_http;
    std::unique_ptr<ScopedMount> m_disk;
};

// The disk fills while the body arrives: the text names the file and the cause, and neither
// the partial nor its record stays. With room again, the next attempt fetches it whole.
TEST_F(FullDisk, FillingUpWhileReceivingLeavesNoPartial)
{
    std::string error;
    EXPECT_FALSE(Run(error));
    EXPECT_EQ(error,
              "An error occurred while accessing " + PartialPathOf(Work(kFile))
                  + ": No space left on device. What had been downloaded was removed: it cannot be finished "
                    "without free space there.");
    EXPECT_EQ(Left(), std::vector<std::string>());

    m_disk.reset();
    ASSERT_TRUE(Run(error)) << error;
    EXPECT_TRUE(ReadFile(Work(kFile)) == m_content) << "the placed installer differs";
}

// A partial kept from an earlier attempt on a disk that has filled up since: its record cannot
// be written for the next fetch, and the partial goes with it, giving its space back.
TEST_F(FullDisk, AKeptPartialGoesWhenItsRecordCannotBeWritten)
{
    const std::string dest = Work(kFile);
    WriteFile(PartialPathOf(dest), m_content.substr(0, 64 * 1024));
    std::string recordError;
    ASSERT_TRUE(WritePartialRecord(dest, PartialRecord{m_http->BaseUrl() + kFile, "", m_content.size()}, recordError));
    ASSERT_TRUE(m_disk->Fill("filler"));

    std::string error;
    EXPECT_FALSE(Run(error));
    EXPECT_EQ(error,
              "Cannot write the record of the partial download " + PartialRecordPathOf(dest)
                  + ": No space left on device");
    EXPECT_EQ(Left(), std::vector<std::string>({"filler"}));
}

} // namespace
