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
bool DownloadAndVerify(CFreshtrackApp& app, CUpdateItem& item, std::string& errorText, bool* cancelled = nullptr);

} // namespace ft
