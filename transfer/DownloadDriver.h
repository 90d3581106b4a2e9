#pragma once
#include "transfer/InternetSession.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ft {

class TransferContext;
struct TransferSnapshot;

// What a download brings, which settles the limits it runs under: an update-information file
// is bounded in size and in total time, its signature the same and to kMaxSignatureBytes, an
// installer must keep a minimum average rate.
enum class FetchPurpose { UpdateInfo, Signature, Installer };

// A ".minisig" file has four short lines; more is no signature.
constexpr std::uint64_t kMaxSignatureBytes = 16 * 1024;

// The limits of the settings for a download of that purpose.
FetchLimits LimitsFor(const TransferSnapshot& settings, FetchPurpose purpose);

// Brings a file from the update site (RPL_URL followed by `relativePath`) into the working
// data folder under the same relative path. True when the file is there; otherwise false with
// a text to show the user in `errorText`, which names the URL, the proxy (host:port) or the
// file and gives the cause. Refuses paths that could leave the data folder before anything is
// fetched, and refuses new transfers for FTP_Timeout seconds after a connection failure. Reads
// the settings once, as the transfer starts.
//
// A download the user stopped (RequestCancel) returns false with `*cancelled` set (when given)
// and the text "The download of URL was cancelled." (TransferCancelledText); otherwise
// `*cancelled` is cleared.
bool DownloadFile(TransferContext& transfers, const std::string& relativePath, FetchPurpose purpose,
                  std::string& errorText, bool* cancelled = nullptr);
// What a download may ask beyond bringing the whole file.
struct DownloadOptions {
    // A body larger than this fails as soon as it is seen to be (an installer whose exact size
    // the update information gives, or whose size it bounds), with `maxBytesReason` in the text
    // when it is not empty (where the bound comes from).
    std::optional<std::uint64_t> maxBytes;
    std::string maxBytesReason;
    // A conditional download: the validators of the copy the caller keeps (ifNoneMatch,
    // ifModifiedSince, ftpKnownSize, ftpKnownTime; the other fields are ignored). When the
    // server says the file is unchanged, the download succeeds with result->notModified set
    // and the destination is left as it is.
    const FetchRequest* conditional = nullptr;
    // What the server said about the file (validators, status), when given.
    FetchResult* result = nullptr;
    // An installer: a download that fails midway keeps its partial file and a record of it
    // beside the destination, and the next download of the same file asks for the rest. One
    // that fails for a full disk (or quota) removes them: it could never be finished there.
    bool resumable = false;
};

// The same with settings the caller has already taken (a caller that makes more of the
// transfer than this download, such as the installer's check, takes them once for all of it).
// With `maxBytes`, a body larger than that fails as soon as it is seen to be (an installer
// whose exact size the update information gives).
bool DownloadFile(TransferContext& transfers, const TransferSnapshot& settings, const std::string& relativePath,
                  FetchPurpose purpose, std::string& errorText, bool* cancelled = nullptr,
                  std::optional<std::uint64_t> maxBytes = std::nullopt);
bool DownloadFile(TransferContext& transfers, const TransferSnapshot& settings, const std::string& relativePath,
                  FetchPurpose purpose, std::string& errorText, bool* cancelled, const DownloadOptions& options);

// The server part of a URL that a Retry-After applies to: "scheme://host:port" in lower case,
// with the scheme's default port when none is given; empty when the URL has no server.
std::string ServerKeyOf(const std::string& url);

// The URL a download of `relativePath` fetches, without user information, for messages.
std::string DownloadUrlForDisplay(const TransferSnapshot& settings, const std::string& relativePath);

// Checks that RPL_URL names a server: "//", a server name, then "/".
bool SplitServerUrl(const std::string& rplUrl, std::string& server, std::string& path);

// A new empty temporary file whose name starts with "VFT".
bool MakeTempFileName(std::string& path);

} // namespace ft
