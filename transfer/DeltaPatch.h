#pragma once
// Patches between two installers, made and applied with zstd's patch-from technique: the old
// installer is a prefix the one frame refers to, with long-distance matching over a window
// that covers it. No format of our own: `zstd -d --patch-from=OLD` reads our patches and
// we read its.
#include <atomic>
#include <cstdint>
#include <string>

namespace ft {

// A patch larger than this share of the new installer (per cent) saves too little to publish.
constexpr unsigned kMaxPatchSharePercent = 90;
// The compression level a maker's patch is made with unless told otherwise.
constexpr int kDefaultPatchLevel = 19;
// The highest level the zstd in use offers.
int MaxPatchLevel();

// The window (log2 of bytes) a patch between installers of these sizes is made with, and the
// most a rebuild accepts: one more than the bit length of the larger, as zstd itself chooses,
// bounded by what zstd supports.
unsigned DeltaWindowLog(std::uint64_t oldBytes, std::uint64_t newBytes);

struct DeltaPatchResult {
    std::uint64_t newBytes = 0;
    std::uint64_t patchBytes = 0;
    // The patch would have been larger than kMaxPatchSharePercent of the new installer, so
    // none was written.
    bool refused = false;
};

// Writes a patch from `oldPath` to `newPath` at `patchPath` (replaced atomically). One larger
// than kMaxPatchSharePercent of the new file is not written: false with `refused` set and a
// text that says so. Other failures: false with a text naming the file and the cause.
bool MakeDeltaPatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath, int level,
                    DeltaPatchResult& result, std::string& errorText);

// Rebuilds into `outPath` (created, mode 0600, or truncated) the file that `patchPath` turns
// `oldPath` into. The patch must be a single zstd frame whose window is at most
// DeltaWindowLog(old size, `expectedBytes`) and whose output is no longer than `expectedBytes`:
// memory stays within the old file and that window, and a patch that announces more, or
// produces more, is refused before it is written out. `cancel`, when given, stops the rebuild.
// False with a text naming the patch and the cause; the output is then left for the caller to
// remove. The caller checks the result's size and hashes and makes it durable when it places
// it: this only decodes.
bool ApplyDeltaPatch(const std::string& oldPath, const std::string& patchPath, const std::string& outPath,
                     std::uint64_t expectedBytes, std::string& errorText, const std::atomic<bool>* cancel = nullptr);

} // namespace ft
