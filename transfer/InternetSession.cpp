#include "transfer/InternetSession.h"

#include "config/ProxySettings.h"
#include "config/TransferSnapshot.h"
#include "platform/CredentialPrompt.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/SystemProxy.h"
#include "platform/TickCount.h"
#include "platform/UserLog.h"
#include "resources/ResourceIds.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/ErrorText.h"
#include "transfer/TransferRegistry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace ft {

namespace {

constexpr long kReceiveBuffer = 512 * 1024;
constexpr std::uint32_t kReportIntervalMs = 5000;
// Bytes of one FTP reply kept for messages, well over what a message shows.
constexpr std::size_t kMaxReplyKept = 4 * kMaxErrorMessage;

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string SchemeOf(const std::string& url)
{
    auto pos = url.find("://");
    return pos == std::string::npos ? std::string() : url.substr(0, pos);
}

// Sites see who asks, and which version, in their logs.
std::string UserAgentText()
{
    return std::string("Freshtrack/") + FT_PROJECT_VERSION;
}

// The CA bundle a user or a test names in the environment, as other TLS clients take it;
// without one, the library's default is the system's store.
std::string CaBundleFromEnvironment()
{
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
        if (const char* value = std::getenv(name); value && *value)
            return value;
    return {};
}

bool IsTlsFailure(CURLcode rc)
{
    return rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE
        || rc == CURLE_SSL_CERTPROBLEM || rc == CURLE_SSL_CIPHER || rc == CURLE_SSL_ISSUER_ERROR
        || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH || rc == CURLE_SSL_INVALIDCERTSTATUS;
}

struct CurlHandle {
    CURL* h = curl_easy_init();
    ~CurlHandle()
    {
        if (h)
            curl_easy_cleanup(h);
    }
};

// Which bound of FetchLimits ended a fetch.
enum class LimitHit { None, Size, UnreadableSize, Rate };

using Clock = std::chrono::steady_clock;

// What the callbacks of one fetch share.
// What one attempt of a fetch learns and counts. A fetch makes a fresh one for each attempt
// (a retry with proxy credentials starts from nothing), so no field can be left over.
struct FetchAttempt {
    LimitHit hit = LimitHit::None;
    std::uint64_t received = 0; // body bytes taken, counted only under a size limit
    std::string announced;      // the size the server announced, when that was too large
    std::string sizeReply;      // FTP: a SIZE reply whose number cannot be read
    // Body bytes so far at moments at least a second apart, for the rate over the last window.
    std::deque<std::pair<Clock::time_point, curl_off_t>> samples;
    std::uint32_t total = 0;
    std::uint32_t lastReport = 0;
    std::string statusLine;              // HTTP: the last status line
    long proxyAuthScheme = CURLAUTH_ANY; // from the proxy's last demand
    std::string reply;                   // FTP: the reply being read
    std::string lastReply;               // FTP: the last complete reply
    std::string lastReplyCode;           // its three digits while a multi-line reply is read
    // Where the body goes in the file: resumeFrom for a 206 (or an FTP REST), else 0. Settled
    // by the final status line, applied at the first body byte.
    std::uint64_t base = 0;
    bool positioned = false;
    std::uint64_t written = 0;                  // body bytes written by this fetch
    std::string etag, lastModified, retryAfter; // headers of the last answer
    std::string contentRange;                   // a 206 whose range does not start at resumeFrom
    bool sawContentRange = false;               // the answer so far has a Content-Range
    // A 206 that does not say which part it is: nothing tells where its bytes go.
    bool partWithoutRange = false;
    // FTP with the modification time asked for: its MDTM answer ("213 YYYYMMDDHHMMSS"), which
    // comes before SIZE's, has the same code and is no size.
    bool mdtmPending = false;
};

// One fetch: what stays for all its attempts, and the attempt under way.
struct Fetch : FetchAttempt {
    CURL* curl = nullptr;
    int fd = -1;
    int writeError = 0;
    TransferControl* control = nullptr;
    const FetchLimits* limits = nullptr;
    // Resuming: the bytes the file already holds, asked to be skipped.
    std::uint64_t resumeFrom = 0;
    const FetchRequest* request = nullptr;

