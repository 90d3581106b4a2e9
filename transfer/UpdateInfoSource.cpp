#include "transfer/UpdateInfoSource.h"

#include "config/FreshtrackApp.h"
#include "config/SourceAddress.h"
#include "config/TransferSnapshot.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/ProfileStore.h"
#include "transfer/DownloadDriver.h"
#include "transfer/ErrorText.h"
#include "transfer/KeptCopy.h"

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
    m_strSourceName = UpdateFolderBase(m_app.GetCommonString("Config", "RPL_Path")) + m_strRplId + ".DAT";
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
    // The record of a web copy at the same place must not vouch for this one.
    if (!KeptCopy(copy).Forget()) {
        std::string why;
        FormatLastError(why);
        errorText = "Cannot remove " + KeptCopy(copy).RecordPath() + ": " + why;
        return false;
    }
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
    m_bUnchanged = false;
    m_strRecordFailure.clear();
    if (!CheckFileName(errorText))
        return false;
    const TransferSnapshot settings = m_app.SnapshotForTransfer();
    m_strLocation = DownloadUrlForDisplay(settings, m_strSourceName);
    KeptCopy copy(settings.workDir + m_strSourceName);
    FetchResult result;
    bool unchanged = false;
    if (!Bring(settings, copy, m_strSourceName, FetchPurpose::UpdateInfo, result, unchanged, errorText))
        return false;
    m_strPath = copy.Path();
    bool signatureUnchanged = true;
    if (IsSigned() && !TakeSigned(settings, signatureUnchanged, errorText)) {
        // Nothing unverified stays where a later read could take it.
        copy.Discard();
        return false;
    }
    Keep(copy, result, unchanged);
    m_bUnchanged = unchanged && signatureUnchanged;
    m_bFetched = true;
    std::uint32_t mtime = 0;
    if (!ModificationTime(m_strPath, mtime)) {
        errorText = CannotRead(m_strPath);
        return false;
    }
    // Only a folder source reads the time back; the file fetched is good, so it is read all the
    // same and the failed write is reported beside it. A kept copy keeps its time, so an
    // unchanged file records the same time again.
    if (!profile::WriteInt(StateProfile(), m_strRplId, "CurrentRefTime", mtime)) {
        std::string cause;
        FormatLastError(cause);
        if (!m_strRecordFailure.empty())
            m_strRecordFailure += " ";
        m_strRecordFailure += "Cannot write CurrentRefTime to " + StateProfile() + ": " + cause;
    }
    return true;
}

bool CWebUpdateInfo::Bring(const TransferSnapshot& settings, KeptCopy& copy, const std::string& relative,
                           FetchPurpose purpose, FetchResult& result, bool& unchanged, std::string& errorText)
{
    unchanged = false;
    FetchRequest conditional;
    const bool whole = copy.Load(conditional);
    // Whatever comes next may replace the copy, or fail half way: no record may vouch for it
    // until it is known to be good.
    if (!copy.Forget()) {
        std::string cause;
        FormatLastError(cause);
        errorText = "Cannot remove " + copy.RecordPath() + ": " + cause;
        return false;
    }
    DownloadOptions options;
    options.conditional = whole ? &conditional : nullptr;
    options.result = &result;
    if (!DownloadFile(m_app, settings, relative, purpose, errorText, &m_bCancelled, options))
        return false;
    if (!result.notModified)
        return true;
    if (whole && copy.StillAsLoaded()) {
        unchanged = true;
        return true;
    }
    // "Unchanged" with no copy here to stand for the file (a server that answers 304 to a
    // plain request, or a copy changed meanwhile): asked once more, plainly.
    options.conditional = nullptr;
    if (!DownloadFile(m_app, settings, relative, purpose, errorText, &m_bCancelled, options))
        return false;
    if (result.notModified) {
        errorText = "The server at " + DownloadUrlForDisplay(settings, relative)
            + " answered \"not modified\" to a request for the whole file, and no copy of it is kept here.";
        return false;
    }
    return true;
}

void CWebUpdateInfo::Keep(KeptCopy& copy, const FetchResult& result, bool unchanged)
{
    std::string failure;
    if (unchanged ? copy.Restore(failure) : copy.Record(result, failure))
        return;
    // The copy is good; only the next check cannot ask for it conditionally.
    if (!m_strRecordFailure.empty())
        m_strRecordFailure += " ";
    m_strRecordFailure += failure;
}

bool CWebUpdateInfo::TakeSigned(const TransferSnapshot& settings, bool& signatureUnchanged, std::string& errorText)
{
    const std::string signatureName = m_strSourceName + ".minisig";
    KeptCopy signatureCopy(settings.workDir + signatureName);
    FetchResult signatureResult;
    signatureUnchanged = false;
    std::string fetchError;
    if (!Bring(settings, signatureCopy, signatureName, FetchPurpose::Signature, signatureResult, signatureUnchanged,
               fetchError)) {
        errorText = m_bCancelled ? fetchError
                                 : NotTrustedText(m_strLocation + ".minisig cannot be fetched (" + fetchError + ")");
        return false;
    }
    // The pair is verified in full every time, kept or new: a signature accepted before may have
    // expired since, or be below a serial accepted since.
    const std::string& signaturePath = signatureCopy.Path();
    std::string data, signature, cause;
    if (!ReadBounded(signaturePath, kMaxSignatureBytes, signature, cause)) {
        signatureCopy.Discard();
        errorText = NotTrustedText(signaturePath + " cannot be read (" + cause + ")");
        return false;
    }
    if (!ReadBounded(m_strPath, settings.maxInfoFileSize, data, cause)) {
        signatureCopy.Discard();
        errorText = "Cannot read " + m_strPath + ": " + cause;
        return false;
    }
    if (!AcceptSigned(data, signature, errorText)) {
        signatureCopy.Discard();
        return false;
    }
    Keep(signatureCopy, signatureResult, signatureUnchanged);
    return true;
}

} // namespace ft
