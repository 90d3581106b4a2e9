#pragma once
#include "config/ProxySettings.h"

#include <cstdint>
#include <functional>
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
    CInternetSession(ProxyType type, std::string proxyList, std::string userAgent);

    ProxyType Type() const { return m_type; }
    // ProxyType::Manual: "scheme=scheme://host:port", built from RPL_URL's scheme.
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
    ProxyType m_type;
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
    // A file whose size is known or bounded beforehand (an installer's Bytes or Size, a
    // signature): a larger body, announced or received, fails before more than these bytes are
    // written.
    std::optional<std::uint64_t> maxBytes;
    // Where that bound comes from, for the text of a body that passes it ("Config ..."); empty
    // for a size known exactly.
    std::string maxBytesReason;
};

struct FetchResult;

// What a fetch asks beyond the whole file.
struct FetchRequest {
    // Above 0: only the bytes from this offset on are asked for (HTTP Range, FTP REST) and
    // appended to the local file, which already holds that many. HTTP sends `ifRange` (an ETag
    // or a Last-Modified date) with it, so a changed file comes whole (200) instead.
    std::uint64_t resumeFrom = 0;
    std::string ifRange;
    // A conditional fetch (HTTP): the file is not sent again (304) when it still matches.
    std::string ifNoneMatch;
    std::string ifModifiedSince;
    // A conditional fetch (FTP): when the server gives size and modification time and both
    // equal these, nothing is fetched and the result says not modified.
    std::optional<std::uint64_t> ftpKnownSize;
    std::string ftpKnownTime; // seconds since the epoch, in decimal, as FetchResult gives it
    // Called once, at the first body byte of the file (not of a refusal), with what the answer
    // said so far: status, validators, whether it continues the file, its whole size when
    // known. A resumed download records the validator here, before the body, so that a
    // partial file left by an agent that was killed can still be continued.
    std::function<void(const FetchResult&)> onBodyStart;
};

// What the server said about the file, for the caller's records.
struct FetchResult {
    long status = 0;          // the final HTTP status; 0 for FTP
    bool notModified = false; // a conditional fetch found the file unchanged: nothing was written
    bool resumed = false;     // the body was the rest of the file from resumeFrom, appended
    // The file's validators: HTTP ETag and Last-Modified as sent; FTP size and MDTM time
    // (seconds since the epoch, in decimal).
    std::string etag;
    std::string lastModified;
    std::optional<std::uint64_t> ftpSize;
    std::string ftpTime;
    // Bytes written to the local file by this fetch (after resumeFrom when resumed).
    std::uint64_t bodyBytes = 0;
    // Seconds a 429 or 503 answer asked to wait (Retry-After), 0 when none was given.
    long retryAfterSeconds = 0;
    // The whole file's size, when the answer gave it (Content-Length, Content-Range, SIZE).
    std::optional<std::uint64_t> totalBytes;
    // The fetch broke off (an internet error: reset, stall, too slow) after body bytes came:
    // not a failure to connect, and worth continuing.
    bool interrupted = false;
};

// The longest wait a server's Retry-After can impose on the agent.
constexpr long kMaxRetryAfterSeconds = 3600;

// The seconds a Retry-After value asks for, given as seconds or as an HTTP date (against
// `now`, seconds since the epoch), at most kMaxRetryAfterSeconds; nullopt when it cannot be
// read.
std::optional<long> ParseRetryAfter(const std::string& value, long long now);

// Opens a session for connection types 0 (direct, proxy variables ignored), 1 (the system's
// proxy) and 2 (the configured proxy for RPL_URL's scheme); null for any other type.
std::unique_ptr<CInternetSession> OpenInternetSession(const CProxySettings& proxy, const std::string& rplUrl);

// Fetches `url` (HTTP, HTTPS or FTP) into the existing file `localPath`, writing the body
// block by block as it arrives (from its start, or after request.resumeFrom when the server
// sends the rest; a server that sends the whole file instead has it written from the start,
// and a 416 answer is a TransferFailure, as is a 206 answer without a Content-Range). A 429 or 503 answer is a TransferFailure whose text
// gives the wait the server asked for; the wait is in result->retryAfterSeconds. True when the whole body was written, false when the fetch was
// cancelled through `control`. Raises InternetError for connection and protocol failures,
// FileError when the file cannot be written, and TransferFailure when the server refuses the
// file (status 400 and above) or proxy authentication fails or is dismissed. Of `limits`: a file
// larger than allowed, or an FTP size that cannot be read, raises TransferFailure before more
// than the allowed bytes are written; a fetch over its time or below its rate raises
// InternetError. Each text names the URL and the setting.
bool FetchUrl(const CProxySettings& proxy, const CInternetSession& session, const std::string& url,
              const std::string& localPath, TransferControl& control, ICredentialPrompt* prompt,
              const FetchLimits& limits = {}, const FetchRequest& request = {}, FetchResult* result = nullptr);

} // namespace ft
