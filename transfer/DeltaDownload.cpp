/*
 * Rebuilds a signed item's installer from the installer kept from an earlier update plus one
 * listed patch, stopping at the first step that fails. TryDeltaRebuild finds the kept installer
 * and picks the first patch whose starting hash matches it. It then rereads the kept file to
 * confirm that hash, reuses or fetches the patch into its partial, and checks the patch's size and
 * SHA-256 before ApplyDeltaPatch writes the rebuilt file. Every fall-back goes through FellBack,
 * so the log entry and the returned cause agree; a cancelled fetch returns Cancelled without a log
 * entry.
 */
#include "transfer/DeltaDownload.h"

#include "catalogue/UpdateItem.h"
#include "config/TransferSnapshot.h"
#include "platform/UserLog.h"
#include "transfer/DeltaPatch.h"
#include "transfer/DownloadDriver.h"
#include "transfer/FileDigest.h"
#include "transfer/KeptInstaller.h"
#include "transfer/PartialDownload.h"

#include <cstring>
#include <unistd.h>

namespace ft {

namespace {

// Logs before building the result, so by the time any FellBack value is returned its cause is
// already in the user log under `object`, the installer or patch URL.
DeltaAttempt FellBack(const CUpdateItem& item, const std::string& object, std::string cause)
{
    LogDeltaFallback(item, object, cause);
    DeltaAttempt attempt;
    attempt.result = DeltaResult::FellBack;
    attempt.cause = std::move(cause);
    return attempt;
}

} // namespace

void LogDeltaFallback(const CUpdateItem& item, const std::string& object, const std::string& cause)
{
    UserLog().Append(LogKind::Download, item.GetName(), object,
                     "no patch used: " + cause + "; the full installer is downloaded");
}

// Returns a default attempt, which is NotOffered with nothing logged, when the item is not from a
// signed file, lists no patches, or IsUseLocal is set.
DeltaAttempt TryDeltaRebuild(const TransferSnapshot& settings, const CUpdateItem& item, const std::string& rebuiltPath,
                             const DeltaFetch& fetch, const std::function<void(std::uint64_t)>& beforePatch)
{
    // Only a signed file's item has a hash the rebuilt installer must meet.
    if (!item.IsFromSignedFile() || item.GetDeltas().empty() || settings.IsUseLocal())
        return {};
    // Until a patch is chosen, failures are logged against the installer URL; from the patch
    // checks on, they are logged against the patch URL.
    const std::string installerUrl = DownloadUrlForDisplay(settings, item.GetFile());
    KeptInstaller kept;
    if (!FindKeptInstaller(settings.workDir, item.GetRplId(), kept))
        return FellBack(item, installerUrl, "no installer of " + item.GetRplId() + " is kept to rebuild from");
    const DeltaSource* delta = nullptr;
    // The first entry whose `from` parses as a SHA-256 equal to the kept hash wins; entries whose
    // `from` does not parse are skipped rather than ending the search.
    for (const DeltaSource& d : item.GetDeltas()) {
        Sha256 from{};
        if (ParseSha256(d.from, from) && Sha256Text(from) == kept.sha256) {
            delta = &d;
            break;
        }
    }
    if (!delta)
        return FellBack(item, installerUrl,
                        "the kept installer " + kept.path + " (SHA-256 " + kept.sha256
                            + ") is not one the listed patches start from");
    // For index 2 the key is "Delta2", so the cause reads "Delta2File, Delta2Bytes and
    // Delta2SHA256 are not all sound".
    const std::string key = "Delta" + std::to_string(delta->index);
    std::string relative;
    Sha256 patchHash{};
    // InstallerPath also gives `relative`, which is later appended to workDir to place the patch.
    if (!CUpdateItem::InstallerPath(delta->file, relative) || !delta->hasBytes
        || !ParseSha256(delta->sha256, patchHash))
        return FellBack(item, installerUrl, key + "File, " + key + "Bytes and " + key + "SHA256 are not all sound");
    const std::string patchUrl = DownloadUrlForDisplay(settings, delta->file);

    // The kept file is read again now: what it was when kept no longer counts.
    Sha256 keptHash{};
    std::uint32_t crc = 0;
    std::uint64_t keptBytes = 0;
    if (const int err = FileDigest(kept.path, keptHash, crc, keptBytes); err != 0)
        return FellBack(item, patchUrl, "the kept installer " + kept.path + " cannot be read: " + std::strerror(err));
    if (Sha256Text(keptHash) != kept.sha256)
        return FellBack(item, patchUrl,
                        "the kept installer " + kept.path + " changed on disk (SHA-256 " + Sha256Text(keptHash)
                            + ", kept as " + kept.sha256 + ")");

    // The patch is fetched into the partial beside patchPath, and that partial file is what is
    // hashed and applied.
    const std::string patchPath = settings.workDir + relative;
    const std::string patchPartial = PartialPathOf(patchPath);
    // Called before the kept-partial check, so the size is reported even when no fetch follows.
    if (beforePatch)
        beforePatch(delta->bytes);
    PartialRecord record;
    // A whole patch left by an earlier attempt is checked without a fetch.
    if (KeptPartialBytes(patchPath, patchUrl, record) != delta->bytes) {
        std::string error;
        bool cancelled = false;
        if (!fetch(delta->file, patchPath, delta->bytes, error, cancelled)) {
            // A cancel returns with the fetch's text, leaving the partial in place for a later
            // resume.
            if (cancelled) {
                DeltaAttempt attempt;
                attempt.result = DeltaResult::Cancelled;
                attempt.cause = error;
                return attempt;
            }
            return FellBack(item, patchUrl, "the patch could not be downloaded: " + error);
        }
    }
    Sha256 gotHash{};
    std::uint64_t gotBytes = 0;
    const int err = FileDigest(patchPartial, gotHash, crc, gotBytes);
    // Any failed check discards the partial, so that a wrong or damaged patch is never taken later
    // as a whole kept one.
    if (err != 0 || gotBytes != delta->bytes || gotHash != patchHash) {
        DiscardPartial(patchPath);
        return FellBack(item, patchUrl,
                        err != 0 ? "the patch " + patchPartial + " cannot be read: " + std::strerror(err)
                                 : "the patch has " + std::to_string(gotBytes) + " bytes and the SHA-256 "
                                + Sha256Text(gotHash) + ", not " + std::to_string(delta->bytes) + " bytes and "
                                + Sha256Text(patchHash) + " as " + key + "Bytes and " + key + "SHA256 give");
    }
    std::string error;
    // The output is bounded by the item's listed size; the rebuilt file's hash is left to the
    // caller.
    const bool rebuilt = ApplyDeltaPatch(kept.path, patchPartial, rebuiltPath, item.GetBytes(), error);
    // The patch has served either way: a sound patch that fails is no better next time.
    DiscardPartial(patchPath);
    if (!rebuilt) {
        // Removes whatever the failed rebuild left at rebuiltPath, so that no partial installer
        // remains there.
        unlink(rebuiltPath.c_str());
        return FellBack(item, patchUrl, "the rebuild failed: " + error);
    }
    // On success the cause stays empty; the URL and size serve the caller's texts.
    DeltaAttempt attempt;
    attempt.result = DeltaResult::Rebuilt;
    attempt.patchUrl = patchUrl;
    attempt.patchBytes = delta->bytes;
    return attempt;
}

} // namespace ft
