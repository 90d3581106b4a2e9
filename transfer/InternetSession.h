#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ft {

class CProxySettings;
class ICredentialPrompt;
struct TransferControl;

// The connection choice of the proxy settings, fixed when the session opens.
// Seconds a connection may take to be made, and that a transfer may go without any data.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallTimeoutSeconds = 60;

class CInternetSession {
public:
    CInternetSession(int type, std::string proxyList, std::string userAgent);

    int Type() const { return m_type; }
    // Type 2: "scheme=scheme://host:port", built from RPL_URL's scheme.
    const std::string& ProxyList() const { return m_proxyList; }
    const std::string& UserAgent() const { return m_userAgent; }
    // The proxy for a URL: "" for a direct connection, "http://host:port" for a proxy, nullopt
    // for the system's own proxy settings (the proxy environment variables).
    std::optional<std::string> ProxyFor(const std::string& url) const;

    // A connection that is not made in time, or a transfer that goes without data for the
    // stall time, ends with an internet error. Shorter values serve tests.
    void SetTimeouts(long connectSeconds, long stallSeconds);
    long ConnectTimeout() const { return m_connectTimeout; }
    long StallTimeout() const { return m_stallTimeout; }

private:
    int m_type;
    long m_connectTimeout;
    long m_stallTimeout;
    std::string m_proxyList;
    std::string m_userAgent;
};

// Bounds one fetch sets on what a server may do; 0 in a field means that bound is not set.
// The stall time-out of the session applies in every case.
struct FetchLimits {
    // Update-information files: the most bytes the body may have, announced or received, and
    // the seconds the whole fetch may take.
    std::uint64_t maxInfoBytes = 0;
    long infoTimeoutSeconds = 0;
    // Installers: fewer than minRate × minRateWindowSeconds bytes in any such window fails.
    std::uint32_t minRate = 0;
    std::uint32_t minRateWindowSeconds = 60;
    // A file whose size is known beforehand (an installer's Bytes, a signature): a larger body,
    // announced or received, fails before more than these bytes are written.
    std::optional<std::uint64_t> maxBytes;
};

// Opens a session for connection types 0 (direct, proxy variables ignored), 1 (the system's
// proxy) and 2 (the configured proxy for RPL_URL's scheme); null for any other type.
std::unique_ptr<CInternetSession> OpenInternetSession(const CProxySettings& proxy, const std::string& rplUrl);

// Fetches `url` (HTTP, HTTPS or FTP) into the existing file `localPath`, writing the body
// block by block as it arrives. True when the whole body was written, false when the fetch was
// cancelled through `control`. Raises InternetError for connection and protocol failures,
// FileError when the file cannot be written, and TransferFailure when the server refuses the
// file (status 400 and above) or proxy authentication fails or is dismissed. Of `limits`: a file
// larger than allowed, or an FTP size that cannot be read, raises TransferFailure before more
// than the allowed bytes are written; a fetch over its time or below its rate raises
// InternetError. Each text names the URL and the setting.
bool FetchUrl(const CProxySettings& proxy, const CInternetSession& session, const std::string& url,
              const std::string& localPath, TransferControl& control, ICredentialPrompt* prompt,
              const FetchLimits& limits = {});

} // namespace ft
