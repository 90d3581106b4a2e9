#include "transfer/UpdateInfoSource.h"

#include "config/SourceAddress.h"
#include "config/TransferSnapshot.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/ProfileStore.h"
#include "resources/ResourceIds.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/DownloadDriver.h"
#include "transfer/ErrorText.h"
#include "transfer/KeptCopy.h"
#include "transfer/TransferContext.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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
    return FormatString(ids::kCannotReadFile, path.c_str(), cause.c_str());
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
        cause = LoadString(ids::kNotRegularFileCause);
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
            cause = FormatString(ids::kLargerThanLimitCause, std::to_string(limit).c_str());
            ok = false;
        } else {
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return ok;
}

// A folder of one check's own beside the kept copies, where a signed file is brought before it
// is verified (beside them, so that it is renamed into place); removed with what is left in it.
class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder()
    {
        if (m_path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool Make(const std::string& besides, std::string& errorText)
    {
        CreateDirectories(besides);
        std::string name = besides + ".check-XXXXXX";
        if (!mkdtemp(name.data())) {
            SetLastSystemError(errno);
            std::string cause;
            FormatLastError(cause);
            errorText = FormatString(ids::kCannotCreatePrivateFolder, besides.c_str(), cause.c_str());
            return false;
        }
        m_path = name + "/";
        return true;
    }
    // Ends with '/'.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

CLocalUpdateInfo::CLocalUpdateInfo(TransferContext& transfers, std::string rplId)
    : CUpdateInfoFile(transfers.Folders(), std::move(rplId)), m_transfers(transfers)
{
    m_strSourceName =
        UpdateFolderBase(profile::GetString(m_folders.commonIni, "Config", "RPL_Path")) + m_strRplId + ".DAT";
}

CLocalUpdateInfo::~CLocalUpdateInfo() = default;

bool CLocalUpdateInfo::Fetch(std::string& errorText)
{
    errorText.clear();
    m_bCancelled = false;
    m_strRecordFailure.clear();
    m_verified.reset();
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
        errorText = FormatString(ids::kInfoNotRegularFile, m_strPath.c_str());
        return false;
    }
    const std::uint64_t limit = m_transfers.Snapshot().maxInfoFileSize;
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        errorText = InfoFileTooLargeText(m_strPath, limit)
            + FormatString(ids::kFileHasBytes, std::to_string(st.st_size).c_str());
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
        errorText = FormatString(ids::kCannotReadFile, m_strPath.c_str(), cause.c_str());
        return false;
    }
    const std::string signaturePath = m_strPath + ".minisig";
    if (!ReadBounded(signaturePath, kMaxSignatureBytes, signature, cause)) {
        errorText = NotTrustedText(signaturePath + " cannot be read (" + cause + ")");
        return false;
    }
    if (!AcceptSigned(data, signature, errorText))
        return false;
    // The folder may change after the check: the items are read from the bytes verified, and
    // the items' file is a copy of them, not the folder's.
    const std::string copy = m_folders.workDir + m_strRplId + ".DAT";
    CreateDirectories(FolderOf(copy));
    // The record of a web copy at the same place must not vouch for this one.
    if (!KeptCopy(copy).Forget()) {
        std::string why;
        FormatLastError(why);
        errorText = FormatString(ids::kCannotRemove, KeptCopy(copy).RecordPath().c_str(), why.c_str());
        return false;
    }
    if (!ReplaceFileAtomically(copy, data, nullptr, false)) {
        std::string why;
        FormatLastError(why);
        errorText = FormatString(ids::kCannotWriteVerifiedCopy, m_strPath.c_str(), copy.c_str(), why.c_str());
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

struct CWebUpdateInfo::Brought {
    std::string data;
    std::string path; // where `data` was read: the private download, or the confirmed kept copy
    FetchResult result;
    bool unchanged = false;
};

CWebUpdateInfo::CWebUpdateInfo(TransferContext& transfers, std::string rplId)
    : CUpdateInfoFile(transfers.Folders(), std::move(rplId)), m_transfers(transfers)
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
    m_verified.reset();
    if (!CheckFileName(errorText))
        return false;
    const TransferSnapshot settings = m_transfers.Snapshot();
    m_strLocation = DownloadUrlForDisplay(settings, m_strSourceName);
    KeptCopy copy(settings.workDir + m_strSourceName);
    if (IsSigned()) {
        if (!FetchSigned(settings, copy, errorText))
            return false;
    } else {
        FetchResult result;
        bool unchanged = false;
        if (!Bring(settings, copy, m_strSourceName, FetchPurpose::UpdateInfo, true, result, unchanged, errorText))
            return false;
        Keep(copy, result, unchanged);
        m_bUnchanged = unchanged;
    }
    m_strPath = copy.Path();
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
        m_strRecordFailure += FormatString(ids::kCannotWriteRefTime, StateProfile().c_str(), cause.c_str());
    }
    return true;
}

