#pragma once
#include <string>

namespace ft {

class CFreshtrackApp;
class CUpdateItem;

// Makes the item's installer available at its local path, downloading it when it is not
// there yet and then checking it against the item's CRC-32; a file that fails the check is
// deleted. An installer already present, and every installer used in place from the update
// folder, is accepted as it is. Texts name the URL or file and the cause. A download the user
// cancelled returns false with `*cancelled` set (when given) and a text that says so
// (TransferCancelledText); otherwise `*cancelled` is cleared.
//
// An item of a signed file (IsFromSignedFile) must give SHA256 and Bytes: its download fails
// as soon as it grows past Bytes, and the file, downloaded, left by an earlier download or used
// in place, is taken only when its size and SHA-256 (and for a download its CRC-32) match; a
// download that does not is deleted, with a text naming the URL and the expected and actual
// values.
//
// `*fetched` (when given) tells whether the installer was downloaded by this call, rather than
// taken as it already was.
bool DownloadAndVerify(CFreshtrackApp& app, CUpdateItem& item, std::string& errorText, bool* cancelled = nullptr,
                       bool* fetched = nullptr);

} // namespace ft
