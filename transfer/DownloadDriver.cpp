#include "transfer/DownloadDriver.h"
#include "resources/ResourceIds.h"

#include "config/SourceAddress.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/UserLog.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/ErrorText.h"
#include "transfer/InternetSession.h"
#include "transfer/PartialDownload.h"
#include "transfer/TransferContext.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ft {

namespace {

// Copies the rest of `in` to `out` through a buffer; 0 or the errno of the failure.
int CopyByReading(int in, int out)
{
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return errno;
            done += w;
        }
    }
}

// Copies `from` to `to` through a temporary file beside `to`, so that the destination is
// either the old file or the complete new one.
void CopyIntoPlace(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw FileError(errno, from);
    std::string tmpl = to + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int out = mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) {
        int err = errno;
        close(in);
        throw FileError(err, to);
    }
    // The kernel copies without a trip through user space where it can.
    int err = 0;
    for (;;) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            err = CopyByReading(in, out);
        else
            err = errno;
        break;
    }
    close(in);
    // A plain file of the user's; nothing downloaded is executable before it was verified.
    if (!err && fchmod(out, 0666 & ~CurrentUmask()) != 0)
        err = errno;
    if (!err && fsync(out) != 0)
        err = errno;
    if (close(out) != 0 && !err)
        err = errno;
    if (!err && rename(name.data(), to.c_str()) != 0)
        err = errno;
    if (err) {
        unlink(name.data());
        throw FileError(err, to);
    }
}

// Creates the folder a download is placed in; a folder that cannot be made is said in a box
// (when the settings give one) and the write into it then fails with its own text.
void MakeFolderOf(const TransferSnapshot& settings, const std::string& destination)
{
    const std::string folder = FolderOf(destination);
    if (IsDirectory(folder))
        return;
    IMessageBox* box = settings.messages;
    CreateDirectories(folder, [box](const std::string& failed, int err) {
        if (!box)
            return;
        SetLastSystemError(err);
        std::string cause;
        FormatLastError(cause);
        box->Show(FormatString(ids::kCannotCreateFolder, failed.c_str(), cause.c_str()), "Freshtrack", kMbOk);
    });
}

// A write that failed for want of space: what was written can never be finished there.
bool IsDiskFull(int err)
{
    return err == ENOSPC || err == EDQUOT;
}

// The same for the thread's last error, which a failed record write leaves.
bool LastErrorWasDiskFull()
{
    const ErrorRecord& record = GetLastErrorRecord();
    return record.domain == ErrorDomain::System && IsDiskFull(record.code);
}

// Whether a partial is still worth keeping after the server refused the file: only a refusal
// that says "later" (proxy credentials, Retry-After) leaves it as it was.
bool KeepsPartialAfterRefusal(long status)
{
    return status == 0 || status == 407 || status == 429 || status == 503;
}

