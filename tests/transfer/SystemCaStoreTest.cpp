// The machine's own certificate store carries the check when no bundle variable names one: the
// test CA is added to the system's bundle as an administrator would, seen by this process alone
// (a mount namespace of its own, the bundle bound over the system's), so the machine keeps its own.
#include "tests/support/NginxPeer.h"
#include "tests/support/TestCertificates.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/UpdateCheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sched.h>
#include <sys/mount.h>

using namespace ft;
using ft::test::NginxPeer;
using ft::test::ReadFile;
using ft::test::TestCertificates;
using ft::test::WriteFile;

namespace {

// The bundle Debian's libcurl trusts when nothing else is named.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kInfo = "[Core]\r\nVersion=2.0\r\nName=Core 2.0\r\n";

std::string g_noMounts = "not set up";

// Entered before the first test, while the process has one thread.
class PrivateMountsEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        if (unshare(CLONE_NEWNS) != 0)
            g_noMounts = std::string("no mount namespace of its own: ") + std::strerror(errno);
        else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            g_noMounts = std::string("cannot make the mounts private: ") + std::strerror(errno);
        else
            g_noMounts.clear();
    }
};
[[maybe_unused]] testing::Environment* const g_mounts = testing::AddGlobalTestEnvironment(new PrivateMountsEnvironment);

class SystemCaStore : public ft::test::TransferFixture {
protected:
    void SetUp() override
    {
        if (!g_noMounts.empty())
            GTEST_SKIP() << "needs a mount namespace of its own (run as root): " << g_noMounts;
        if (!std::filesystem::exists(kSystemBundle))
            GTEST_SKIP() << "no system bundle at " << kSystemBundle;
        for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, value);
            unsetenv(name);
        }
        m_key = m_dir / "apps/one";
        WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + m_key + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n");
        WriteFile(m_key + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\nMaindir=/opt/one/core\r\n");
        WriteFile(m_site / "ONE.DAT", kInfo);
        StartApp();
    }
    void TearDown() override
    {
        if (m_bound)
            umount2(kSystemBundle, MNT_DETACH);
        for (const auto& [name, value] : m_saved)
            setenv(name.c_str(), value.c_str(), 1);
    }
    CheckOutcome Check()
    {
        CheckOutcome outcome;
        UpdateItemList items;
        std::string message;
        CheckApplication(*m_transfers, m_key, &items, &message, nullptr, &outcome);
        return outcome;
    }

    TestCertificates m_certs;
    std::string m_key;
    bool m_bound = false;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(SystemCaStore, TheTestCaInTheSystemsBundleIsTrustedWithoutAVariable)
{
    NginxPeer nginx(m_site.Path(), {m_certs.Trusted(), true, {}});
    SetConfig("RPL_URL", nginx.BaseUrl());
    // The refusal below holds later fetches back; a clock that runs on does not.
    std::uint32_t now = 1000000;
    m_transfers->SetTickSource([&now] { return now += 100000; });
    // Before: the machine does not know the test CA.
    const CheckOutcome before = Check();
    ASSERT_TRUE(before.failed);
    EXPECT_NE(before.failure.find(nginx.BaseUrl() + "ONE.DAT"), std::string::npos) << before.failure;

    // The machine's bundle with the test CA added, where the system keeps it.
    WriteFile(m_dir / "bundle.pem", ReadFile(kSystemBundle) + "\n" + ReadFile(m_certs.CaFile()));
    ASSERT_EQ(mount((m_dir / "bundle.pem").c_str(), kSystemBundle, nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    m_bound = true;
    const CheckOutcome after = Check();
    EXPECT_FALSE(after.failed) << after.failure << nginx.ErrorOutput();
    EXPECT_EQ(ReadFile(Work("ONE.DAT")), kInfo);
}

} // namespace
