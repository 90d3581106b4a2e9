#include "config/FreshtrackApp.h"

#include "config/AppListFile.h"
#include "config/ProfileFile.h"
#include "config/SourceAddress.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/LastError.h"
#include "platform/ProfileStore.h"
#include "platform/TickCount.h"
#include "resources/PageAsset.h"
#include "resources/ResourceIds.h"
#include "resources/StringFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

namespace ft {

namespace {
constexpr const char* kConfig = "Config";

// A limit of the profile: 0 or below (a negative number reads as a large unsigned one) means
// the default, so that no value written there can switch a limit off.
std::uint32_t PositiveOr(std::uint32_t value, std::uint32_t defaultValue)
{
    return static_cast<std::int32_t>(value) > 0 ? value : defaultValue;
}

// Whether files can be written in `folder`: a page's worth of bytes goes into a file without
// a name, which vanishes when closed. A read-only or full file system shows itself here, at
// start, and not first when a page or a download is due. False with errno set.
bool CanWriteIn(const std::string& folder)
{
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without such files: a named one, removed at once.
        std::string name = folder + ".write-test.XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            unlink(name.c_str());
    }
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, std::string(4096, '\0'));
    const int err = errno;
    close(fd);
    errno = err;
    return written;
}
} // namespace

CFreshtrackApp::CFreshtrackApp() : m_clock(&CurrentUnixTime) {}

CFreshtrackApp::~CFreshtrackApp() = default;

std::string CFreshtrackApp::ComputeCommonDir(const OsVersionInfo& version) const
{
    if (version.platformId == kPlatformWin9x)
        return ExecutableDir();
    return CommonAppDataRoot() + kVendorSubPath;
}

std::string CFreshtrackApp::ComputeUserDir() const
{
    if (!m_workOverride.empty())
        return m_workOverride;
    std::string root = UserAppDataRoot();
    if (m_osvi.platformId == kPlatformWin9x || root.empty())
        return ExecutableDir();
    return root + kVendorSubPath;
}

void CFreshtrackApp::AddInitFailure(unsigned textId, const std::string& path, int code)
{
    const std::string cause = code != 0 ? SystemErrorDescription(code) : std::string();
    InitFailure failure{path, cause.empty() ? "Unknown" : cause, {}};
    // Nothing in a folder already reported, and one file of a folder for one cause.
    for (const InitFailure& f : m_initFailures)
        if ((!f.object.empty() && f.object.back() == '/' && path.rfind(f.object, 0) == 0)
            || (FolderOf(f.object) == FolderOf(path) && f.cause == failure.cause))
            return;
    failure.text = FormatString(textId, path.c_str(), failure.cause.c_str());
    m_initFailures.push_back(std::move(failure));
}

void CFreshtrackApp::MakeFolder(const std::string& folder)
{
    if (IsDirectory(folder))
        return;
    // The first folder that could not be made says why; those below it only follow from it.
    int cause = 0;
    ft::CreateDirectories(folder, [&cause](const std::string&, int err) {
        if (cause == 0)
            cause = err;
    });
    if (!IsDirectory(folder))
        AddInitFailure(ids::kCannotCreateDataFolder, folder, cause != 0 ? cause : ENOTDIR);
}

bool CFreshtrackApp::InitAppState()
{
    std::string failure;
    return InitAppState(failure);
}

bool CFreshtrackApp::InitAppState(std::string& failure)
{
    m_initFailures.clear();
    OsVersionInfo local;
    local.size = 148;
    ReadOsVersion(local);
    m_szCommonDir = ComputeCommonDir(local);
    MakeFolder(m_szCommonDir);
    m_szCommonIni = m_szCommonDir + kProfileName;

    m_osvi = OsVersionInfo{};
    m_osvi.size = 148;
    ReadOsVersion(m_osvi);
    m_layout = StorageLayout::For(m_osvi);

    m_szUserDir = ComputeUserDir();
    MakeFolder(m_szUserDir);
    m_szUserIni = m_szUserDir + kProfileName;

    // Pages, downloads and counts are written to the working folder all the time.
    const std::string work = GetWorkDir();
    if (IsDirectory(work) && !CanWriteIn(work))
        AddInitFailure(ids::kCannotWriteDataFolder, work, errno);

    if (m_layout.ReconcilesUserCopies()) {
        std::string failedPath;
        if (!ReconcileUserFiles(&failedPath))
            AddInitFailure(ids::kCannotWriteFile, failedPath, GetLastErrorRecord().code);
    }
    GetAppList(true);
    // A registration list that is no list (binary, unreadable) would read as "no tools": said.
    for (const std::string& list : {m_szCommonDir + kAppListName, m_szUserDir + kAppListName}) {
        std::string text, cause;
        if (!CheckAppListFile(list, text, &cause)) {
            // Nothing in a folder already reported.
            const bool known = std::any_of(m_initFailures.begin(), m_initFailures.end(), [&list](const InitFailure& f) {
                return f.object == list
                    || (!f.object.empty() && f.object.back() == '/' && list.rfind(f.object, 0) == 0);
            });
            if (!known)
                m_initFailures.push_back({list, cause, text});
        }
    }
    // The pages' style sheet and pictures, written once; existing files are left alone.
    const auto writeAsset = [this](CPageAsset&& asset, const char* name, unsigned resourceId) {
        const std::string path = m_szCommonDir + name;
        SetLastSystemError(0);
        if (!asset.WriteIfMissing(path, resourceId) && !PathExists(path))
            AddInitFailure(ids::kCannotWriteFile, path, GetLastErrorRecord().code);
    };
    writeAsset(CBitmapAsset(), "logo.bmp", kLogoBitmapId);
    writeAsset(CBitmapAsset(), "icon.bmp", kIconBitmapId);
    writeAsset(CTextAsset(), "update.css", kStyleSheetStringId);
    CProxySettings proxy;
    proxy.ReadProxySettings(m_szCommonIni);
    SetProxySettings(proxy);

    failure.clear();
    for (const InitFailure& f : m_initFailures)
        failure += (failure.empty() ? "" : "\n") + f.text;
    return m_initFailures.empty();
}

