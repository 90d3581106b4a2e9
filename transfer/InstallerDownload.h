#pragma once
#include <string>

namespace ft {

class CFreshtrackApp;
class CUpdateItem;

// Makes the item's installer available at its local path, downloading it when it is not
// there yet and then checking it against the item's CRC-32; a file that fails the check is
// deleted. An installer already present, and every installer used in place from the update
// folder, is accepted as it is.
bool DownloadAndVerify(CFreshtrackApp& app, CUpdateItem& item, std::string& errorText);

} // namespace ft
