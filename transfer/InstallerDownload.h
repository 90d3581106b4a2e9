#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ft {

class TransferContext;
class CUpdateItem;

// Makes the item's installer available at its local path, downloading it when it is not
// there yet and then checking it against the item's CRC-32; a file that fails the check is
// deleted. An installer already present is taken only when its CRC-32 matches, else it is
// deleted and downloaded again; one used in place from the update folder is taken only when
// its CRC-32 matches, else refused with the same text (and left there). The download of an
// unsigned item stops as soon as it grows past what InstallerSizeBound allows for its Size,
// or, when Size gives no number, past Config MaxInstallerSize (in megabytes). Texts name the
// URL or file and the cause. A download the user
// cancelled returns false with `*cancelled` set (when given) and a text that says so
// (TransferCancelledText); otherwise `*cancelled` is cleared.
//
// An item of a signed file (IsFromSignedFile) must give SHA256 and Bytes: its download fails
// as soon as it grows past Bytes, and the file, downloaded, left by an earlier download or used
// in place, is taken only when its size and SHA-256 (and for a download its CRC-32) match; a
// download that does not is deleted, with a text naming the URL and the expected and actual
// values.
//
// A download goes into a partial file beside the installer's path with a record of the URL and
// the server's validator (transfer/PartialDownload), and only a verified file is renamed into
// place. A download that breaks off, or is cancelled, keeps the partial, and the next attempt
// asks for the rest (HTTP Range with If-Range, FTP REST); a partial the server cannot continue
// is dropped and the file fetched whole. One that breaks off after data came is continued at
// once a few times (InstallerDownloadOptions), after pauses a cancel ends. A file that fails
// the check is deleted with its partial, so a corrupt partial costs one download, never more.
//
// `*fetched` (when given) tells whether the installer was downloaded by this call, rather than
// taken as it already was.
struct InstallerDownloadOptions {
    // A download that broke off after data came is continued up to `retries` more times, after a
    // pause of `retryPauseMs` that doubles each time.
    int retries = 3;
    std::uint32_t retryPauseMs = 1000;
    // Called before each fetch with the bytes a kept partial already holds (0: the whole file),
    // so that progress counts only what arrives as speed.
    std::function<void(std::uint64_t)> beforeFetch;
    // Set by the call: the bytes the server continued from when the last fetch was resumed, 0
    // when the file came whole or was not fetched.
    std::uint64_t resumedAt = 0;
    // A signed item's installer rebuilt from the kept installer (transfer/DeltaDownload):
    // `beforePatch` is told the patch's size before it is fetched, `afterPatchFailed` that the
    // full installer comes after all; `patchBytes` is set to the patch's size when the
    // installer was rebuilt and verified, and stays 0 otherwise.
    std::function<void(std::uint64_t)> beforePatch;
    std::function<void()> afterPatchFailed;
    std::uint64_t patchBytes = 0;
};

// The most bytes an installer whose Size is `size` may have; nullopt when Size gives no number.
// A number of bytes ("800", "800 bytes") is exact; one with a unit (K, M or G, with or without
// "B" or "iB", in any case; 1 K = 1024) was rounded for display, so up to the next whole unit
// is allowed ("1,234 KB" allows 1,235 KB, "1.5 MB" 2 MB). Thousands commas are ignored. No
// digits, 0 bytes, or another unit give nullopt.
std::optional<std::uint64_t> InstallerSizeBound(const std::string& size);

bool DownloadAndVerify(TransferContext& transfers, CUpdateItem& item, std::string& errorText, bool* cancelled = nullptr,
                       bool* fetched = nullptr, InstallerDownloadOptions* options = nullptr);

} // namespace ft