// Brings `url` into the partial beside `destination`, continuing the bytes an earlier download
// of the same URL left there. True when the partial holds the whole file (its record then
// gives the server's validator), false when cancelled; throws like FetchUrl. A partial the
// server cannot continue (416, an FTP offset past the end, an FTP server that refuses REST,
// an FTP file changed since) is dropped and the file fetched whole at once, once. A full disk
// drops the partial and its record.
bool FetchIntoPartial(const TransferSnapshot& settings, const CInternetSession& session, const std::string& url,
                      const std::string& destination, const FetchLimits& limits, FetchRequest request,
                      FetchResult& fetchResult, TransferControl& control)
{
    const std::string shown = RemoveUrlCredentials(url);
    const std::string partial = PartialPathOf(destination);
    const bool ftp = strncasecmp(url.c_str(), "ftp:", 4) == 0;
    PartialRecord record;
    std::uint64_t kept = KeptPartialBytes(destination, shown, record);
    if (kept > 0 && limits.maxBytes && kept > *limits.maxBytes) {
        // Longer than the file can be: nothing of it can be right.
        DiscardPartial(destination);
        kept = 0;
    }
    MakeFolderOf(settings, destination);
    for (bool again = true;; again = false) {
        if (kept == 0) {
            record = PartialRecord();
            // Nothing kept: no bytes of an earlier file may be continued.
            unlink(partial.c_str());
        }
        record.url = shown;
        std::string recordError;
        if (!WritePartialRecord(destination, record, recordError)) {
            if (LastErrorWasDiskFull())
                DiscardPartial(destination);
            throw TransferFailure(recordError);
        }
        request.resumeFrom = kept;
        request.ifRange = kept > 0 ? record.validator : std::string();
        request.onBodyStart = [&destination, &shown](const FetchResult& said) {
            // Written again when the fetch ends, where a failure to write it counts.
            std::string ignored;
            WritePartialRecord(destination, PartialRecord{shown, ValidatorOf(said), said.totalBytes}, ignored);
        };
        fetchResult = FetchResult();
        bool complete = false;
        try {
            complete = FetchUrl(settings.proxy, session, url, partial, control, settings.prompt, limits, request,
                                &fetchResult);
        } catch (const TransferFailure&) {
            if (kept > 0 && again && fetchResult.status == 416) {
                DiscardPartial(destination);
                kept = 0;
                continue;
            }
            if (!KeepsPartialAfterRefusal(fetchResult.status))
                DiscardPartial(destination);
            throw;
        } catch (const InternetError& e) {
            // An offset past the end, or a server that does not take REST at all (502): the
            // rest cannot be had, the whole file can.
            if (kept > 0 && again
                && (e.Code() == CURLE_BAD_DOWNLOAD_RESUME || e.Code() == CURLE_FTP_COULDNT_USE_REST)) {
                DiscardPartial(destination);
                kept = 0;
                continue;
            }
            throw;
        } catch (const FileError& e) {
            if (IsDiskFull(e.Code()))
                DiscardPartial(destination);
            throw;
        }
        if (!complete)
            return false;
        if (ftp && again && kept > 0 && fetchResult.resumed && !record.validator.empty() && !fetchResult.ftpTime.empty()
            && fetchResult.ftpTime != record.validator) {
            // The rest came from a file changed since the first part: start over.
            DiscardPartial(destination);
            kept = 0;
            continue;
        }
        record = PartialRecord{shown, ValidatorOf(fetchResult), fetchResult.totalBytes};
        if (!WritePartialRecord(destination, record, recordError)) {
            if (LastErrorWasDiskFull())
                DiscardPartial(destination);
            throw TransferFailure(recordError);
        }
        return true;
    }
}

} // namespace

bool SplitServerUrl(const std::string& rplUrl, std::string& server, std::string& path)
{
    server.clear();
    path.clear();
    if (rplUrl.empty())
        return false;
    auto slashes = rplUrl.find("//");
    if (slashes == std::string::npos)
        return false;
    auto slash = rplUrl.find('/', slashes + 2);
    if (slash != std::string::npos) {
        server = rplUrl.substr(slashes + 2, slash - slashes - 2);
        path = rplUrl.substr(slash);
    }
    return !server.empty();
}

bool MakeTempFileName(std::string& path)
{
    return MakeTempFile("VFT", path);
}

FetchLimits LimitsFor(const TransferSnapshot& settings, FetchPurpose purpose)
{
    FetchLimits limits;
    if (purpose == FetchPurpose::UpdateInfo) {
        limits.maxInfoBytes = settings.maxInfoFileSize;
        limits.infoTimeoutSeconds = static_cast<long>(settings.infoFetchTimeoutSeconds);
    } else if (purpose == FetchPurpose::Signature) {
        limits.maxInfoBytes = settings.maxInfoFileSize;
        limits.maxBytes = kMaxSignatureBytes;
        limits.infoTimeoutSeconds = static_cast<long>(settings.infoFetchTimeoutSeconds);
    } else {
        limits.minRate = settings.minDownloadRate;
        limits.minRateWindowSeconds = settings.minRateWindowSeconds;
    }
    return limits;
}

