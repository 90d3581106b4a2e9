#include "transfer/InstallerDownload.h"
#include "resources/ResourceIds.h"

#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "platform/FileSystem.h"
#include "resources/StringFormat.h"
#include "transfer/Crc32.h"
#include "transfer/DownloadDriver.h"
#include "transfer/FileDigest.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ft {

namespace {

// Whether the file at `path` is the installer a signed item describes: its size and SHA-256
// and, for a download, its CRC-32, all read in one pass. False with a text naming `where`.
bool MatchesSignedItem(const CUpdateItem& item, const std::string& path, const std::string& where, bool checkCrc,
                       std::string& errorText)
{
    Sha256 expected {};
    ParseSha256(item.GetSha256(), expected);
    Sha256 hash {};
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    if (int err = FileDigest(path, hash, crc, size); err != 0) {
        errorText = "Cannot read " + path + ": " + std::strerror(err);
        return false;
    }
    if (size != item.GetBytes()) {
        errorText = "The installer " + where + " has " + std::to_string(size) + " bytes, not the "
            + std::to_string(item.GetBytes()) + " bytes the signed update information gives; it is not run.";
        return false;
    }
    if (hash != expected) {
        errorText = "The installer " + where + " has the SHA-256 " + Sha256Text(hash) + ", not "
            + Sha256Text(expected) + " as the signed update information gives; it is not run.";
        return false;
    }
    if (checkCrc && crc != item.GetCrc()) {
        errorText = FormatString(ids::kCrcMismatch, static_cast<unsigned long>(item.GetCrc()),
                                 static_cast<unsigned long>(crc))
            + " (" + where + ")";
        return false;
    }
    return true;
}

// An item of a signed file: its installer is taken only when it matches SHA256 and Bytes, and
// a download stops as soon as it grows past Bytes.
bool DownloadSigned(CFreshtrackApp& app, const TransferSnapshot& settings, CUpdateItem& item, std::string& errorText,
                    bool* cancelled, bool* fetched)
{
    if (!item.HasSha256() || !item.HasBytes()) {
        errorText = "The update \"" + item.GetName() + "\" (section [" + item.GetSection()
            + "] of the signed update information of " + item.GetRplId()
            + ") gives no sound SHA256 and Bytes; its installer is neither downloaded nor run.";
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
    if (!DownloadFile(app, settings, item.GetFile(), FetchPurpose::Installer, errorText, cancelled, item.GetBytes()))
        return false;
    if (fetched)
        *fetched = true;
    if (!MatchesSignedItem(item, path, url, true, errorText)) {
        unlink(path.c_str());
        return false;
    }
    // Never writable by group or others: the elevated helper refuses such an installer.
    chmod(path.c_str(), 0755 & ~CurrentUmask());
    return true;
}

} // namespace

bool DownloadAndVerify(CFreshtrackApp& app, CUpdateItem& item, std::string& errorText, bool* cancelled, bool* fetched)
{
    if (cancelled)
        *cancelled = false;
    if (fetched)
        *fetched = false;
    // A name that could leave the update source is neither downloaded nor accepted in place.
    if (!item.CheckFile(errorText))
        return false;
    // Where the installer lies and where it comes from are settled once for the whole check.
    const TransferSnapshot settings = app.SnapshotForTransfer();
    if (item.IsFromSignedFile())
        return DownloadSigned(app, settings, item, errorText, cancelled, fetched);
    if (item.IsAvailable(settings))
        return true;
    if (!DownloadFile(app, settings, item.GetFile(), FetchPurpose::Installer, errorText, cancelled))
        return item.IsAvailable(settings);
    if (fetched)
        *fetched = true;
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
