#include "transfer/InstallerDownload.h"
#include "resources/ResourceIds.h"

#include "catalogue/UpdateItem.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/Crc32.h"
#include "transfer/DeltaDownload.h"
#include "transfer/DownloadDriver.h"
#include "transfer/ErrorText.h"
#include "transfer/FileDigest.h"
#include "transfer/PartialDownload.h"
#include "transfer/TransferContext.h"
#include "transfer/TransferRegistry.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ft {

namespace {

// Whether the file at `path` is the installer a signed item describes: its size and SHA-256
// and, for a download, its CRC-32, all read in one pass, recorded on the item when it is.
// False with a text naming `where`.
bool MatchesSignedItem(CUpdateItem& item, const std::string& path, const std::string& where, bool checkCrc,
                       std::string& errorText)
{
    Sha256 expected{};
    ParseSha256(item.GetSha256(), expected);
    Sha256 hash{};
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    if (int err = FileDigest(path, hash, crc, size); err != 0) {
        errorText = FormatString(ids::kCannotReadFile, path.c_str(), std::strerror(err));
        return false;
    }
    if (size != item.GetBytes()) {
        errorText = FormatString(ids::kInstallerWrongSize, where.c_str(), std::to_string(size).c_str(),
                                 std::to_string(item.GetBytes()).c_str());
        return false;
    }
    if (hash != expected) {
        errorText = FormatString(ids::kInstallerWrongHash, where.c_str(), Sha256Text(hash).c_str(),
                                 Sha256Text(expected).c_str());
        return false;
    }
    if (checkCrc && crc != item.GetCrc()) {
        errorText =
            FormatString(ids::kCrcMismatch, static_cast<unsigned long>(item.GetCrc()), static_cast<unsigned long>(crc))
            + " (" + where + ")";
        return false;
    }
    item.SetVerifiedDigest(Sha256Text(hash), size);
    return true;
}

// Waits `ms` milliseconds unless a cancel comes first; false when one did.
bool PauseUnlessCancelled(TransferContext& transfers, std::uint32_t ms)
{
    TransferControl control;
    TransferScope scope(transfers.Registry(), control);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!control.cancel && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !control.cancel;
}

// Brings the installer into the partial beside its path, continuing what an earlier download
// left and going on after breaks. True when the partial holds the whole file.
bool FetchInstaller(TransferContext& transfers, const TransferSnapshot& settings, const std::string& file,
                    const std::string& path, std::optional<std::uint64_t> maxBytes, const std::string& maxBytesReason,
                    std::string& errorText, bool* cancelled, InstallerDownloadOptions& options)
{
    const std::string url = DownloadUrlForDisplay(settings, file);
    std::uint32_t pause = options.retryPauseMs;
    for (int attempt = 0;; ++attempt) {
        PartialRecord record;
        const std::uint64_t kept = KeptPartialBytes(path, url, record);
        if (options.beforeFetch)
            options.beforeFetch(kept);
        DownloadOptions download;
        download.maxBytes = maxBytes;
        download.maxBytesReason = maxBytesReason;
        download.resumable = true;
        FetchResult result;
        download.result = &result;
        bool stopped = false;
        if (DownloadFile(transfers, settings, file, FetchPurpose::Installer, errorText, &stopped, download)) {
            options.resumedAt = result.resumed ? kept : 0;
            return true;
        }
        if (cancelled)
            *cancelled = stopped;
        if (stopped || !result.interrupted)
            return false;
        if (attempt >= options.retries) {
            // Given up: later transfers wait as after any connection that failed.
            transfers.Registry().RecordConnectFailure(transfers.Ticks());
            errorText += FormatString(ids::kDownloadBrokeOff, std::to_string(attempt + 1).c_str());
            return false;
        }
        if (!PauseUnlessCancelled(transfers, pause)) {
            errorText = TransferCancelledText(url);
            if (cancelled)
                *cancelled = true;
            return false;
        }
        pause *= 2;
    }
}

// Places the verified partial at the installer's path, never writable by group or others:
// the elevated helper refuses such an installer.
bool PlaceVerified(const std::string& path, std::string& errorText)
{
    if (PlacePartial(path, 0755 & ~CurrentUmask(), errorText))
        return true;
    DiscardPartial(path);
    return false;
}

enum class PatchOutcome { Placed, Stopped, FullDownload };

// The installer rebuilt from the kept installer and a patch the item lists, verified as a
// download is and placed; anything short of that (logged by the delta download or here) leaves
// the full download to come.
PatchOutcome RebuildFromPatch(TransferContext& transfers, const TransferSnapshot& settings, CUpdateItem& item,
                              const std::string& url, std::string& errorText, bool* cancelled,
                              InstallerDownloadOptions& options)
{
    const std::string& path = item.GetLocalPath(settings);
    const std::string rebuilt = path + ".rebuilt";
    const DeltaFetch fetch = [&](const std::string& file, const std::string& localPath, std::uint64_t maxBytes,
                                 std::string& error, bool& stopped) {
        return FetchInstaller(transfers, settings, file, localPath, maxBytes, std::string(), error, &stopped, options);
    };
    const DeltaAttempt attempt = TryDeltaRebuild(settings, item, rebuilt, fetch, options.beforePatch);
    switch (attempt.result) {
    case DeltaResult::NotOffered:
        return PatchOutcome::FullDownload;
    case DeltaResult::Cancelled:
        errorText = attempt.cause;
        if (cancelled)
            *cancelled = true;
        return PatchOutcome::Stopped;
    case DeltaResult::FellBack:
        break;
    case DeltaResult::Rebuilt: {
        std::string error;
        if (!MatchesSignedItem(item, rebuilt, url + " (rebuilt from " + attempt.patchUrl + ")", true, error)) {
            unlink(rebuilt.c_str());
            LogDeltaFallback(item, attempt.patchUrl, "the rebuilt installer does not match: " + error);
            break;
        }
        // Placed as a verified download is: never writable by group or others, on disk before
        // it takes the installer's name.
        const UniqueFd fd(open(rebuilt.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.Valid() || fchmod(fd.Get(), 0755 & ~CurrentUmask()) != 0 || fsync(fd.Get()) != 0
            || rename(rebuilt.c_str(), path.c_str()) != 0) {
            errorText = "Cannot place " + path + ": " + std::strerror(errno);
            unlink(rebuilt.c_str());
            return PatchOutcome::Stopped;
        }
        // A partial of the full installer from an earlier attempt is no longer needed.
        DiscardPartial(path);
        options.patchBytes = attempt.patchBytes;
        options.resumedAt = 0;
        return PatchOutcome::Placed;
    }
    }
    if (options.afterPatchFailed)
        options.afterPatchFailed();
    return PatchOutcome::FullDownload;
}

// An item of a signed file: its installer is taken only when it matches SHA256 and Bytes, and
// a download stops as soon as it grows past Bytes.
bool DownloadSigned(TransferContext& transfers, const TransferSnapshot& settings, CUpdateItem& item,
                    std::string& errorText, bool* cancelled, bool* fetched, InstallerDownloadOptions& options)
{
    if (!item.HasSha256() || !item.HasBytes()) {
        errorText = FormatString(ids::kSignedItemWithoutHash, item.GetName().c_str(), item.GetSection().c_str(),
                                 item.GetRplId().c_str());
        return false;
    }
    const std::string& path = item.GetLocalPath(settings);
    // Used in place: the file in the update folder is read and checked as it is now.
    if (settings.IsUseLocal())
        return MatchesSignedItem(item, path, path, false, errorText);
    const std::string url = DownloadUrlForDisplay(settings, item.GetFile());
    // A file an earlier download left counts only when it is this very installer.
    std::string ignored;
    if (FileStatReadable(path) && MatchesSignedItem(item, path, url, true, ignored))
        return true;
    const std::string partial = PartialPathOf(path);
    PartialRecord record;
    if (KeptPartialBytes(path, url, record) == item.GetBytes()) {
        // Complete already: checked without a fetch, and dropped when it is not the installer.
        if (MatchesSignedItem(item, partial, url, true, ignored))
            return PlaceVerified(path, errorText);
        DiscardPartial(path);
    }
    switch (RebuildFromPatch(transfers, settings, item, url, errorText, cancelled, options)) {
    case PatchOutcome::Placed:
        if (fetched)
            *fetched = true;
        return true;
    case PatchOutcome::Stopped:
        return false;
    case PatchOutcome::FullDownload:
        break;
    }
    if (!FetchInstaller(transfers, settings, item.GetFile(), path, item.GetBytes(), std::string(), errorText, cancelled,
                        options))
        return false;
    if (fetched)
        *fetched = true;
    if (!MatchesSignedItem(item, partial, url, true, errorText)) {
        DiscardPartial(path);
        return false;
    }
    return PlaceVerified(path, errorText);
}

// Whether the file at `partial` has the item's CRC-32; false with a text naming `url` (a
// mismatch) or the file (a read failure). The SHA-256 of the same pass is recorded on the item
// when it has: the elevated helper runs exactly the bytes checked here. The file is read only
// when it is a regular file, so that a pipe in the place of one left before, or of one in the
// update folder, cannot hold the stage.
bool MatchesCrc(CUpdateItem& item, const std::string& partial, const std::string& url, std::string& errorText)
{
    Sha256 hash{};
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    if (int err = FileDigest(partial, hash, crc, size); err != 0) {
        errorText = FormatString(ids::kCannotReadFile, partial.c_str(), std::strerror(err));
        return false;
    }
    if (crc == item.GetCrc()) {
        item.SetVerifiedDigest(Sha256Text(hash), size);
        return true;
    }
    // The system's sentence, then the file it is about.
    errorText =
        FormatString(ids::kCrcMismatch, static_cast<unsigned long>(item.GetCrc()), static_cast<unsigned long>(crc))
        + " (" + url + ")";
    return false;
}

// The most bytes the installer of an unsigned item may have: what its Size allows when Size
// is a number, else MaxInstallerSize; `reason` names which, for the text of a larger body.
std::uint64_t UnsignedInstallerBound(const CUpdateItem& item, const TransferSnapshot& settings, std::string& reason)
{
    if (const auto bound = InstallerSizeBound(item.GetSize())) {
        reason = "Size \"" + item.GetSize() + "\" of the update information";
        return *bound;
    }
    reason = std::string("Config ") + kMaxInstallerSizeKey + ": " + std::to_string(settings.maxInstallerSizeMb) + " MB";
    return static_cast<std::uint64_t>(settings.maxInstallerSizeMb) << 20;
}

} // namespace

std::optional<std::uint64_t> InstallerSizeBound(const std::string& size)
{
    std::string text;
    for (char c : size)
        if (c != ',')
            text += c;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    const std::size_t digitsStart = i;
    std::uint64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (n > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    if (i == digitsStart)
        return std::nullopt;
    bool fraction = false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionStart = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == fractionStart)
            return std::nullopt;
        fraction = true;
    }
    while (i < text.size() && isBlank(text[i]))
        ++i;
    std::string unit;
    for (; i < text.size(); ++i)
        unit += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    while (!unit.empty() && isBlank(unit.back()))
        unit.pop_back();
    unsigned shift = 0;
    if (unit.empty() || unit == "b" || unit == "byte" || unit == "bytes")
        shift = 0;
    else if (unit == "k" || unit == "kb" || unit == "kib")
        shift = 10;
    else if (unit == "m" || unit == "mb" || unit == "mib")
        shift = 20;
    else if (unit == "g" || unit == "gb" || unit == "gib")
        shift = 30;
    else
        return std::nullopt;
    if (shift == 0) {
        // Bytes are exact; none, or a part of one, bound nothing.
        if (fraction || n == 0)
            return std::nullopt;
        return n;
    }
    // A size in a unit is rounded for display, either way: up to the next whole unit is allowed.
    if (n + 1 > (UINT64_MAX >> shift))
        return std::nullopt;
    return (n + 1) << shift;
}