std::string DownloadUrlForDisplay(const TransferSnapshot& settings, const std::string& relativePath)
{
    std::string relative;
    if (!NormaliseRelativePath(relativePath, relative))
        relative = relativePath;
    return RemoveUrlCredentials(settings.rplUrl + relative);
}

bool DownloadFile(TransferContext& transfers, const std::string& relativePath, FetchPurpose purpose,
                  std::string& errorText, bool* cancelled)
{
    return DownloadFile(transfers, transfers.Snapshot(), relativePath, purpose, errorText, cancelled);
}

std::string ServerKeyOf(const std::string& url)
{
    const auto sep = url.find("://");
    if (sep == std::string::npos)
        return {};
    std::string scheme = url.substr(0, sep);
    const auto start = sep + 3;
    const auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    if (authority.empty())
        return {};
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : authority)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto close = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos || (close != std::string::npos && colon < close)) {
        const char* port = scheme == "https" ? "443" : scheme == "ftp" ? "21" : "80";
        authority += std::string(":") + port;
    }
    return scheme + "://" + authority;
}

bool DownloadFile(TransferContext& transfers, const TransferSnapshot& settings, const std::string& relativePath,
                  FetchPurpose purpose, std::string& errorText, bool* cancelled, std::optional<std::uint64_t> maxBytes)
{
    DownloadOptions options;
    options.maxBytes = maxBytes;
    return DownloadFile(transfers, settings, relativePath, purpose, errorText, cancelled, options);
}

