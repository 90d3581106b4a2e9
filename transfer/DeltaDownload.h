#pragma once
// The installer of a signed item rebuilt from the installer kept from the last update of its
// tool (transfer/KeptInstaller) and a patch the item lists (DeltaNFrom equal to the kept
// installer's SHA-256). Anything that keeps a patch from being used is logged with its cause,
// and the caller downloads the full installer instead.
#include <cstdint>
#include <functional>
#include <string>

namespace ft {

class CUpdateItem;
struct TransferSnapshot;

enum class DeltaResult {
    NotOffered, // the item lists no patch: nothing to say
    Rebuilt,    // the installer is at the rebuilt path, still to be verified by the caller
    FellBack,   // a patch was listed but not used; the cause is logged
    Cancelled,  // the user stopped the patch's download; its partial is kept
};

struct DeltaAttempt {
    DeltaResult result = DeltaResult::NotOffered;
    std::string cause;    // why a patch was not used, or the cancel text
    std::string patchUrl; // for texts and the log
    std::uint64_t patchBytes = 0;
};

// Brings `file` (relative to the update site, like File) into the resumable partial beside
// `localPath`, bounded by `maxBytes`; false with a text, and `cancelled` set when the user
// stopped it. The installer download's own fetch, so that retries and resume are the same.
using DeltaFetch = std::function<bool(const std::string& file, const std::string& localPath, std::uint64_t maxBytes,
                                      std::string& errorText, bool& cancelled)>;

// Tries the patches of `item` (of a signed file, with a sound SHA256 and Bytes) against the
// kept installer of its tool, rebuilding into `rebuiltPath`. `beforePatch` is told the patch's
// size before it is fetched. A fall-back is logged before this returns.
DeltaAttempt TryDeltaRebuild(const TransferSnapshot& settings, const CUpdateItem& item, const std::string& rebuiltPath,
                             const DeltaFetch& fetch, const std::function<void(std::uint64_t)>& beforePatch);

// Logs that the patch of `item` was not used, with `cause`, and that the full installer is
// downloaded instead (for a rebuilt installer that the caller's check refused).
void LogDeltaFallback(const CUpdateItem& item, const std::string& object, const std::string& cause);

} // namespace ft