bool DownloadAndVerify(TransferContext& transfers, CUpdateItem& item, std::string& errorText, bool* cancelled,
                       bool* fetched, InstallerDownloadOptions* options)
{
    InstallerDownloadOptions ownOptions;
    InstallerDownloadOptions& opts = options ? *options : ownOptions;
    opts.resumedAt = 0;
    opts.patchBytes = 0;
    if (cancelled)
        *cancelled = false;
    if (fetched)
        *fetched = false;
    item.SetVerifiedDigest({}, 0);
    // A name that could leave the update source is neither downloaded nor accepted in place.
    if (!item.CheckFile(errorText))
        return false;
    // Where the installer lies and where it comes from are settled once for the whole check.
    const TransferSnapshot settings = transfers.Snapshot();
    if (item.IsFromSignedFile())
        return DownloadSigned(transfers, settings, item, errorText, cancelled, fetched, opts);
    const std::string& path = item.GetLocalPath(settings);
    // Used in place: the file in the update folder is checked as it is now, and never changed.
    if (settings.IsUseLocal())
        return MatchesCrc(item, path, path, errorText);
    const std::string url = DownloadUrlForDisplay(settings, item.GetFile());
    if (FileStatReadable(path)) {
        // Left by an earlier download: taken only when it is this installer, else fetched anew.
        std::string ignored;
        if (MatchesCrc(item, path, url, ignored))
            return true;
        unlink(path.c_str());
    }
    const std::string partial = PartialPathOf(path);
    PartialRecord record;
    const std::uint64_t kept = KeptPartialBytes(path, url, record);
    if (kept > 0 && record.totalBytes && kept == *record.totalBytes) {
        // Complete already (the agent ended before checking it): checked without a fetch.
        std::string ignored;
        if (MatchesCrc(item, partial, url, ignored))
            return PlaceVerified(path, errorText) && item.IsAvailable(settings);
        DiscardPartial(path);
    }
    std::string boundReason;
    const std::uint64_t bound = UnsignedInstallerBound(item, settings, boundReason);
    if (!FetchInstaller(transfers, settings, item.GetFile(), path, bound, boundReason, errorText, cancelled, opts))
        return false;
    if (fetched)
        *fetched = true;
    if (!MatchesCrc(item, partial, url, errorText)) {
        DiscardPartial(path);
        return false;
    }
    // Verified: now it may be run.
    return PlaceVerified(path, errorText) && item.IsAvailable(settings);
}

} // namespace ft
