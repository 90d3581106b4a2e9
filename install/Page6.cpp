#include "install/Page6.h"
#include "resources/ResourceIds.h"

#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "install/ElevatedLaunch.h"
#include "install/HandOffFiles.h"
#include "install/InstallerProcess.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/UserLog.h"
#include "resources/StringFormat.h"
#include "transfer/ErrorText.h"
#include "transfer/FileDigest.h"
#include "wizard/HtmlSanitizer.h"
#include "wizard/ProgressPage.h"
#include "wizard/Wizard.h"

#include <cerrno>
#include <chrono>
#include <unistd.h>

namespace ft {

namespace {

constexpr ProgressPageTexts kProgressTexts {ids::kInstallRunning, ids::kInstallDone, ids::kInstallCell, ids::kInstallTail};

std::string LastErrorText()
{
    std::string text;
    FormatLastError(text);
    return text;
}

} // namespace

CPage6::~CPage6()
{
    m_bAbort = true;
    StopWorker();
}

void CPage6::CancelInstall()
{
    if (!m_pThread.Running())
        return;
    m_bCancel = true;
    if (m_wizard.App().IsVistaOrLater())
        WriteCancelUpdate(m_strCancelFile);
}

void CPage6::StopWorker()
{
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
    m_strExecFile = userDir + "ExecUpdater.dat";
    m_strProgressFile = userDir + "UpdateProgress.dat";
    m_strCancelFile = userDir + "CancelUpdate.dat";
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
    WriteFile(ids::kInstallTitle, RunningProgressBody(kProgressTexts, static_cast<std::size_t>(i), static_cast<std::size_t>(n), m_strErrors),
              ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage6::WriteFinalPage(int n)
{
    WriteFile(ids::kInstallTitle, FinishedProgressBody(kProgressTexts, static_cast<std::size_t>(n), m_strErrors), ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

bool CPage6::RemoveStale(const std::string& path)
{
    if (!PathExists(path) || unlink(path.c_str()) == 0)
        return true;
    SetLastSystemError(errno);
    const CUpdateItem* first = m_wizard.m_chosenUpdates.empty() ? nullptr : m_wizard.m_chosenUpdates.front();
    const std::string cause = "Cannot remove " + path + ": " + LastErrorText();
    m_strErrors += FormatString(ids::kInstallFailed, first ? SanitizeHtml(first->GetName()).c_str() : "", EscapeHtmlAttribute(cause).c_str());
    return false;
}

void CPage6::RunInstaller(int i)
{
    CUpdateItem* item = m_wizard.m_chosenUpdates[static_cast<std::size_t>(i)];
    if (!item)
        return;
    UserLog log;
    std::string refusal;
    if (!item->CheckFile(refusal)) {
        m_strErrors += FormatString(ids::kInstallFailed, SanitizeHtml(item->GetName()).c_str(), EscapeHtmlAttribute(refusal).c_str());
        log.Append(LogKind::Failure, item->GetName(), item->GetFile(), refusal);
        return;
    }
    const std::string path = item->GetLocalPath(m_wizard.App());
    int status = 0;
    if (!RunInstallerAndWait(path, item->GetParams(), status)) {
        const std::string cause = LastErrorText();
        m_strErrors += FormatString(ids::kInstallFailed, SanitizeHtml(item->GetName()).c_str(),
                                    EscapeHtmlAttribute("Cannot start " + path + ": " + cause).c_str());
        log.Append(LogKind::Failure, item->GetName(), path, "cannot start the installer: " + cause);
        return;
    }
    log.Append(LogKind::HandOff, item->GetName(), path, "installer ran, " + ExitStatusText(status));
}

void CPage6::WorkWithHelper(int n)
{
    UserLog log;
    std::vector<HandOffEntry> entries;
    for (CUpdateItem* item : m_wizard.m_chosenUpdates) {
        HandOffEntry entry;
        entry.present = item != nullptr;
        if (item) {
            entry.file = item->GetLocalPath(m_wizard.App());
            entry.params = item->GetParams();
            // The helper runs a private copy of exactly the bytes the agent checked.
            SetEntryDigest(entry, *item);
            // The helper cannot report back which installers it could not run: an installer
            // that is not there (its download failed) is reported here, so that the run does
            // not end as if everything had been installed.
            std::string refusal;
            if (!item->CheckFile(refusal)) {
                m_strErrors += FormatString(ids::kInstallFailed, SanitizeHtml(item->GetName()).c_str(), EscapeHtmlAttribute(refusal).c_str());
                log.Append(LogKind::Failure, item->GetName(), item->GetFile(), refusal);
            } else if (!FileStatReadable(entry.file)) {
                SetLastSystemError(errno);
                const std::string cause = LastErrorText();
                m_strErrors += FormatString(ids::kInstallFailed, SanitizeHtml(item->GetName()).c_str(),
                                            EscapeHtmlAttribute(entry.file + ": " + cause).c_str());
                log.Append(LogKind::Failure, item->GetName(), entry.file, "the installer is not there: " + cause);
            }
        }
        entries.push_back(std::move(entry));
    }
    // Without its list the helper would run an old one, or nothing while the page waits.
    if (!WriteExecUpdater(m_strExecFile, entries)) {
        const std::string cause = "Cannot write " + m_strExecFile + ": " + LastErrorText();
        m_strErrors += "<p>" + EscapeHtmlAttribute(cause) + "</p>";
        log.Append(LogKind::Failure, "", m_strExecFile, "the elevated helper was not started: " + cause);
        return;
    }
    if (!RemoveStale(m_strProgressFile) || !RemoveStale(m_strCancelFile)) {
        log.Append(LogKind::Failure, "", m_strExecFile, "the elevated helper was not started: a stale hand-off file cannot be removed");
        return;
    }
    ElevatedProcess helper;
    if (!m_wizard.LaunchElevated("\"" + m_strExecFile + "\"", false, &helper)) {
        const std::string cause = LastErrorText();
        // The text is the system's: shown as text, never as markup.
        m_strErrors += "<p>Cannot start the elevated helper: " + EscapeHtmlAttribute(cause) + "</p>";
        log.Append(LogKind::Failure, "", m_strExecFile, "cannot start the elevated helper: " + cause);
        return;
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].present)
            log.Append(LogKind::HandOff, m_wizard.m_chosenUpdates[i]->GetName(), entries[i].file,
                       "handed to the elevated helper (its exit status goes to the system journal)");
    // What the helper reports as finished, logged as it reports it.
    std::uint32_t progress = 0;
    std::uint32_t logged = 0;
    const auto logProgress = [&] {
        for (; logged < progress && logged < entries.size(); ++logged)
            if (entries[logged].present)
                log.Append(LogKind::HandOff, m_wizard.m_chosenUpdates[logged]->GetName(), entries[logged].file,
                           "the elevated helper reports it done");
    };
    const auto stopped = [&] {
        if (!m_bAbort && !m_bCancel)
            return false;
        logProgress();
        log.Append(LogKind::HandOff, "", m_strExecFile,
                   "cancelled after " + std::to_string(progress) + " of " + std::to_string(n) + " installers");
        return true;
    };
    bool helperEnded = false;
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
            logProgress();
            if (helperEnded && progress < static_cast<std::uint32_t>(n)) {
                // A helper that is gone reports nothing more: waiting would never end.
                m_strErrors += "<p>The installation helper ended before all updates were installed ("
                    + EscapeHtmlAttribute(ExitStatusText(status)) + ").</p>";
                log.Append(LogKind::Failure, "", m_strExecFile,
                           "the elevated helper ended (" + ExitStatusText(status) + ") after " + std::to_string(progress)
                               + " of " + std::to_string(n) + " installers");
                return;
            }
        }
    }
}

void CPage6::Work()
{
    m_strErrors.clear();
    const int n = static_cast<int>(m_wizard.m_chosenUpdates.size());
    if (m_wizard.App().IsVistaOrLater()) {
        WorkWithHelper(n);
    } else {
        for (int i = 0; i < n; ++i) {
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
    if (!m_bAbort) {
        // The message is settled before Next can take the user to it.
        m_wizard.m_nCompletionMsg = m_strErrors.empty() ? ids::kCompletedOk : ids::kCompletedWithErrors;
        WriteFinalPage(n);
        m_wizard.SetButton(kButtonNext, ids::kLabelNext, true, true);
    }
    m_pThread.Finished();
}

} // namespace ft
