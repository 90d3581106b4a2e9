/*
 * Runs the installers of the chosen updates on a worker thread and reports how each ended, both on
 * a progress page and in the user's log. m_outcomes and m_required run parallel to
 * m_chosenUpdates. PrepareOutcomes fills them first, settling items whose download failed, whose
 * file is refused, or whose required update has already failed. SetOutcome then records each later
 * result once, logs it and keeps a signed installer that installed. Work either runs each
 * installer itself in order, or writes the hand-off list, starts the elevated helper and polls its
 * progress file until every entry is reported, the helper ends or a cancel arrives. Whatever is
 * still open is closed as skipped, and the completion message is stored on the wizard before Next
 * is enabled.
 */
#include "install/Page6.h"
#include "resources/ResourceIds.h"

#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "install/ElevatedLaunch.h"
#include "install/ElevationFailure.h"
#include "install/HandOffFiles.h"
#include "install/InstallerProcess.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/UserLog.h"
#include "resources/StringFormat.h"
#include "transfer/ErrorText.h"
#include "transfer/FileDigest.h"
#include "transfer/KeptInstaller.h"
#include "wizard/HtmlSanitizer.h"
#include "wizard/ProgressPage.h"
#include "wizard/Wizard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

namespace ft {

namespace {

constexpr ProgressPageTexts kProgressTexts{ids::kInstallRunning, ids::kInstallDone, ids::kInstallCell,
                                           ids::kInstallTail};

// Formats whatever last error the preceding call recorded, so it is called right after the step
// that failed.
std::string LastErrorText()
{
    std::string text;
    FormatLastError(text);
    return text;
}

} // namespace

CPage6::~CPage6()
{
    // Set before stopping so that Work returns without writing the final page or the wizard's
    // completion fields.
    m_bAbort = true;
    StopWorker();
}

void CPage6::CancelInstall()
{
    // With no running stage there is nothing to cancel, and no cancel file is written.
    if (!m_pThread.Running())
        return;
    // Work checks this between installers and WorkWithHelper checks it every second; an installer
    // that is already running directly is still waited for.
    m_bCancel = true;
    // The elevated helper learns of the cancel only through the cancel file, which WorkWithHelper
    // removed before launching it.
    if (m_wizard.App().Layout().InstallsThroughHelper())
        WriteCancelUpdate(m_strCancelFile);
}

void CPage6::StopWorker()
{
    // Stopping the page is a cancel first, and then a wait for the worker.
    m_pThread.Stop([this] { CancelInstall(); });
}

void CPage6::Show()
{
    // The helper may be reading the hand-off files: a running stage is never started again.
    if (m_pThread.Running()) {
        m_wizard.Navigate(m_strUrl);
        return;
    }
    SetFile("Page6.html");
    const std::string& userDir = m_wizard.App().GetUserDir();
    // The three hand-off files are named in the user's folder on each start, before the worker
    // reads them through these fields.
    m_strExecFile = userDir + "ExecUpdater.dat";
    m_strProgressFile = userDir + "UpdateProgress.dat";
    m_strCancelFile = userDir + "CancelUpdate.dat";
    // Both flags are reset before Start so that a cancel or abort from an earlier run does not end
    // this one at once.
    m_bCancel = false;
    m_bAbort = false;
    m_wizard.SetButton(kButtonConfigure, ids::kLabelConfigure, false, false);
    m_wizard.SetButton(kButtonBack, ids::kLabelBack, false, true);
    m_wizard.SetButton(kButtonCancel, ids::kLabelCancel, true, true);
    m_wizard.SetButton(kButtonNext, ids::kLabelNext, false, true);
    m_pThread.Start([this] { Work(); });
}

void CPage6::WritePage(int i, int n)
{
    // While running, only settled results other than Installed mark a cell as failed; Unknown ones
    // are still pending.
    std::vector<bool> failed(static_cast<std::size_t>(n), false);
    for (std::size_t j = 0; j < failed.size() && j < m_outcomes.size(); ++j)
        failed[j] =
            m_outcomes[j].result != InstallerResult::Unknown && m_outcomes[j].result != InstallerResult::Installed;
    WriteFile(ids::kInstallTitle,
              RunningProgressBody(kProgressTexts, static_cast<std::size_t>(i), static_cast<std::size_t>(n),
                                  m_strNotice + m_strErrors + OutcomeLists(), failed),
              ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage6::WriteFinalPage(int n)
{
    // "Installed" only when every update was; otherwise the heading says to look below.
    ProgressPageTexts texts = kProgressTexts;
    // Errors or a notice, such as a helper that did not start, make the heading report failures
    // even when every outcome is Installed.
    const bool allInstalled = AllInstalled() && m_strErrors.empty() && m_strNotice.empty();
    if (!allInstalled)
        texts.finished = ids::kInstallDoneWithFailures;
    std::vector<bool> failed(static_cast<std::size_t>(n), false);
    for (std::size_t j = 0; j < failed.size() && j < m_outcomes.size(); ++j)
        failed[j] = m_wizard.m_chosenUpdates[j] && m_outcomes[j].result != InstallerResult::Installed;
    WriteFile(
        ids::kInstallTitle,
        FinishedProgressBody(texts, static_cast<std::size_t>(n), m_strNotice + m_strErrors + OutcomeLists(), failed),
        ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

bool CPage6::RemoveStale(const std::string& path)
{
    // An absent file, or one that was unlinked, counts as removed; only a failed unlink is
    // reported.
    if (!PathExists(path) || unlink(path.c_str()) == 0)
        return true;
    SetLastSystemError(errno);
    // The error belongs to no single item, so it is shown under the first chosen update's name, or
    // under an empty name when the list is empty.
    const CUpdateItem* first = m_wizard.m_chosenUpdates.empty() ? nullptr : m_wizard.m_chosenUpdates.front();
    const std::string cause = "Cannot remove " + path + ": " + LastErrorText();
    m_strErrors += FormatString(ids::kInstallFailed, first ? SanitizeHtml(first->GetName()).c_str() : "",
                                EscapeHtmlAttribute(cause).c_str());
    return false;
}

std::size_t CPage6::UnmetRequirement(std::size_t i) const
{
    // m_required[i] holds indices of earlier items only; the first of them that is not Installed
    // (Unknown, Failed or Skipped) is returned, or npos when all are installed or there are none.
    // For example, item 2 requiring item 0, which failed, gives 0.
    for (std::size_t j : m_required[i])
        if (m_outcomes[j].result != InstallerResult::Installed)
            return j;
    return std::string::npos;
}

namespace {

// The installer of a signed update just installed is kept for its tool, so that the next
// update can come as a patch against it; only the bytes that were verified are kept.
void KeepInstalled(const CUpdateItem& item, const std::string& workDir, const std::string& path, UserLog& log)
{
    // Items from an unsigned list, or without a verified digest, keep nothing.
    if (!item.IsFromSignedFile() || item.GetVerifiedSha256().empty())
        return;
    std::string error;
    if (KeepInstaller(workDir, item.GetRplId(), path, item.GetVerifiedSha256(), error))
        log.Append(LogKind::HandOff, item.GetName(), workDir + kKeptInstallersFolder + item.GetRplId(),
                   "kept as the installer the next update of " + item.GetRplId() + " may be rebuilt from, "
                       + std::to_string(item.GetVerifiedBytes()) + " bytes");
    else
        log.Append(LogKind::Failure, item.GetName(), path, "not kept for a later patch: " + error);
}

} // namespace

void CPage6::SetOutcome(std::size_t i, InstallerOutcome outcome)
{
    CUpdateItem* item = m_wizard.m_chosenUpdates[i];
    // The first result wins: a settled outcome is never overwritten, and null items and Unknown
    // results are ignored. This lets takeOutcomes, CloseOutcomes and the helper's closing loop be
    // called freely on items that are already settled.
    if (!item || m_outcomes[i].result != InstallerResult::Unknown || outcome.result == InstallerResult::Unknown)
        return;
    // A skip for want of a required update keeps no reason of its own: the lists name the
    // update required, as cleaned markup (RequiredReason).
    std::string reason = outcome.reason;
    // This reason is only for the log, with the plain name; the stored outcome keeps its empty
    // reason, so OutcomeLists rebuilds it with the name sanitised for the page.
    if (outcome.result == InstallerResult::Skipped && reason.empty()) {
        const std::size_t j = UnmetRequirement(i);
        const CUpdateItem* required = j == std::string::npos ? nullptr : m_wizard.m_chosenUpdates[j];
        reason = FormatString(ids::kOutcomeRequiredNotInstalled, required ? required->GetName().c_str() : "");
    }
    UserLog log;
    std::string ignored;
    // The log names the local copy when the file check passes, and the catalogue file otherwise;
    // the check's refusal text is not needed here.
    const std::string object = item->CheckFile(ignored) ? item->GetLocalPath(m_wizard.App()) : item->GetFile();
    if (outcome.result == InstallerResult::Installed) {
        log.Append(LogKind::HandOff, item->GetName(), object, "installed, the installer ended with exit code 0");
        // Keeping happens only after a successful install, from the same local path just logged.
        KeepInstalled(*item, m_wizard.App().GetWorkDir(), object, log);
    } else
        log.Append(LogKind::Failure, item->GetName(), object,
                   std::string(InstallerResultWord(outcome.result)) + ": " + reason);
    m_outcomes[i] = std::move(outcome);
}

void CPage6::PrepareOutcomes()
{
    const std::vector<CUpdateItem*>& chosen = m_wizard.m_chosenUpdates;
    // Reset on each run to one Unknown outcome and one empty requirement list per chosen item,
    // null ones included, so that indices match m_chosenUpdates.
    m_outcomes.assign(chosen.size(), {});
    m_required.assign(chosen.size(), {});
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const CUpdateItem* item = chosen[i];
        if (!item)
            continue;
        // What installs the product this update requires, when this run has it.
        for (std::size_t j = 0; j < i; ++j)
            if (chosen[j] && !item->GetRequiredProduct().empty()
                && item->GetRequiredProduct() == chosen[j]->GetProductKey())
                m_required[i].push_back(j);
        if (const auto failure = m_wizard.m_downloadFailures.find(item); failure != m_wizard.m_downloadFailures.end()) {
            // A download failure settles the item before its file is checked, with the download
            // error as its reason.
            SetOutcome(i, {InstallerResult::Failed, FormatString(ids::kOutcomeNotDownloaded, failure->second.c_str())});
            continue;
        }
        std::string refusal;
        if (!item->CheckFile(refusal)) {
            SetOutcome(i, {InstallerResult::Failed, refusal});
            continue;
        }
        // Skipped here only when the unmet requirement already has a result, as settled above; a
        // requirement still Unknown may yet install, so the item stays open. For example, if item
        // 0 failed to download, item 1, which requires it, is skipped.
        if (UnmetRequirement(i) != std::string::npos
            && m_outcomes[UnmetRequirement(i)].result != InstallerResult::Unknown)
            SetOutcome(i, {InstallerResult::Skipped, {}});
    }
}

void CPage6::CloseOutcomes(const std::string& reason)
{
    // Each non-null item still Unknown becomes Skipped with the given reason.
    for (std::size_t i = 0; i < m_outcomes.size(); ++i)
        if (m_wizard.m_chosenUpdates[i] && m_outcomes[i].result == InstallerResult::Unknown)
            SetOutcome(i, {InstallerResult::Skipped, reason});
}

bool CPage6::AllInstalled() const
{
    // Null entries are ignored, so an empty or all-null list counts as all installed.
    for (std::size_t i = 0; i < m_outcomes.size(); ++i)
        if (m_wizard.m_chosenUpdates[i] && m_outcomes[i].result != InstallerResult::Installed)
            return false;
    return true;
}

std::string CPage6::OutcomeLists() const
{
    std::string installed, failed, notRun;
    for (std::size_t i = 0; i < m_outcomes.size(); ++i) {
        const CUpdateItem* item = m_wizard.m_chosenUpdates[i];
        const InstallerOutcome& o = m_outcomes[i];
        if (!item || o.result == InstallerResult::Unknown)
            continue;
        const std::string name = SanitizeHtml(item->GetName());
        const std::string version = SanitizeHtml(item->GetVersion());
        if (o.result == InstallerResult::Installed) {
            installed +=
                (installed.empty() ? "" : "<br>") + FormatString(ids::kOutcomeItem, name.c_str(), version.c_str());
            continue;
        }
        std::string reason = EscapeHtmlAttribute(o.reason);
        // Skips stored without a reason are those for a missing requirement; the reason is rebuilt
        // here from m_required, so the helper's skips, whose text was cleared, read the same way.
        if (o.result == InstallerResult::Skipped && o.reason.empty()) {
            const std::size_t j = UnmetRequirement(i);
            const CUpdateItem* required = j == std::string::npos ? nullptr : m_wizard.m_chosenUpdates[j];
            reason = FormatString(ids::kOutcomeRequiredNotInstalled,
                                  required ? SanitizeHtml(required->GetName()).c_str() : "");
        }
        // Skipped items go to the not-run list and all other settled failures to the failed list;
        // the lists are joined below as failed, not run, then installed.
        std::string& list = o.result == InstallerResult::Skipped ? notRun : failed;
        list += (list.empty() ? "" : "<br>")
            + FormatString(ids::kOutcomeItemWithReason, name.c_str(), version.c_str(), reason.c_str());
    }
    std::string lists;
    if (!failed.empty())
        lists += FormatString(ids::kOutcomeFailedList, failed.c_str());
    if (!notRun.empty())
        lists += FormatString(ids::kOutcomeNotRunList, notRun.c_str());
    if (!installed.empty())
        lists += FormatString(ids::kOutcomeInstalledList, installed.c_str());
    return lists;
}

void CPage6::RunInstaller(int i)
{
    const std::size_t index = static_cast<std::size_t>(i);
    CUpdateItem* item = m_wizard.m_chosenUpdates[index];
    // Null items and those already settled by PrepareOutcomes are passed over.
    if (!item || m_outcomes[index].result != InstallerResult::Unknown)
        return;
    // Checked at run time because an earlier requirement may have failed during this loop; every
    // earlier item has been run by now, so none is still Unknown.
    if (UnmetRequirement(index) != std::string::npos) {
        SetOutcome(index, {InstallerResult::Skipped, {}});
        return;
    }
    const std::string path = item->GetLocalPath(m_wizard.App());
    int status = 0;
    // A failed start, including unbalanced quotes in the parameters, becomes Failed with the
    // system's error text.
    if (!RunInstallerAndWait(path, item->GetParams(), status)) {
        SetOutcome(index, {InstallerResult::Failed, "Cannot start " + path + ": " + LastErrorText()});
        return;
    }
    // Only exit code 0 counts as installed; a non-zero code, a signal or a failed wait is Failed,
    // for example "the installer ended: exit code 3".
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        SetOutcome(index, {InstallerResult::Installed, {}});
    else
        SetOutcome(index, {InstallerResult::Failed, "the installer ended: " + ExitStatusText(status)});
}

void CPage6::WorkWithHelper(int n)
{
    UserLog log;
    std::vector<HandOffEntry> entries;
    // There is one entry per chosen item, present or not, so the helper's entry numbers and
    // requiredEntries index the same way as m_chosenUpdates and m_outcomes.
    for (std::size_t i = 0; i < m_wizard.m_chosenUpdates.size(); ++i) {
        CUpdateItem* item = m_wizard.m_chosenUpdates[i];
        HandOffEntry entry;
        // Only what can run is listed; an absent entry counts as not installed for those
        // that require it.
        entry.present = item != nullptr && m_outcomes[i].result == InstallerResult::Unknown;
        if (entry.present) {
            entry.file = item->GetLocalPath(m_wizard.App());
            entry.params = item->GetParams();
            entry.requiredEntries = m_required[i];
            // The helper runs a private copy of exactly the bytes the agent checked.
            SetEntryDigest(entry, *item);
            // An installer the agent cannot read fails here instead of being handed over.
            if (!FileStatReadable(entry.file)) {
                SetLastSystemError(errno);
                SetOutcome(i, {InstallerResult::Failed, entry.file + ": " + LastErrorText()});
                entry.present = false;
            }
        }
        entries.push_back(std::move(entry));
    }
    // Asking for administrator rights to run nothing would only puzzle the user.
    if (std::none_of(entries.begin(), entries.end(), [](const HandOffEntry& e) { return e.present; }))
        return;
    // Without its list the helper would run an old one, or nothing while the page waits.
    if (!WriteExecUpdater(m_strExecFile, entries)) {
        const std::string cause = "Cannot write " + m_strExecFile + ": " + LastErrorText();
        m_strErrors += "<p>" + EscapeHtmlAttribute(cause) + "</p>";
        log.Append(LogKind::Failure, "", m_strExecFile, "the elevated helper was not started: " + cause);
        return;
    }
    // An old progress or cancel file would be read as this run's report or as a cancel, so the
    // helper is not started while either remains.
    if (!RemoveStale(m_strProgressFile) || !RemoveStale(m_strCancelFile)) {
        log.Append(LogKind::Failure, "", m_strExecFile,
                   "the elevated helper was not started: a stale hand-off file cannot be removed");
        return;
    }
    ElevatedProcess helper;
    // The list file is passed quoted as the helper's argument, and the ElevatedProcess lets the
    // loop below see when the helper ends.
    if (!m_wizard.LaunchElevated("\"" + m_strExecFile + "\"", false, &helper)) {
        // The code is taken before LastErrorText formats the same record, so both describe the
        // launch failure.
        const int err = GetLastErrorRecord().code;
        const std::string cause = LastErrorText();
        // One sentence with what to do; the system's text is shown as text, never as markup.
        m_strNotice =
            "<p>" + EscapeHtmlAttribute(ElevationFailureText(ElevationFailureOfLaunchError(err), cause)) + "</p>";
        log.Append(LogKind::Failure, "", m_strExecFile, "cannot start the elevated helper: " + cause);
        return;
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].present)
            log.Append(LogKind::HandOff, m_wizard.m_chosenUpdates[i]->GetName(), entries[i].file,
                       "handed to the elevated helper");
    // How each installer ended, as the helper reports it with the count.
    std::uint32_t progress = 0;
    // Reads every entry's reported result each time; since SetOutcome ignores repeats and Unknown,
    // calling this every second only adds new results.
    const auto takeOutcomes = [&] {
        const std::vector<InstallerOutcome> reported = ReadInstallerOutcomes(m_strProgressFile, entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            InstallerOutcome outcome = reported[i];
            // The helper names entries by number; the page names the update required.
            if (outcome.result == InstallerResult::Skipped)
                outcome.reason.clear();
            if (entries[i].present)
                SetOutcome(i, std::move(outcome));
        }
    };
    // Once an abort or cancel is seen, this collects what the helper has reported so far and tells
    // the loops to return; Work then closes the rest, unless it was an abort.
    const auto stopped = [&] {
        if (!m_bAbort && !m_bCancel)
            return false;
        takeOutcomes();
        log.Append(LogKind::HandOff, "", m_strExecFile,
                   "cancelled after " + std::to_string(progress) + " of " + std::to_string(n) + " installers");
        return true;
    };
    bool helperEnded = false;
    // progress is the helper's count of finished installers. The outer loop writes the page once
    // per count, and the inner loop polls each second until the count grows, possibly by more than
    // one.
    while (progress < static_cast<std::uint32_t>(n)) {
        if (stopped())
            return;
        WritePage(static_cast<int>(progress), n);
        const std::uint32_t target = progress + 1;
        while (progress < target) {
            if (stopped())
                return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            int status = 0;
            // Look at the helper before reading, so that its last report is not missed.
            if (!helperEnded && ElevatedProcessEnded(helper, status))
                helperEnded = true;
            ReadUpdateProgress(m_strProgressFile, progress);
            takeOutcomes();
            // The ended flag is acted on only after this read, so a helper that ends right after
            // reporting all n entries leaves the loop normally.
            if (helperEnded && progress < static_cast<std::uint32_t>(n)) {
                // A helper that is gone reports nothing more: waiting would never end.
                const ElevationFailure elevation =
                    progress == 0 ? ElevationFailureOfExit(helper, status) : ElevationFailure::None;
                if (elevation != ElevationFailure::None) {
                    m_strNotice = "<p>" + EscapeHtmlAttribute(ElevationFailureText(elevation)) + "</p>";
                    CloseOutcomes(FormatString(ids::kOutcomeHelperNotStarted));
                } else {
                    CloseOutcomes(FormatString(ids::kOutcomeHelperEnded, ExitStatusText(status).c_str()));
                }
                log.Append(LogKind::Failure, "", m_strExecFile,
                           "the elevated helper ended (" + ExitStatusText(status) + ") after "
                               + std::to_string(progress) + " of " + std::to_string(n) + " installers");
                return;
            }
        }
    }
    // Counted as finished but without a result (a helper of another version): not known installed.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].present)
            SetOutcome(i, {InstallerResult::Failed, "the installation helper did not report how it ended"});
}

void CPage6::Work()
{
    // Cleared on each run because the page can be shown again after an earlier stage.
    m_strErrors.clear();
    m_strNotice.clear();
    const int n = static_cast<int>(m_wizard.m_chosenUpdates.size());
    // Runs before either path, so both see the settled download failures, refusals and requirement
    // lists.
    PrepareOutcomes();
    if (m_wizard.App().Layout().InstallsThroughHelper()) {
        WorkWithHelper(n);
    } else {
        for (int i = 0; i < n; ++i) {
            // An abort leaves at once without a final page; a cancel breaks out so that the
            // remaining items are closed as cancelled.
            if (m_bAbort) {
                m_pThread.Finished();
                return;
            }
            if (m_bCancel)
                break;
            WritePage(i, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            RunInstaller(i);
        }
    }
    // On the direct path without a cancel every item is settled by now, so the helper-not-started
    // reason reaches only items the helper path left open.
    if (!m_bAbort) {
        // What was not reached was not run: said, not counted as installed.
        CloseOutcomes(FormatString(m_bCancel ? ids::kOutcomeCancelled : ids::kOutcomeHelperNotStarted));
        // The message and its lists are settled before Next can take the user to them.
        const bool allInstalled = AllInstalled() && m_strErrors.empty() && m_strNotice.empty();
        // The completion page gets the same notice, errors and lists as the final page.
        m_wizard.m_strCompletionDetail = m_strNotice + m_strErrors + OutcomeLists();
        m_wizard.m_nCompletionMsg = allInstalled ? ids::kCompletedOk : ids::kCompletedWithErrors;
        WriteFinalPage(n);
        m_wizard.SetButton(kButtonNext, ids::kLabelNext, true, true);
    }
    // Finished is signalled on every path except the early abort return above, which signals it
    // itself.
    m_pThread.Finished();
}

} // namespace ft
