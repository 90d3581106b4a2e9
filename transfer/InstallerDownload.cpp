#include "transfer/InstallerDownload.h"
#include "resources/ResourceIds.h"

#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "platform/FileSystem.h"
#include "resources/StringFormat.h"
#include "transfer/Crc32.h"
#include "transfer/DownloadDriver.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

bool DownloadAndVerify(CFreshtrackApp& app, CUpdateItem& item, std::string& errorText, bool* cancelled)
{
    if (cancelled)
        *cancelled = false;
    // A name that could leave the update source is neither downloaded nor accepted in place.
    if (!item.CheckFile(errorText))
        return false;
    // Where the installer lies and where it comes from are settled once for the whole check.
    const TransferSnapshot settings = app.SnapshotForTransfer();
    if (item.IsAvailable(settings))
        return true;
    if (!DownloadFile(app, settings, item.GetFile(), FetchPurpose::Installer, errorText, cancelled))
        return item.IsAvailable(settings);
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    const std::string& path = item.GetLocalPath(settings);
    if (std::uint32_t err = FileCrc32(path, crc, size); err != 0) {
        errorText = "Cannot read " + path + ": " + std::strerror(static_cast<int>(err));
        unlink(path.c_str());
        return false;
    }
    if (crc == item.GetCrc()) {
        // Verified: now it may be run.
        // Never writable by group or others: the elevated helper refuses such an installer.
        chmod(path.c_str(), 0755 & ~CurrentUmask());
        return item.IsAvailable(settings);
    }
    // The system's sentence, then the file it is about.
    errorText = FormatString(ids::kCrcMismatch, static_cast<unsigned long>(item.GetCrc()), static_cast<unsigned long>(crc))
        + " (" + DownloadUrlForDisplay(settings, item.GetFile()) + ")";
    unlink(path.c_str());
    return false;
}

} // namespace ft