    // Starts an attempt: everything it learns or counts is made fresh.
    void BeginAttempt(Clock::time_point started, bool ftp)
    {
        static_cast<FetchAttempt&>(*this) = FetchAttempt{};
        lastReport = GetTickCount32();
        samples.assign(1, {started, 0});
        mdtmPending = ftp;
    }
};

std::string TrimLine(std::string text);

// An MDTM answer: "213 " and fourteen digits, perhaps with a fraction of a second.
bool IsMdtmReply(const std::string& line)
{
    const std::string text = TrimLine(line.substr(4));
    const std::string whole = text.substr(0, text.find('.'));
    return whole.size() == 14 && whole.find_first_not_of("0123456789") == std::string::npos;
}

bool IsHttpScheme(CURL* curl);

// What the answer said when its body starts, for FetchRequest::onBodyStart.
void ReportBodyStart(const Fetch& f)
{
    if (!f.request || !f.request->onBodyStart)
        return;
    FetchResult said;
    const bool http = IsHttpScheme(f.curl);
    if (http)
        curl_easy_getinfo(f.curl, CURLINFO_RESPONSE_CODE, &said.status);
    said.etag = f.etag;
    said.lastModified = f.lastModified;
    said.resumed = f.base > 0;
    curl_off_t length = -1;
    curl_easy_getinfo(f.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0)
        said.totalBytes = static_cast<std::uint64_t>(length) + f.base;
    if (!http) {
        said.ftpSize = said.totalBytes;
        curl_off_t when = -1;
        curl_easy_getinfo(f.curl, CURLINFO_FILETIME_T, &when);
        if (when >= 0)
            said.ftpTime = std::to_string(when);
    }
    // Called from the library: nothing may be thrown through it.
    try {
        f.request->onBodyStart(said);
    } catch (...) {
    }
}

// The most bytes the body may have, when anything bounds it.
std::optional<std::uint64_t> SizeBound(const FetchLimits& limits)
{
    if (limits.maxInfoBytes && (!limits.maxBytes || limits.maxInfoBytes <= *limits.maxBytes))
        return limits.maxInfoBytes;
    return limits.maxBytes;
}

// The value of a run of decimal digits; nullopt when it is empty, has another character or
// does not fit 64 bits.
std::optional<std::uint64_t> ParseDigits(const std::string& digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::string TrimLine(std::string text)
{
    text.erase(0, text.find_first_not_of(" \t"));
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// The three-digit code of an HTTP status line; 0 when it has none.
int StatusCodeOf(const std::string& statusLine)
{
    const auto space = statusLine.find(' ');
    if (space == std::string::npos || statusLine.size() < space + 4)
        return 0;
    const auto code = ParseDigits(statusLine.substr(space + 1, 3));
    return code ? static_cast<int>(*code) : 0;
}

// True for an HTTP status line of a 2xx answer: its body is the file.
bool IsSuccessStatus(const std::string& statusLine)
{
    auto space = statusLine.find(' ');
    return space != std::string::npos && statusLine.size() > space + 1 && statusLine[space + 1] == '2';
}

// An FTP SIZE answer ("213 N"), N being the run of digits that ends the line, as libcurl reads
// it. libcurl reports no error for a number it cannot read and may take it as 0 (an empty
// file), so such an answer is refused here, whatever the libcurl version.
void CheckSizeReply(Fetch& f, std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.compare(0, 4, "213 ") != 0)
        return;
    std::size_t start = line.size();
    while (start > 4 && std::isdigit(static_cast<unsigned char>(line[start - 1])))
        --start;
    const auto size = ParseDigits(line.substr(start));
    if (!size) {
        f.hit = LimitHit::UnreadableSize;
        f.sizeReply = line;
    } else if (const auto bound = SizeBound(*f.limits); bound && *size > *bound) {
        f.hit = LimitHit::Size;
        f.announced = line.substr(start);
    }
}

bool IsHttpScheme(CURL* curl)
{
    char* scheme = nullptr;
    curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
    return scheme && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* f = static_cast<Fetch*>(user);
    std::string line(data, size * count);
    if (strncasecmp(line.c_str(), "Proxy-Authenticate:", 19) == 0) {
        // Answer in the scheme the proxy asked for, without a round trip to find it out.
        std::string scheme = line.substr(19);
        scheme.erase(0, scheme.find_first_not_of(" \t"));
        struct {
            const char* name;
            long bit;
        } const schemes[] = {{"Basic", CURLAUTH_BASIC},
                             {"Digest", CURLAUTH_DIGEST},
                             {"NTLM", CURLAUTH_NTLM},
                             {"Negotiate", CURLAUTH_NEGOTIATE}};
        for (const auto& s : schemes)
            if (strncasecmp(scheme.c_str(), s.name, std::strlen(s.name)) == 0)
                f->proxyAuthScheme = s.bit;
        return size * count;
    }
    if (line.rfind("HTTP/", 0) == 0) {
        f->statusLine = line;
        while (!f->statusLine.empty() && (f->statusLine.back() == '\r' || f->statusLine.back() == '\n'))
            f->statusLine.pop_back();
        f->etag.clear();
        f->lastModified.clear();
        f->retryAfter.clear();
        f->sawContentRange = false;
        // Only a 206 continues the file; any other body is the whole file.
        auto space = f->statusLine.find(' ');
        f->base = space != std::string::npos && f->statusLine.compare(space + 1, 3, "206") == 0 ? f->resumeFrom : 0;
        return size * count;
    }
    if (!f->statusLine.empty() && IsHttpScheme(f->curl)) {
        if (strncasecmp(line.c_str(), "ETag:", 5) == 0)
            f->etag = TrimLine(line.substr(5));
        else if (strncasecmp(line.c_str(), "Last-Modified:", 14) == 0)
            f->lastModified = TrimLine(line.substr(14));
        else if (strncasecmp(line.c_str(), "Retry-After:", 12) == 0)
            f->retryAfter = TrimLine(line.substr(12));
        else if (strncasecmp(line.c_str(), "Content-Range:", 14) == 0)
            f->sawContentRange = true;
        if (strncasecmp(line.c_str(), "Content-Range:", 14) == 0 && f->base > 0) {
            // "bytes N-M/T": a part that does not start where the file ends cannot continue it.
            const std::string value = TrimLine(line.substr(14));
            const auto dash = value.find('-');
            const auto start = dash == std::string::npos || value.compare(0, 6, "bytes ") != 0
                ? std::nullopt
                : ParseDigits(value.substr(6, dash - 6));
            if (!start || *start != f->base) {
                f->contentRange = value;
                return 0;
            }
        }
        // The end of the headers: a part must say which part of the file it is.
        if (TrimLine(line).empty() && !f->sawContentRange && StatusCodeOf(f->statusLine) == 206) {
            f->partWithoutRange = true;
            return 0;
        }
        // An HTTP header. A file announced larger than allowed is refused before its body.
        const auto bound = SizeBound(*f->limits);
        if (bound && strncasecmp(line.c_str(), "Content-Length:", 15) == 0 && IsSuccessStatus(f->statusLine)) {
            const std::string value = TrimLine(line.substr(15));
            const auto length = ParseDigits(value);
            // Digits too many for 64 bits announce more than any limit; a length that is not a
            // number is libcurl's to refuse, and the received bytes are counted anyway.
            const bool allDigits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
            if (allDigits && (!length || *length > *bound || f->base > *bound - *length)) {
                f->hit = LimitHit::Size;
                f->announced = value;
                return 0;
            }
        }
        return size * count;
    }
    // FTP replies: "NNN text" ends a reply, "NNN-text" starts a multi-line one.
    bool coded = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0]))
        && std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
    if (f->reply.empty() && coded && line[3] == '-')
        f->lastReplyCode = line.substr(0, 3);
    // A reply that never ends must not grow without end; a message shows only its start.
    if (f->reply.size() < kMaxReplyKept)
        f->reply += line.substr(0, kMaxReplyKept - f->reply.size());
    if (coded && line[3] == ' ' && (f->lastReplyCode.empty() || line.compare(0, 3, f->lastReplyCode) == 0)) {
        f->lastReply = f->reply;
        f->reply.clear();
        f->lastReplyCode.clear();
        if (line.compare(0, 4, "350 ") == 0 && f->resumeFrom > 0)
            f->base = f->resumeFrom; // the server takes the REST
        if (f->mdtmPending && line.compare(0, 4, "213 ") == 0 && IsMdtmReply(line))
            f->mdtmPending = false;
        else
            CheckSizeReply(*f, line);
        if (f->hit != LimitHit::None)
            return 0;
    }
    return size * count;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user)
{
    auto* f = static_cast<Fetch*>(user);
    const size_t n = size * count;
    if (IsHttpScheme(f->curl)) {
        long code = 0;
        curl_easy_getinfo(f->curl, CURLINFO_RESPONSE_CODE, &code);
        // A refusal's body (an error page, a proxy's demand) is not the file.
        if (code >= 400)
            return n;
    }
    if (!f->positioned) {
        // The first body byte: a resumed body follows what the file holds, any other replaces it.
        f->positioned = true;
        if (ftruncate(f->fd, static_cast<off_t>(f->base)) != 0
            || lseek(f->fd, static_cast<off_t>(f->base), SEEK_SET) < 0) {
            f->writeError = errno;
            return 0;
        }
        f->total = static_cast<std::uint32_t>(f->base);
        ReportBodyStart(*f);
    }
    if (const auto bound = SizeBound(*f->limits)) {
        // Nothing of the block that would cross the limit is written.
        if (f->base > *bound || n > *bound - f->base - f->received) {
            f->hit = LimitHit::Size;
            return 0;
        }
        f->received += n;
    }
    TransferControl* c = f->control;
    if (c->progress && c->context) {
        f->total += static_cast<std::uint32_t>(n);
        std::uint32_t now = GetTickCount32();
        if (now - f->lastReport > kReportIntervalMs) {
            c->progress(c->context, f->total);
            f->lastReport = GetTickCount32();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(f->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            f->writeError = errno;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    f->written += n;
    // Stop after the block that was written when a cancel was requested.
    return c->cancel ? 0 : n;
}

int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    // Called about once a second even while no data arrives, so a cancel is never stuck and
    // the rate is looked at on time.
    auto* f = static_cast<Fetch*>(user);
    if (f->control->cancel)
        return 1;
    const FetchLimits& limits = *f->limits;
    if (limits.minRate == 0 || limits.minRateWindowSeconds == 0)
        return 0;
    const auto now = Clock::now();
    const auto windowStart = now - std::chrono::seconds(limits.minRateWindowSeconds);
    if (now - f->samples.back().first >= std::chrono::seconds(1))
        f->samples.emplace_back(now, received);
    // Keep the last sample taken at or before the window's start: the bytes since then count.
    while (f->samples.size() > 1 && f->samples[1].first <= windowStart)
        f->samples.pop_front();
    const auto& [then, bytesThen] = f->samples.front();
    const auto needed = static_cast<curl_off_t>(limits.minRate) * static_cast<curl_off_t>(limits.minRateWindowSeconds);
    if (then <= windowStart && received - bytesThen < needed) {
        f->hit = LimitHit::Rate;
        return 1;
    }
    return 0;
}

[[noreturn]] void ThrowLimitFailure(const Fetch& f, const std::string& url, FetchResult* result)
{
    const FetchLimits& limits = *f.limits;
    const std::string shown = RemoveUrlCredentials(url);
    switch (f.hit) {
    case LimitHit::Size: {
        const std::uint64_t bound = SizeBound(limits).value_or(0);
        std::string text = limits.maxInfoBytes && bound == limits.maxInfoBytes
            ? InfoFileTooLargeText(shown, bound)
            : FormatString(ids::kDownloadTooLarge, shown.c_str(), std::to_string(bound).c_str(),
                           (limits.maxBytesReason.empty()
                                ? LoadString(ids::kBoundExpected)
                                : FormatString(ids::kBoundAllowed, limits.maxBytesReason.c_str()))
                               .c_str());
        if (!f.announced.empty())
            text += FormatString(ids::kServerAnnouncedSize, f.announced.c_str());
        throw TransferFailure(text);
    }
    case LimitHit::UnreadableSize:
        throw TransferFailure(FormatString(ids::kUnreadableSize, shown.c_str(), f.sizeReply.c_str()));
    case LimitHit::Rate:
        if (result)
            result->interrupted = f.written > 0;
        throw InternetError(CURLE_OPERATION_TIMEDOUT, std::string(),
                            FormatString(ids::kDownloadTooSlow, shown.c_str(), std::to_string(limits.minRate).c_str(),
                                         std::to_string(limits.minRateWindowSeconds).c_str(), kMinDownloadRateKey));
    case LimitHit::None:
        break;
    }
    throw std::logic_error("no limit was reached");
}

// The text of a fetch that failed with `rc`: the URL, or the proxy when the failure was
// reaching it, then the library's text (and an FTP server's reply).
std::string FetchFailureText(CURLcode rc, const std::string& url, const std::string& proxyName, long connectCode,
                             const std::string& reply, const std::string& detail)
{
    std::string cause = ErrorRecordText({ErrorDomain::Internet, rc, reply});
    // The library's own account says which certificate check failed and for which host.
    if (IsTlsFailure(rc) && !detail.empty())
        cause += " (" + detail + ")";
    const std::string shown = RemoveUrlCredentials(url);
    if (!proxyName.empty()) {
        // A connection that is not made goes to the proxy, the first hop.
        if (rc == CURLE_COULDNT_RESOLVE_PROXY || (rc == CURLE_COULDNT_CONNECT && connectCode == 0))
            return FormatString(ids::kProxyUnreachable, proxyName.c_str(), shown.c_str(), cause.c_str());
        if (connectCode >= 300)
            return FormatString(ids::kProxyRefused, proxyName.c_str(), shown.c_str(),
                                std::to_string(connectCode).c_str(), cause.c_str());
    }
    return FormatString(ids::kCannotFetch, shown.c_str(), cause.c_str());
}

} // namespace

std::optional<long> ParseRetryAfter(const std::string& value, long long now)
{
    const std::string text = TrimLine(value);
    long long seconds = 0;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        // Any number of digits is a number of seconds; too many for 64 bits is over the cap.
        const auto digits = ParseDigits(text);
        seconds = !digits || *digits > static_cast<std::uint64_t>(kMaxRetryAfterSeconds)
            ? kMaxRetryAfterSeconds
            : static_cast<long long>(*digits);
    } else {
        const time_t when = curl_getdate(text.c_str(), nullptr);
        if (when == static_cast<time_t>(-1))
            return std::nullopt;
        seconds = std::clamp<long long>(static_cast<long long>(when) - now, 0, kMaxRetryAfterSeconds);
    }
    return static_cast<long>(seconds);
}