CProxySettings CFreshtrackApp::GetProxySettings() const
{
    std::lock_guard lock(m_stateMutex);
    return m_proxy;
}

void CFreshtrackApp::SetProxySettings(const CProxySettings& proxy)
{
    std::lock_guard lock(m_stateMutex);
    m_proxy = proxy;
}

TransferSnapshot CFreshtrackApp::SnapshotForTransfer() const
{
    TransferSnapshot s;
    {
        // One parsed copy of the profile: the source settings come from one version of it.
        profile::ReadScope scope(m_szCommonIni);
        s.rplUrl = UpdateSiteBase(GetCommonString(kConfig, "RPL_URL"));
        s.rplPath = UpdateFolderBase(GetCommonString(kConfig, "RPL_Path"));
        s.useLocal = GetCommonInt(kConfig, "UseLocal", 0) == 1;
        s.ftpTimeoutSeconds = GetCommonInt(kConfig, "FTP_Timeout", 30);
        s.maxInfoFileSize = PositiveOr(GetCommonInt(kConfig, kMaxInfoFileSizeKey, 0),
                                       static_cast<std::uint32_t>(kDefaultMaxInfoFileSize));
        s.infoFetchTimeoutSeconds =
            PositiveOr(GetCommonInt(kConfig, kInfoFetchTimeoutKey, 0), kDefaultInfoFetchTimeout);
        s.minDownloadRate = PositiveOr(GetCommonInt(kConfig, kMinDownloadRateKey, 0), kDefaultMinDownloadRate);
        s.minRateWindowSeconds = PositiveOr(GetCommonInt(kConfig, kMinRateWindowKey, 0), kDefaultMinRateWindow);
        s.maxInstallerSizeMb = PositiveOr(GetCommonInt(kConfig, kMaxInstallerSizeKey, 0), kDefaultMaxInstallerSizeMb);
    }
    s.workDir = GetWorkDir();
    std::lock_guard lock(m_stateMutex);
    s.proxy = m_proxy;
    return s;
}

DataFolders CFreshtrackApp::Folders() const
{
    return {m_szCommonDir, m_szCommonIni, m_szUserDir, m_szUserIni, GetWorkDir(), GetStateIni()};
}

std::string CFreshtrackApp::GetWorkDir() const
{
    return m_layout.StateIsPerUser() ? m_szUserDir : m_szCommonDir;
}

std::shared_ptr<CAppListFile> CFreshtrackApp::GetAppList(bool rebuild)
{
    if (rebuild) {
        // Read the file outside the lock; only the swap is serialised.
        auto fresh = std::make_shared<CAppListFile>(GetWorkDir() + kAppListName);
        std::lock_guard lock(m_appListMutex);
        m_pAppList = std::move(fresh);
        return m_pAppList;
    }
    std::lock_guard lock(m_appListMutex);
    return m_pAppList;
}

