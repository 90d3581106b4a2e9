// Update information over HTTPS from a real TLS server (nginx) whose certificates a test CA
// made in the test signed: what a check trusts, what it refuses and what the refusal says.
#include "catalogue/UpdateItem.h"
#include "tests/support/NginxPeer.h"
#include "tests/support/NginxRequests.h"
#include "tests/support/TestCertificates.h"
#include "tests/transfer/TransferFixture.h"
#include "transfer/DownloadDriver.h"
#include "transfer/UpdateCheck.h"

#include <cstdlib>
#include <optional>

using namespace ft;
using ft::test::NginxPeer;
using ft::test::ReadFile;
using ft::test::TestCertificates;
using ft::test::WriteFile;

namespace {

constexpr const char* kInfo = "[Core]\r\nVersion=2.0\r\nName=Core 2.0\r\n";

// Removes an environment variable for the life of the object.
class ScopedUnset {
public:
    explicit ScopedUnset(const char* name) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        unsetenv(name);
    }
    ~ScopedUnset()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
    }
    ScopedUnset(const ScopedUnset&) = delete;
    ScopedUnset& operator=(const ScopedUnset&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class Https : public ft::test::TransferFixture {
protected:
    void SetUp() override
    {
        m_key = m_dir / "apps/one";
        WriteFile(m_dir / "common/Veltrax/Freshtrack/FRC.DAT",
                  "[" + m_key + "]\r\nVersion=1.0\r\nName=One\r\nRPL_ID=ONE\r\n");
        WriteFile(m_key + "/FRM.DAT", "[Core]\r\nVersion=1.0\r\nMaindir=/opt/one/core\r\n");
        WriteFile(m_site / "ONE.DAT", kInfo);
        StartApp();
    }
    // The test CA is the only one trusted (as a user's CURL_CA_BUNDLE or SSL_CERT_FILE would make it).
    void TrustTestCa() { m_caFile.emplace("SSL_CERT_FILE", m_certs.CaFile()); }
    struct Check {
        std::uint32_t offered = 0;
        std::string message;
        CheckOutcome outcome;
    };
    Check CheckOne()
    {
        Check c;
        UpdateItemList items;
        c.offered = CheckApplication(*m_transfers, m_key, &items, &c.message, nullptr, &c.outcome);
        return c;
    }

    TestCertificates m_certs;
    std::string m_key;
    // Neither a bundle of the machine's environment nor one of another test applies.
    ScopedUnset m_noCurlBundle{"CURL_CA_BUNDLE"};
    ScopedUnset m_noSslFile{"SSL_CERT_FILE"};
    std::optional<ft::test::ScopedEnv> m_caFile;
};

TEST_F(Https, TrustedCertificateCarriesTheCheck)
{
    TrustTestCa();
    NginxPeer nginx(m_site.Path(), {m_certs.Trusted(), true, {}});
    SetConfig("RPL_URL", nginx.BaseUrl());
    ASSERT_EQ(nginx.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
    const Check c = CheckOne();
    EXPECT_FALSE(c.outcome.failed) << c.outcome.failure << nginx.ErrorOutput();
    EXPECT_EQ(c.offered, 1u) << c.message;
    EXPECT_EQ(ReadFile(Work("ONE.DAT")), kInfo);
    const auto requests = ft::test::WaitForRequests(nginx, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/ONE.DAT");
    EXPECT_EQ(requests[0].status, 200);
}

// A user names a bundle as for other TLS clients; CURL_CA_BUNDLE comes before SSL_CERT_FILE.
TEST_F(Https, EitherVariableNamesTheBundle)
{
    NginxPeer nginx(m_site.Path(), {m_certs.Trusted(), true, {}});
    SetConfig("RPL_URL", nginx.BaseUrl());
    {
        ft::test::ScopedEnv bundle("CURL_CA_BUNDLE", m_certs.CaFile());
        ft::test::ScopedEnv other("SSL_CERT_FILE", m_dir / "no-such-bundle.pem");
        std::string error;
        EXPECT_TRUE(DownloadFile(*m_transfers, "ONE.DAT", FetchPurpose::UpdateInfo, error)) << error;
    }
    {
        ft::test::ScopedEnv bundle("SSL_CERT_FILE", m_certs.CaFile());
        std::string error;
        EXPECT_TRUE(DownloadFile(*m_transfers, "ONE.DAT", FetchPurpose::UpdateInfo, error)) << error;
    }
    EXPECT_EQ(ft::test::WaitForRequests(nginx, 2).size(), 2u);
}

// Each refusal names the URL and what was wrong with the certificate, and nothing is offered
// or kept. No request reaches the server: the handshake ends before one is sent.
struct Refusal {
    const char* name;
    NginxPeer::Tls (TestCertificates::*certificate)() const;
    bool trustTestCa;
    const char* cause; // libcurl's own account, as the text carries it
};

class HttpsRefusal : public Https, public testing::WithParamInterface<Refusal> {};

TEST_P(HttpsRefusal, NamesTheUrlAndTheCertificateProblem)
{
    const Refusal& row = GetParam();
    if (row.trustTestCa)
        TrustTestCa();
    NginxPeer nginx(m_site.Path(), {(m_certs.*row.certificate)(), true, {}});
    SetConfig("RPL_URL", nginx.BaseUrl());
    const Check c = CheckOne();
    EXPECT_EQ(c.offered, 0u);
    ASSERT_TRUE(c.outcome.failed);
    const std::string& text = c.outcome.failure;
    EXPECT_EQ(text.rfind("Cannot fetch " + nginx.BaseUrl() + "ONE.DAT: ", 0), 0u) << text;
    EXPECT_NE(text.find(row.cause), std::string::npos) << text;
    EXPECT_EQ(c.message, text);
    EXPECT_FALSE(std::filesystem::exists(Work("ONE.DAT")));
    EXPECT_TRUE(nginx.Requests().empty());
    EXPECT_TRUE(TempFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Certificates, HttpsRefusal,
                         testing::Values(
                             // The machine's store (no bundle named) does not hold the test CA.
                             Refusal{"SystemStoreLacksTheTestCa", &TestCertificates::Trusted, false,
                                     "SSL certificate problem: unable to get local issuer certificate"},
                             Refusal{"WrongHost", &TestCertificates::OtherHost, true,
                                     "no alternative certificate subject name matches target host name '127.0.0.1'"},
                             Refusal{"SelfSigned", &TestCertificates::SelfSigned, true,
                                     "SSL certificate problem: self-signed certificate"},
                             Refusal{"SelfSignedAgainstTheSystemStore", &TestCertificates::SelfSigned, false,
                                     "SSL certificate problem: self-signed certificate"}),
                         ft::test::RowName());

// The named proxy carries HTTPS through a tunnel (CONNECT): the certificate is still checked
// against the server's name, end to end, and the proxy sees no request for the file itself.
class HttpsThroughProxy : public Https {
protected:
    void UseProxy(const ft::test::ProxyPeer& proxy)
    {
        EditProxy([&](CProxySettings& p) {
            p.m_nType = ProxyType::Manual;
            p.m_strAddress = proxy.Address();
            p.m_strPort = std::to_string(proxy.Port());
            p.m_nUsePwd = 0;
        });
    }
    static int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix)
    {
        int n = 0;
        for (const std::string& l : lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(HttpsThroughProxy, TunnelCarriesATrustedCheck)
{
    TrustTestCa();
    NginxPeer nginx(m_site.Path(), {m_certs.Trusted(), true, {}});
    ft::test::ProxyPeer proxy;
    SetConfig("RPL_URL", nginx.BaseUrl());
    UseProxy(proxy);
    const Check c = CheckOne();
    EXPECT_FALSE(c.outcome.failed) << c.outcome.failure << proxy.ErrorOutput();
    EXPECT_EQ(c.offered, 1u);
    EXPECT_EQ(ReadFile(Work("ONE.DAT")), kInfo);
    const auto lines = proxy.Requests();
    EXPECT_EQ(CountPrefix(lines, "CONNECT 127.0.0.1:" + std::to_string(nginx.Port()) + " "), 1)
        << testing::PrintToString(lines);
    EXPECT_EQ(CountPrefix(lines, "GET "), 0) << "the file itself goes through the tunnel";
    const auto requests = ft::test::WaitForRequests(nginx, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/ONE.DAT");
}

TEST_F(HttpsThroughProxy, TunnelStillRefusesAWrongHost)
{
    TrustTestCa();
    NginxPeer nginx(m_site.Path(), {m_certs.OtherHost(), true, {}});
    ft::test::ProxyPeer proxy;
    SetConfig("RPL_URL", nginx.BaseUrl());
    UseProxy(proxy);
    std::string error;
    EXPECT_FALSE(DownloadFile(*m_transfers, "ONE.DAT", FetchPurpose::UpdateInfo, error));
    EXPECT_NE(error.find(nginx.BaseUrl() + "ONE.DAT"), std::string::npos) << error;
    EXPECT_NE(error.find("no alternative certificate subject name matches target host name"), std::string::npos)
        << error;
    EXPECT_EQ(CountPrefix(proxy.Requests(), "CONNECT "), 1);
    EXPECT_TRUE(nginx.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(Work("ONE.DAT")));
}

} // namespace