CInternetSession::CInternetSession(ProxyType type, std::string proxyList, std::string userAgent)
    : m_type(type), m_connectTimeout(kConnectTimeoutSeconds), m_stallTimeout(kStallTimeoutSeconds),
      m_proxyList(std::move(proxyList)), m_userAgent(std::move(userAgent))
{
}

void CInternetSession::SetTimeouts(long connectSeconds, long stallSeconds)
{
    m_connectTimeout = connectSeconds;
    m_stallTimeout = stallSeconds;
}

std::optional<std::string> CInternetSession::ProxyFor(const std::string& url) const
{
    if (m_type == ProxyType::System)
        return std::nullopt;
    if (m_type != ProxyType::Manual)
        return std::string();
    // "scheme=scheme://host:port": libcurl reaches every proxy over HTTP.
    auto eq = m_proxyList.find('=');
    auto sep = m_proxyList.find("://", eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || sep == std::string::npos)
        return std::string();
    std::string scheme = m_proxyList.substr(0, eq);
    if (scheme.empty() || strcasecmp(scheme.c_str(), SchemeOf(url).c_str()) != 0)
        return std::string();
    return "http://" + m_proxyList.substr(sep + 3);
}

std::unique_ptr<CInternetSession> OpenInternetSession(const CProxySettings& proxy, const std::string& rplUrl)
{
    InitCurlOnce();
    switch (proxy.m_nType) {
    case ProxyType::Direct:
    case ProxyType::System:
        return std::make_unique<CInternetSession>(proxy.m_nType, std::string(), UserAgentText());
    case ProxyType::Manual: {
        std::string scheme = SchemeOf(rplUrl);
        std::string list = FormatText("%s=%s://%s:%s", scheme.c_str(), scheme.c_str(), proxy.m_strAddress.c_str(),
                                      proxy.m_strPort.c_str());
        return std::make_unique<CInternetSession>(ProxyType::Manual, list, UserAgentText());
    }
    default:
        return nullptr;
    }
}

