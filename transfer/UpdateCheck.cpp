#include "transfer/UpdateCheck.h"

#include "catalogue/CheckTimes.h"
#include "catalogue/Policy.h"
#include "catalogue/ProductFile.h"
#include "catalogue/SignedInfo.h"
#include "config/AppListFile.h"
#include "config/RegisteredApp.h"
#include "platform/UserLog.h"
#include "transfer/ErrorText.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateInfoSource.h"

#include <memory>
#include <optional>
#include <utility>

namespace ft {

namespace {

// The caller's log, or one of this call's own.
class LogRef {
public:
    explicit LogRef(UserLog* log)
    {
        if (!log)
            m_own.emplace();
        m_log = log ? log : &*m_own;
    }
    UserLog& operator*() { return *m_log; }
    UserLog* operator->() { return m_log; }

private:
    std::optional<UserLog> m_own;
    UserLog* m_log;
};

// A write that just failed, the thread's last error holding its cause.
void WriteFailed(UserLog& log, std::vector<WriteFailure>* failures, const std::string& path, const std::string& what)
{
    std::string cause;
    FormatLastError(cause);
    cause = what + ": " + cause;
    log.Append(LogKind::Failure, {}, path, cause);
    if (failures)
        failures->push_back({path, cause});
}

} // namespace

void BeginCheckOfAll(TransferContext& transfers, UserLog& log, std::vector<WriteFailure>* failures)
{
    ITransferSettings& settings = transfers.Settings();
    if (!settings.RecordCheckTime())
        WriteFailed(log, failures, settings.Folders().stateIni, "cannot record the check time");
    if (settings.ReconcilesUserCopies()) {
        if (std::string failedPath; !settings.ReconcileUserFiles(&failedPath))
            WriteFailed(log, failures, failedPath, "cannot copy the common registrations and settings");
        settings.GetAppList(true);
    }
}

std::uint32_t CheckApplication(TransferContext& transfers, const std::string& key, UpdateItemList* list,
                               std::string* message, std::vector<SectionVerdict>* verdicts, CheckOutcome* outcome,
                               UserLog* log)
{
    auto apps = transfers.Settings().GetAppList(false);
    CRegisteredApp record;
    if (!apps || !apps->LoadApp(key, &record))
        return 0;
    if (record.GetUpdatesEnable() == "False")
        return 0;
    // Every caller's check is logged the same way, under the tool's display name.
    const std::string tool = record.GetName().empty() ? key : record.GetName();
    LogRef logRef(log);
    // No other check of this user's tools replaces the files this one reads and records.
    const CheckLock turn(transfers, WhenChecksBusy::Wait, *logRef, tool);
    if (!turn.MayCheck()) {
        CheckOutcome stopped;
        stopped.source = turn.Path();
        stopped.failed = true;
        stopped.cancelled = true;
        stopped.failure = CheckLock::CancelledText();
        logRef->Append(LogKind::Check, tool, stopped.source, stopped.failure);
        if (message)
            *message = stopped.failure;
        if (outcome)
            *outcome = std::move(stopped);
        return 0;
    }
    std::unique_ptr<CUpdateInfoFile> info;
    CWebUpdateInfo* web = nullptr;
    // Where the information comes from is settled once for the whole check.
    const TransferSnapshot source = transfers.Snapshot();
    const DataFolders folders = transfers.Folders();
    if (source.IsUseLocal()) {
        info = std::make_unique<CLocalUpdateInfo>(transfers, record.GetRplId());
    } else {
        auto webInfo = std::make_unique<CWebUpdateInfo>(transfers, record.GetRplId());
        web = webInfo.get();
        info = std::move(webInfo);
    }
    CProductFile products(CProductFile::PathFor(key));
    std::uint32_t mandatory = 0;
    CheckOutcome fetched;
    if (source.IsUseLocal()) {
        fetched.source = info->GetSourceName();
    } else {
        source.GetSourceBase(fetched.source);
        fetched.source += info->GetSourceName();
    }
    // A tool with a trusted key takes only information signed with one; a key that cannot be
    // read fails the check rather than dropping the requirement.
    std::vector<MinisignPublicKey> keys;
    std::string keyError;
    std::uint32_t count = 0;
    if (!TrustedKeysFor(folders, key, keys, keyError)
        || !KeepsSignedToolSigned(folders, record.GetRplId(), keys, keyError)) {
        fetched.failed = true;
        fetched.failure = keyError;
        if (message)
            *message = keyError;
    } else {
        info->RequireSignature(std::move(keys));
        // What the machine's policy holds back is neither offered nor counted.
        PolicyGate gate{ReadPolicy(folders.commonIni, record.GetRplId()), folders.stateIni, transfers.Now()};
        for (const std::string& problem : gate.policy.problems)
            logRef->Append(LogKind::Failure, tool, folders.commonIni, problem);
        count = CollectUpdates(*info, products, list, &mandatory, message, verdicts, &fetched, &gate);
    }
    // The URL or path the fetch really took, settings changed meanwhile or not.
    if (!info->GetLocation().empty())
        fetched.source = info->GetLocation();
    if (fetched.failed && fetched.failure.empty())
        FormatLastError(fetched.failure);
    // Only a check that succeeded raises the serial a later file must reach.
    if (!fetched.failed && info->IsSigned()) {
        const std::uint64_t serial = info->GetAcceptedSerial();
        if (!RecordAcceptedSerial(folders, record.GetRplId(), serial)) {
            std::string cause;
            FormatLastError(cause);
            fetched.failed = true;
            fetched.failure = "cannot record the accepted serial " + std::to_string(serial) + " of " + record.GetRplId()
                + ".DAT: " + cause;
        }
    }
    RemoveAlternatives(list);
    // The recorded counts are those of the last check that succeeded: a failed or cancelled
    // check leaves them, so that nothing reads "no updates" where nothing is known. A file that
    // was read and decided counts even when something beside it failed.
    const bool countsKnown = !fetched.failed || fetched.decided;
    if (countsKnown && !record.SetUpdateCounts(count, mandatory) && !fetched.failed) {
        std::string cause;
        FormatLastError(cause);
        fetched.failed = true;
        fetched.failure = "cannot record the counts in " + record.GetFile() + ": " + cause;
    }

    // What a page says of a later failure: since when nothing is known.
    if (!fetched.failed)
        RecordSuccessfulCheck(folders, record.GetRplId(), transfers.Now());

    // A kept copy the server confirmed was still read and decided again; the line says so.
    const bool unchanged = web && web->IsFetched() && web->WasUnchanged();
    // A cancel is the user's choice, not a failure: a check line that says so.
    if (fetched.failed)
        logRef->Append(fetched.cancelled ? LogKind::Check : LogKind::Failure, tool, fetched.source, fetched.failure);
    else
        logRef->Append(LogKind::Check, tool, fetched.source,
                       std::to_string(count) + (count == 1 ? " update" : " updates") + " offered"
                           + (unchanged ? ", information unchanged since the last check" : ""));
    if (outcome)
        *outcome = std::move(fetched);
    return count;
}

std::uint32_t CheckNow(TransferContext& transfers, const std::atomic<bool>* stop, UserLog* log, WhenChecksBusy whenBusy,
                       std::uint32_t* failed)
{
    if (failed)
        *failed = 0;
    LogRef logRef(log);
    const CheckLock turn(transfers, whenBusy, *logRef, {}, stop);
    if (!turn.MayCheck())
        return CountAvailableUpdates(transfers.Settings().GetAppList(false).get(), nullptr, nullptr, nullptr);
    BeginCheckOfAll(transfers, *logRef);
    auto apps = transfers.Settings().GetAppList(false);
    if (!apps)
        return 0;
    std::uint32_t total = 0;
    for (const std::string& key : apps->GetSectionNames()) {
        if (stop && *stop)
            break;
        CheckOutcome outcome;
        total += CheckApplication(transfers, key, nullptr, nullptr, nullptr, &outcome, &*logRef);
        if (failed && outcome.failed && !outcome.cancelled)
            ++*failed;
    }
    return total;
}

} // namespace ft