bool CWebUpdateInfo::Bring(const TransferSnapshot& into, KeptCopy& copy, const std::string& relative,
                           FetchPurpose purpose, bool forgetFirst, FetchResult& result, bool& unchanged,
                           std::string& errorText)
{
    unchanged = false;
    FetchRequest conditional;
    const bool whole = copy.Load(conditional);
    // Whatever comes next may replace the copy, or fail half way: no record may vouch for it
    // until it is known to be good.
    if (forgetFirst && !copy.Forget()) {
        std::string cause;
        FormatLastError(cause);
        errorText = FormatString(ids::kCannotRemove, copy.RecordPath().c_str(), cause.c_str());
        return false;
    }
    DownloadOptions options;
    options.conditional = whole ? &conditional : nullptr;
    options.result = &result;
    if (!DownloadFile(m_transfers, into, relative, purpose, errorText, &m_bCancelled, options))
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
    if (!DownloadFile(m_transfers, into, relative, purpose, errorText, &m_bCancelled, options))
        return false;
    if (result.notModified) {
        errorText = FormatString(ids::kNotModifiedWithoutCopy, DownloadUrlForDisplay(into, relative).c_str());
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

bool CWebUpdateInfo::FetchSigned(const TransferSnapshot& settings, KeptCopy& copy, std::string& errorText)
{
    PrivateFolder folder;
    if (!folder.Make(settings.workDir, errorText))
        return false;
    TransferSnapshot into = settings;
    into.workDir = folder.Path();
    const std::string signatureName = m_strSourceName + ".minisig";
    KeptCopy signatureCopy(settings.workDir + signatureName);
    Brought file, signature;
    if (!BringPrivately(into, copy, m_strSourceName, FetchPurpose::UpdateInfo, settings.maxInfoFileSize, file,
                        errorText))
        return false;
    std::string fetchError;
    // The pair is verified in full every time, kept or new: a signature accepted before may have
    // expired since, or be below a serial accepted since.
    if (!BringPrivately(into, signatureCopy, signatureName, FetchPurpose::Signature, kMaxSignatureBytes, signature,
                        fetchError)) {
        errorText = m_bCancelled ? fetchError
                                 : NotTrustedText(m_strLocation + ".minisig cannot be fetched (" + fetchError + ")");
    } else if (AcceptSigned(file.data, signature.data, errorText)) {
        Place(signatureCopy, signature);
        Place(copy, file);
        m_bUnchanged = file.unchanged && signature.unchanged;
        return true;
    }
    // Kept copies that no longer pass (expired, below a serial accepted since, without their
    // signature) are not asked for conditionally again.
    copy.Discard();
    signatureCopy.Discard();
    return false;
}

bool CWebUpdateInfo::BringPrivately(const TransferSnapshot& into, KeptCopy& copy, const std::string& relative,
                                    FetchPurpose purpose, std::uint64_t limit, Brought& brought, std::string& errorText)
{
    if (!Bring(into, copy, relative, purpose, false, brought.result, brought.unchanged, errorText))
        return false;
    brought.path = brought.unchanged ? copy.Path() : into.workDir + relative;
    // Read once: these bytes are the ones verified and, for the file, the ones its items come from.
    std::string cause;
    if (!ReadBounded(brought.path, limit, brought.data, cause)) {
        errorText = FormatString(ids::kCannotReadFile, brought.path.c_str(), cause.c_str());
        return false;
    }
    return true;
}

void CWebUpdateInfo::Place(KeptCopy& copy, const Brought& brought)
{
    // A confirmed copy stays as it is, with its record.
    if (brought.unchanged)
        return;
    std::string failure;
    if (!copy.Forget()) {
        std::string cause;
        FormatLastError(cause);
        failure = FormatString(ids::kCannotRemove, copy.RecordPath().c_str(), cause.c_str());
    } else {
        CreateDirectories(FolderOf(copy.Path()));
        if (rename(brought.path.c_str(), copy.Path().c_str()) != 0) {
            SetLastSystemError(errno);
            std::string cause;
            FormatLastError(cause);
            failure = FormatString(ids::kCannotPutVerified, brought.path.c_str(), copy.Path().c_str(), cause.c_str());
        } else if (copy.Record(brought.result, failure)) {
            return;
        }
    }
    if (!m_strRecordFailure.empty())
        m_strRecordFailure += " ";
    m_strRecordFailure += failure;
}

} // namespace ft