bool FetchUrl(const CProxySettings& proxy, const CInternetSession& session, const std::string& url,
              const std::string& localPath, TransferControl& control, ICredentialPrompt* prompt,
              const FetchLimits& limits, const FetchRequest& request, FetchResult* result)
{
    InitCurlOnce();
    CurlHandle handle;
    if (!handle.h)
        throw InternetError(CURLE_FAILED_INIT);
    CURL* curl = handle.h;
    Fetch f;
    f.curl = curl;
    f.control = &control;
    f.limits = &limits;
    f.request = &request;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, session.UserAgent().c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, session.ConnectTimeout());
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, session.StallTimeout());
    if (limits.infoTimeoutSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.infoTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &f);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    const std::string caBundle = CaBundleFromEnvironment();
    if (!caBundle.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, caBundle.c_str());
    }
    const bool ftp = strcasecmp(SchemeOf(url).c_str(), "ftp") == 0;
    f.resumeFrom = request.resumeFrom;
    struct SList {
        curl_slist* list = nullptr;
        ~SList() { curl_slist_free_all(list); }
        void Add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
    } headers;
    if (request.resumeFrom > 0) {
        if (ftp) {
            curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(request.resumeFrom));
        } else {
            // A plain range, not the library's resume: a server that sends the whole file (a
            // changed file under If-Range, or no range support) is taken, not an error.
            const std::string range = std::to_string(request.resumeFrom) + "-";
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
            if (!request.ifRange.empty())
                headers.Add("If-Range: " + request.ifRange);
        }
    }
    if (!ftp) {
        if (!request.ifNoneMatch.empty())
            headers.Add("If-None-Match: " + request.ifNoneMatch);
        if (!request.ifModifiedSince.empty())
            headers.Add("If-Modified-Since: " + request.ifModifiedSince);
    }
    if (headers.list)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    if (ftp)
        curl_easy_setopt(curl, CURLOPT_FILETIME, 1L); // MDTM, kept as a validator

    std::optional<std::string> proxyUrl = session.ProxyFor(url);
    // The proxy for messages: the configured one, or the one the environment gives.
    const std::string proxyName = ProxyServerName(proxyUrl ? *proxyUrl : SystemProxyFor(url));
    if (proxyUrl) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxyUrl->c_str());
        // FTP goes through an HTTP proxy as a tunnel, control and data connections alike.
        if (!proxyUrl->empty() && strcasecmp(SchemeOf(url).c_str(), "ftp") == 0)
            curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    }

    // A resumed fetch keeps what the file holds until the body shows where it goes.
    f.fd = open(localPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (request.resumeFrom > 0 ? 0 : O_TRUNC), 0600);
    if (f.fd < 0)
        throw FileError(errno, localPath);
    struct FdCloser {
        int& fd;
        ~FdCloser()
        {
            if (fd >= 0)
                close(fd);
        }
    } closer{f.fd};

    if (ftp && (request.ftpKnownSize || !request.ftpKnownTime.empty())) {
        // Size and time first; the file itself only when either differs or is not given.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        f.mdtmPending = true;
        const CURLcode probe = curl_easy_perform(curl);
        curl_off_t length = -1, when = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &when);
        curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
        if (control.cancel)
            return false;
        if (probe == CURLE_OK && length >= 0 && when >= 0 && request.ftpKnownSize
            && *request.ftpKnownSize == static_cast<std::uint64_t>(length)
            && request.ftpKnownTime == std::to_string(when)) {
            if (result) {
                result->notModified = true;
                result->ftpSize = static_cast<std::uint64_t>(length);
                result->ftpTime = std::to_string(when);
            }
            return true;
        }
    }

    bool storedCredentialsSent = false;
    std::string user, password;
    for (;;) {
        errorBuffer[0] = '\0';
        const auto started = Clock::now();
        f.BeginAttempt(started, ftp);
        CURLcode rc = curl_easy_perform(curl);
        long code = 0, connectCode = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        bool http = IsHttpScheme(curl);

        if (result) {
            result->status = http ? code : 0;
            result->etag = f.etag;
            result->lastModified = f.lastModified;
            result->resumed = f.positioned && f.base > 0;
            result->bodyBytes = f.written;
            result->totalBytes.reset();
            curl_off_t length = -1;
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (http && length >= 0 && code >= 200 && code < 300)
                result->totalBytes = static_cast<std::uint64_t>(length) + (code == 206 ? f.base : 0);
        }
        if (control.cancel)
            return false;
        if (f.writeError != 0)
            throw FileError(f.writeError, localPath);
        if (f.hit != LimitHit::None)
            ThrowLimitFailure(f, url, result);
        if (!f.contentRange.empty())
            throw TransferFailure(FormatString(ids::kPartDoesNotContinue, RemoveUrlCredentials(url).c_str(),
                                               std::to_string(f.resumeFrom).c_str(), f.contentRange.c_str()));
        if (f.partWithoutRange)
            throw TransferFailure(FormatString(ids::kPartWithoutRange, RemoveUrlCredentials(url).c_str()));
        // The library counts whole milliseconds and may end a hair before the limit on this
        // clock; a stall or connect time-out ends far from it.
        if (rc == CURLE_OPERATION_TIMEDOUT && limits.infoTimeoutSeconds > 0
            && Clock::now() - started + std::chrono::milliseconds(100)
                >= std::chrono::seconds(limits.infoTimeoutSeconds))
            throw InternetError(rc, std::string(),
                                FormatString(ids::kInfoTimedOut, RemoveUrlCredentials(url).c_str(),
                                             std::to_string(limits.infoTimeoutSeconds).c_str(), kInfoFetchTimeoutKey));
        if ((http && code == 407) || connectCode == 407) {
            if (proxy.m_nUsePwd == 1) {
                // Stored credentials are offered once; a second demand means they are wrong.
                if (storedCredentialsSent)
                    throw TransferFailure(FormatString(ids::kProxyRejectedStored, proxyName.c_str()));
                user = proxy.m_strUsername;
                password = proxy.m_strPassword;
                storedCredentialsSent = true;
            } else if (!prompt || !prompt->AskProxyCredentials(proxyName, user, password)) {
                throw TransferFailure(FormatString(ids::kProxyWantsCredentials, proxyName.c_str()));
            }
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, password.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, f.proxyAuthScheme);
            continue;
        }
        if (rc != CURLE_OK) {
            if (result)
                result->interrupted = f.written > 0;
            std::string reply = http ? std::string() : f.lastReply;
            throw InternetError(rc, reply, FetchFailureText(rc, url, proxyName, connectCode, reply, errorBuffer));
        }
        if (http && code >= 400) {
            std::string status = std::to_string(code);
            // "HTTP/1.1 404 Not Found" -> "404 Not Found"
            if (auto space = f.statusLine.find(' '); space != std::string::npos)
                status = f.statusLine.substr(space + 1);
            if (code == 429 || code == 503) {
                const auto wait = f.retryAfter.empty()
                    ? std::nullopt
                    : ParseRetryAfter(f.retryAfter, static_cast<long long>(time(nullptr)));
                if (wait) {
                    if (result)
                        result->retryAfterSeconds = *wait;
                    throw TransferFailure(FormatString(ids::kServerAskedToWait, RemoveUrlCredentials(url).c_str(),
                                                       std::to_string(*wait).c_str(), status.c_str()));
                }
            }
            throw TransferFailure(FormatString(ids::kServerRefused, status.c_str(), RemoveUrlCredentials(url).c_str()));
        }
        if (http && code == 304) {
            if (result)
                result->notModified = true;
            return true;
        }
        if (!http && result) {
            curl_off_t length = -1;
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            curl_off_t when = -1;
            curl_easy_getinfo(curl, CURLINFO_FILETIME_T, &when);
            // With REST the library reports the rest's length; the file's size is the whole.
            if (length >= 0)
                result->ftpSize = static_cast<std::uint64_t>(length) + (f.base > 0 ? f.base : 0);
            result->totalBytes = result->ftpSize;
            if (when >= 0)
                result->ftpTime = std::to_string(when);
            result->resumed = f.base > 0;
        }
        break;
    }
    // No fsync here: the caller copies the file into place and makes that copy durable.
    return true;
}

} // namespace ft
