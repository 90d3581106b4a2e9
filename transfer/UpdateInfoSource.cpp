#include "transfer/UpdateInfoSource.h"

#include "config/FreshtrackApp.h"
#include "config/TransferSnapshot.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/ProfileStore.h"
#include "transfer/DownloadDriver.h"
#include "transfer/ErrorText.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace ft {

namespace {

bool ModificationTime(const std::string& path, std::uint32_t& seconds)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        SetLastSystemError(errno);
        return false;
    }
    seconds = static_cast<std::uint32_t>(st.st_mtime);
    return true;
}

// "Cannot read PATH: cause" for the failure the thread's last error holds.
std::string CannotRead(const std::string& path)
{
    std::string cause;
    FormatLastError(cause);
    return "Cannot read " + path + ": " + cause;
}

// Reads a regular file of at most `limit` bytes whole; false with the cause otherwise.
bool ReadBounded(const std::string& path, std::uint64_t limit, std::string& data, std::string& cause)
{
    data.clear();
    // Never wait on a pipe put in the file's place: it is refused below.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        SetLastSystemError(errno);
        FormatLastError(cause);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        SetLastSystemError(errno);
        FormatLastError(cause);
    } else if (!S_ISREG(st.st_mode)) {
        ok = false;
        cause = "it is not a regular file";
    }
    // One byte more than allowed shows a file that grew past the limit while it was read.
    char buffer[64 * 1024];
    while (ok) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SetLastSystemError(errno);
            FormatLastError(cause);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (data.size() + static_cast<std::uint64_t>(n) > limit) {
            cause = "it is larger than the limit of " + std::to_string(limit) + " bytes";
            ok = false;
        } else {
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return ok;
}

} // namespace

CLocalUpdateInfo::CLocalUpdateInfo(CFreshtrackApp& app, std::string rplId) : CUpdateInfoFile(app, std::move(rplId))
{
    m_strSourceName = m_app.GetCommonString("Config", "RPL_Path") + m_strRplId + ".DAT";
}

CLocalUpdateInfo::~CLocalUpdateInfo() = default;

bool CLocalUpdateInfo::Fetch(std::string& errorText)
{
    errorText.clear();
    m_bCancelled = false;
    m_strRecordFailure.clear();
    if (!CheckFileName(errorText))
        return false;
    m_strPath = m_strSourceName;
    m_strLocation = m_strSourceName;
    m_bFetched = false;
    struct stat st {};
    if (stat(m_strPath.c_str(), &st) != 0) {
        SetLastSystemError(errno);
        errorText = CannotRead(m_strPath);
        return false;
    }
    // What the parser reads must end, and within the limit: a pipe or a device may not.
    if (!S_ISREG(st.st_mode)) {
        errorText = "The update information at " + m_strPath + " is not a regular file.";
        return false;
    }
    const std::uint64_t limit = m_app.SnapshotForTransfer().maxInfoFileSize;
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        errorText = InfoFileTooLargeText(m_strPath, limit) + " It has " + std::to_string(st.st_size) + " bytes.";
        return false;
    }
    // The profile reader takes a file it cannot open for an empty one: no updates, no reason.
    int fd = open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastSystemError(errno);
        errorText = CannotRead(m_strPath);
        return false;
    }
    close(fd);
    if (IsSigned() && !TakeSigned(limit, errorText))
        return false;
    m_bFetched = true;
    return true;
}

bool CLocalUpdateInfo::TakeSigned(std::uint64_t limit, std::string& errorText)
{
    std::string data, signature, cause;
    if (!ReadBounded(m_strPath, limit, data, cause)) {
        errorText = "Cannot read " + m_strPath + ": " + cause;
        return false;
    }
    const std::string signaturePath = m_strPath + ".minisig";
    if (!ReadBounded(signaturePath, kMaxSignatureBytes, signature, cause)) {
        errorText = NotTrustedText(signaturePath + " cannot be read (" + cause + ")");
        return false;
    }
    if (!AcceptSigned(data, signature, errorText))
        return false;
    // The folder may change after the check: what is read is a private copy of the bytes that
    // were verified.
    const std::string copy = m_app.GetWorkDir() + m_strRplId + ".DAT";
    CreateDirectories(FolderOf(copy));
    if (!ReplaceFileAtomically(copy, data, nullptr, false)) {
        std::string why;
        FormatLastError(why);
        errorText = "Cannot write the verified copy of " + m_strPath + " to " + copy + ": " + why;
        return false;
    }
    m_strPath = copy;
    return true;
}

bool CLocalUpdateInfo::IsCurrent()
{
    std::uint32_t mtime = 0;
    if (!ModificationTime(m_strSourceName, mtime))
        return false;
    return profile::GetInt(StateProfile(), m_strRplId, "CurrentRefTime", 0) == mtime;
}

CWebUpdateInfo::CWebUpdateInfo(CFreshtrackApp& app, std::string rplId) : CUpdateInfoFile(app, std::move(rplId))
{
    m_strSourceName = m_strRplId + ".DAT";
}

CWebUpdateInfo::~CWebUpdateInfo() = default;

bool CWebUpdateInfo::Fetch(std::string& errorText)
{
    errorText.clear();
    m_bCancelled = false;
    m_strRecordFailure.clear();
    if (!CheckFileName(errorText))
        return false;
    const TransferSnapshot settings = m_app.SnapshotForTransfer();
    m_strLocation = DownloadUrlForDisplay(settings, m_strSourceName);
    if (!DownloadFile(m_app, settings, m_strSourceName, FetchPurpose::UpdateInfo, errorText, &m_bCancelled))
        return false;
    m_strPath = settings.workDir + m_strSourceName;
    if (IsSigned() && !TakeSigned(settings, errorText)) {
        // Nothing unverified stays where a later read could take it.
        unlink(m_strPath.c_str());
        return false;
    }
    m_bFetched = true;
    std::uint32_t mtime = 0;
    if (!ModificationTime(m_strPath, mtime)) {
        errorText = CannotRead(m_strPath);
        return false;
    }
    // Only a folder source reads the time back; the file fetched is good, so it is read all the
    // same and the failed write is reported beside it.
    if (!profile::WriteInt(StateProfile(), m_strRplId, "CurrentRefTime", mtime)) {
        std::string cause;
        FormatLastError(cause);
        m_strRecordFailure = "Cannot write CurrentRefTime to " + StateProfile() + ": " + cause;
    }
    return true;
}

bool CWebUpdateInfo::TakeSigned(const TransferSnapshot& settings, std::string& errorText)
{
    const std::string signatureName = m_strSourceName + ".minisig";
    std::string fetchError;
    if (!DownloadFile(m_app, settings, signatureName, FetchPurpose::Signature, fetchError, &m_bCancelled)) {
        errorText = m_bCancelled ? fetchError
                                 : NotTrustedText(m_strLocation + ".minisig cannot be fetched (" + fetchError + ")");
        return false;
    }
    const std::string signaturePath = settings.workDir + signatureName;
    std::string data, signature, cause;
    const bool read = ReadBounded(signaturePath, kMaxSignatureBytes, signature, cause);
    unlink(signaturePath.c_str());
    if (!read) {
        errorText = NotTrustedText(signaturePath + " cannot be read (" + cause + ")");
        return false;
    }
    if (!ReadBounded(m_strPath, settings.maxInfoFileSize, data, cause)) {
        errorText = "Cannot read " + m_strPath + ": " + cause;
        return false;
    }
    return AcceptSigned(data, signature, errorText);
}

} // namespace ft
