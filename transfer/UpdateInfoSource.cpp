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
    m_bFetched = true;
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
    m_bFetched = true;
    m_strPath = settings.workDir + m_strSourceName;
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

} // namespace ft