bool CFreshtrackApp::ReconcileUserFiles(std::string* failedPath)
{
    const std::string commonList = m_szCommonDir + kAppListName;
    const std::string userList = m_szUserDir + kAppListName;

    bool userProfileExists = PathExists(m_szUserIni);
    std::vector<std::pair<std::string, std::string>> keptSerials;
    if (userProfileExists) {
        std::string commonInstall = profile::GetString(m_szCommonIni, kConfig, "Install");
        std::string userInstall = profile::GetString(m_szUserIni, kConfig, "Install");
        // A new installation discards the user's copies; they are rebuilt from the common ones.
        // The serials of signed files accepted so far stay: were they discarded, a server could
        // play back an older signed file, whose installers have known faults, after any reinstall.
        if (!commonInstall.empty() && commonInstall != userInstall) {
            for (const std::string& key : profile::KeyNames(m_szUserIni, kSignedSerialsSection))
                keptSerials.emplace_back(key, profile::GetString(m_szUserIni, kSignedSerialsSection, key));
            unlink(m_szUserIni.c_str());
            unlink(userList.c_str());
            userProfileExists = false;
        }
    }
    // Each user file is rewritten once, however many registrations change. As with one write
    // per key, a key that cannot be stored is left out and the rest are kept.
    profile::Transaction userProfile(m_szUserIni);
    if (!userProfileExists) {
        CopyKey(userProfile, m_szCommonIni, kConfig, "LastCheckTime");
        CopyKey(userProfile, m_szCommonIni, kConfig, "Install");
    }
    for (const auto& [rplId, serial] : keptSerials)
        userProfile.WriteString(kSignedSerialsSection, rplId, serial);

    profile::Transaction userApps(userList);
    profile::ReadScope commonScope(commonList);
    std::vector<std::string> commonSections, userSections = userApps.SectionNames();
    ListSections(commonList, commonSections);
    const std::unordered_set<std::string> inCommon(commonSections.begin(), commonSections.end());
    const std::unordered_set<std::string> inUser(userSections.begin(), userSections.end());
    for (const std::string& section : commonSections)
        if (!inUser.count(section))
            CopySection(userApps, commonList, section);
    for (const std::string& section : userSections) {
        if (inCommon.count(section))
            continue;
        std::string rplId = userApps.GetString(section, "RPL_ID");
        userApps.DeleteSection(section);
        // An empty id names no section of the profile; deleting "" would be refused anyway.
        if (!rplId.empty())
            userProfile.DeleteSection(rplId);
    }
    // The profile first: a list already reconciled no longer names the state to drop.
    bool profileWritten = userProfile.CommitSkippingFailed();
    const ErrorRecord profileError = GetLastErrorRecord();
    bool appsWritten = userApps.CommitSkippingFailed();
    if (profileWritten && appsWritten)
        return true;
    // The first failure is the one reported, with its own cause.
    if (!profileWritten)
        SetLastErrorRecord(profileError);
    if (failedPath)
        *failedPath = profileWritten ? userList : m_szUserIni;
    return false;
}

bool CFreshtrackApp::IsUseLocal() const
{
    return GetCommonInt(kConfig, "UseLocal", 0) == 1;
}

void CFreshtrackApp::GetSourceBase(std::string& base) const
{
    base = IsUseLocal() ? UpdateFolderBase(GetCommonString(kConfig, "RPL_Path"))
                        : UpdateSiteBase(GetCommonString(kConfig, "RPL_URL"));
}

CheckPeriod CFreshtrackApp::GetCheckPeriod() const
{
    return static_cast<CheckPeriod>(
        GetCommonInt(kConfig, "CheckPeriod", static_cast<std::uint32_t>(CheckPeriod::Manually)));
}

bool CFreshtrackApp::IsCheckDue() const
{
    std::uint32_t period = GetCheckPeriodDays();
    if (period == 0)
        return false;
    auto last = static_cast<std::int32_t>(profile::GetInt(GetStateIni(), kConfig, "LastCheckTime", 0));
    if (last < 1)
        return true;
    // Signed 32-bit difference: a last check in the future gives negative days, which as an
    // unsigned number exceed any period, so a clock set back makes the check due at once.
    auto now = static_cast<std::uint32_t>(Now());
    auto elapsed = static_cast<std::int32_t>(now - static_cast<std::uint32_t>(last));
    std::int32_t days = elapsed / 86400;
    return static_cast<std::uint32_t>(days) >= period;
}

bool CFreshtrackApp::RecordCheckTime()
{
    return profile::WriteInt(GetStateIni(), kConfig, "LastCheckTime", static_cast<std::uint32_t>(Now()));
}

std::string CFreshtrackApp::GetCommonString(const std::string& section, const std::string& key,
                                            const std::string& defaultValue) const
{
    return profile::GetString(m_szCommonIni, section, key, defaultValue);
}

std::uint32_t CFreshtrackApp::GetCommonInt(const std::string& section, const std::string& key,
                                           std::uint32_t defaultValue) const
{
    return profile::GetInt(m_szCommonIni, section, key, defaultValue);
}

bool CFreshtrackApp::WriteCommonString(const std::string& section, const std::string& key,
                                       const std::string& value) const
{
    return profile::WriteString(m_szCommonIni, section, key, value);
}

bool CFreshtrackApp::WriteCommonInt(const std::string& section, const std::string& key, std::uint32_t value) const
{
    return profile::WriteInt(m_szCommonIni, section, key, value);
}

bool CFreshtrackApp::WriteUserInt(const std::string& section, const std::string& key, std::uint32_t value) const
{
    return profile::WriteInt(m_szUserIni, section, key, value);
}

void CFreshtrackApp::CreateDirectories(const std::string& path)
{
    ft::CreateDirectories(path);
}

} // namespace ft