bool DownloadFile(TransferContext& transfers, const TransferSnapshot& settings, const std::string& relativePath,
                  FetchPurpose purpose, std::string& errorText, bool* cancelled, const DownloadOptions& options)
{
    const std::optional<std::uint64_t>& maxBytes = options.maxBytes;
    errorText.clear();
    if (cancelled)
        *cancelled = false;
    TransferControl control;
    TransferScope scope(transfers.Registry(), control);
    bool result = false;
    bool userCancelled = false;

    // Refuse a name that could leave the data folder before anything is fetched.
    std::string relative;
    if (!NormaliseRelativePath(relativePath, relative)) {
        errorText = FormatString(ids::kBadPublishedFileName, relativePath.c_str());
        return false;
    }

    const std::uint32_t timeout = settings.ftpTimeoutSeconds;
    std::uint32_t lastFailure = 0;
    if (transfers.Registry().LastConnectFailure(lastFailure)
        && transfers.Ticks() - lastFailure <= static_cast<std::uint32_t>(static_cast<std::uint64_t>(timeout) * 1000)) {
        // The system's sentence, then what was not fetched and why.
        errorText = LoadString(ids::kConnectFailed) + " "
            + FormatString(ids::kNotTriedAfterConnectFailure, DownloadUrlForDisplay(settings, relative).c_str(),
                           std::to_string(timeout).c_str());
        return false;
    }

    std::string server, serverPath;
    if (!SplitServerUrl(settings.rplUrl, server, serverPath)) {
        errorText =
            LoadString(ids::kNoServerName) + " (Config RPL_URL: \"" + RemoveUrlCredentials(settings.rplUrl) + "\")";
        return false;
    }

    // A server that asked to wait is not asked again before its time.
    const std::string serverKey = ServerKeyOf(settings.rplUrl);
    if (const std::uint32_t left = transfers.Registry().ServerWait(serverKey, transfers.Ticks()); left > 0) {
        errorText = FormatString(ids::kServerWaitLeft, DownloadUrlForDisplay(settings, relative).c_str(),
                                 std::to_string((left + 999) / 1000).c_str());
        return false;
    }

    std::string tempPath;
    if (!options.resumable && !MakeTempFileName(tempPath)) {
        std::string cause;
        FormatLastError(cause);
        errorText = FormatString(ids::kCannotCreateTempFile, TempFolder().c_str(), cause.c_str());
        return false;
    }

    FetchResult ownResult;
    FetchResult& fetchResult = options.result ? *options.result : ownResult;
    fetchResult = FetchResult();
    std::unique_ptr<CInternetSession> session;
    try {
        session = OpenInternetSession(settings.proxy, settings.rplUrl);
        if (!session) {
            errorText = FormatString(ids::kUnknownProxyType, transfers.Folders().commonIni.c_str(),
                                     std::to_string(static_cast<std::int32_t>(settings.proxy.m_nType)).c_str());
        } else {
            // '\' separators of a published name are path separators, in URLs as on disk.
            const std::string url = settings.rplUrl + relative;
            const std::string destination = settings.workDir + relative;
            FetchLimits limits = LimitsFor(settings, purpose);
            if (maxBytes && (!limits.maxBytes || *maxBytes < *limits.maxBytes)) {
                limits.maxBytes = *maxBytes;
                limits.maxBytesReason = options.maxBytesReason;
            }
            FetchRequest request;
            if (options.conditional) {
                request.ifNoneMatch = options.conditional->ifNoneMatch;
                request.ifModifiedSince = options.conditional->ifModifiedSince;
                request.ftpKnownSize = options.conditional->ftpKnownSize;
                request.ftpKnownTime = options.conditional->ftpKnownTime;
            }
            try {
                if (options.resumable)
                    result =
                        FetchIntoPartial(settings, *session, url, destination, limits, request, fetchResult, control);
                else
                    result = FetchUrl(settings.proxy, *session, url, tempPath, control, settings.prompt, limits,
                                      request, &fetchResult);
            } catch (const TransferFailure&) {
                if (fetchResult.retryAfterSeconds > 0)
                    transfers.Registry().RecordServerWait(
                        serverKey, transfers.Ticks(), static_cast<std::uint32_t>(fetchResult.retryAfterSeconds) * 1000);
                throw;
            }
            if (result && fetchResult.notModified) {
                // The kept copy stands; nothing is placed.
                session.reset();
                if (!tempPath.empty())
                    unlink(tempPath.c_str());
                return true;
            }
            if (!result) {
                // Stopped by the user: said as such, never as the library's callback text.
                SetLastInternetError(CURLE_ABORTED_BY_CALLBACK);
                errorText = TransferCancelledText(RemoveUrlCredentials(url));
                userCancelled = true;
                if (cancelled)
                    *cancelled = true;
            }
            if (result && !options.resumable) {
                MakeFolderOf(settings, destination);
                // A copy that fails leaves no stale file looking fresh: the download failed.
                result = false;
                CopyIntoPlace(tempPath, destination);
                result = true;
            }
        }
    } catch (const InternetError& e) {
        errorText = e.Message();
        SetLastErrorRecord(e.Record());
        // A resumable download that broke off while receiving is no failure to connect: its
        // caller may continue it at once.
        if (!(options.resumable && fetchResult.interrupted))
            transfers.Registry().RecordConnectFailure(transfers.Ticks());
    } catch (const FileError& e) {
        errorText = e.Message();
        if (options.resumable && IsDiskFull(e.Code()))
            errorText += LoadString(ids::kPartialRemovedDiskFull);
        SetLastSystemError(e.Code());
    } catch (const TransferFailure& e) {
        errorText = e.Message();
    }
    session.reset();
    if (!tempPath.empty())
        unlink(tempPath.c_str());
    if (!result && errorText.empty())
        FormatLastError(errorText);
    // A site base without a final '/' is taken as a prefix of the names; when that fails, the
    // user learns that it may not have been meant.
    if (!result && !userCancelled)
        if (const std::string note = SiteBaseNote(settings.rplUrl); !note.empty())
            errorText += " " + note;
    return result;
}

} // namespace ft
