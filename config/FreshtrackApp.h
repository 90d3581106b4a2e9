#pragma once
#include "config/CheckPeriod.h"
#include "config/DataFolders.h"
#include "config/ProxySettings.h"
#include "config/SourceConfig.h"
#include "config/StorageLayout.h"
#include "config/TransferSettings.h"
#include "config/TransferSnapshot.h"
#include "platform/OsVersion.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ft {

class CAppListFile;

// The application state every part reaches: the data folders, both copies of the settings
// profile, the registration list, the proxy record and the operating-system version. Transfers
// reach it through a TransferContext made over it (ITransferSettings).
class CFreshtrackApp : public ISourceConfig, public ITransferSettings {
public:
    // Name of the settings profile in both data folders.
    static constexpr const char* kProfileName = "Freshtrack.INI";
    static constexpr const char* kAppListName = "FRC.DAT";
    // Section of the state profile with the highest serial of signed update information accepted
    // per RPL_ID; kept when a reinstallation discards the rest of the user's copy.
    static constexpr const char* kSignedSerialsSection = "SignedSerials";

    CFreshtrackApp();
    ~CFreshtrackApp() override;
    CFreshtrackApp(const CFreshtrackApp&) = delete;
    CFreshtrackApp& operator=(const CFreshtrackApp&) = delete;

    // What start-up could not prepare: a folder or file and the system's text for why.
    struct InitFailure {
        std::string object; // the path
        std::string cause;  // e.g. "Read-only file system"
        std::string text;   // for the user: "Cannot write the data folder /x/: Read-only file system"
    };

    // Folders, profiles, version record, reconciliation, registration list, proxy record.
    // Everything is tried; false when a data folder could not be made or written, the user's
    // copies could not be reconciled or a page asset could not be written. `failure` then
    // holds one text per failure, one a line, and GetInitFailures() the same in parts.
    bool InitAppState();
    bool InitAppState(std::string& failure);
    const std::vector<InitFailure>& GetInitFailures() const { return m_initFailures; }

    // A working data folder of a run that is no user's (the unattended installation's cache),
    // used in place of the user's from InitAppState on; it ends with '/'.
    void SetWorkFolderOverride(std::string folder) { m_workOverride = std::move(folder); }

    std::string GetWorkDir() const override;
    const std::string& GetCommonDir() const { return m_szCommonDir; }
    const std::string& GetUserDir() const { return m_szUserDir; }
    const std::string& GetCommonIni() const { return m_szCommonIni; }
    const std::string& GetUserIni() const { return m_szUserIni; }
    const OsVersionInfo& GetOsVersion() const { return m_osvi; }
    // What the version record decides, settled by InitAppState.
    const StorageLayout& Layout() const { return m_layout; }

    // The registration list, rebuilt from the working data folder when asked. Holders of an
    // earlier list keep it alive, so a rebuild on one thread never pulls it from under a
    // reader on another.
    std::shared_ptr<CAppListFile> GetAppList(bool rebuild) override;

    // Brings the user's copies in line with the common files. False when one of them could not
    // be written, with its path in `failedPath` and the thread's last error set. A new Install
    // value discards the user's copies but for their accepted serials (kSignedSerialsSection).
    bool ReconcileUserFiles(std::string* failedPath = nullptr) override;
    bool ReconcilesUserCopies() const override { return m_layout.ReconcilesUserCopies(); }
    // The folders and profiles as plain values, for the catalogue and the transfers.
    DataFolders Folders() const override;

    bool IsUseLocal() const override;
    void GetSourceBase(std::string& base) const override;
    CheckPeriod GetCheckPeriod() const;
    std::uint32_t GetCheckPeriodDays() const { return CheckPeriodDays(GetCheckPeriod()); }
    bool IsCheckDue() const;
    // False, with the thread's last error set, when GetStateIni() could not be written.
    bool RecordCheckTime() override;

    std::string GetCommonString(const std::string& section, const std::string& key,
                                const std::string& defaultValue = {}) const;
    std::uint32_t GetCommonInt(const std::string& section, const std::string& key, std::uint32_t defaultValue) const;
    bool WriteCommonString(const std::string& section, const std::string& key, const std::string& value) const;
    bool WriteCommonInt(const std::string& section, const std::string& key, std::uint32_t value) const;
    bool WriteUserInt(const std::string& section, const std::string& key, std::uint32_t value) const;

    // The profile that holds LastCheckTime and CurrentRefTime: the user copy from Vista on.
    const std::string& GetStateIni() const { return m_layout.StateIsPerUser() ? m_szUserIni : m_szCommonIni; }

    static void CreateDirectories(const std::string& path);

    // Seconds since 1970; replaceable so that schedules can be tested at any moment.
    void SetClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }
    std::int64_t Now() const override { return m_clock(); }

    // The proxy record. The proxy dialog replaces it on the dialog thread while downloads run
    // on workers, so it is only ever copied or replaced whole, under a lock.
    CProxySettings GetProxySettings() const;
    void SetProxySettings(const CProxySettings& proxy);
    // What a transfer reads of this state, taken once when it starts: a change made meanwhile
    // reaches the next transfer, never this one halfway. The context adds its prompt and box.
    TransferSnapshot SnapshotForTransfer() const override;

    // The help file (the executable's path with ".chm"), settled at start-up.
    std::string m_strHelpFilePath;

private:
    std::string ComputeCommonDir(const OsVersionInfo& version) const;
    std::string ComputeUserDir() const;
    void MakeFolder(const std::string& folder);
    // Records a failure of `path` with the errno `code`, unless it lies in a folder already
    // reported or another file of its folder failed for the same cause: one cause, said once.
    // `textId` is a string with the path and the cause, in that order.
    void AddInitFailure(unsigned textId, const std::string& path, int code);

    std::string m_szCommonIni;
    std::string m_szCommonDir;
    std::string m_szUserDir;
    std::string m_workOverride;
    std::string m_szUserIni;
    OsVersionInfo m_osvi;
    StorageLayout m_layout;
    std::function<std::int64_t()> m_clock;
    std::vector<InitFailure> m_initFailures;

    // Guards what workers read while the dialog thread may change it.
    mutable std::mutex m_stateMutex;
    CProxySettings m_proxy;

    mutable std::mutex m_appListMutex;
    std::shared_ptr<CAppListFile> m_pAppList;
};

} // namespace ft
