#include "wizard/Page3.h"
#include "resources/ResourceIds.h"

#include "config/FreshtrackApp.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"

#include "wizard/CheckFailure.h"
#include "wizard/ProgressPage.h"
#include "wizard/Wizard.h"

#include <algorithm>
#include <chrono>

namespace ft {

namespace {

constexpr ProgressPageTexts kProgressTexts{ids::kRetrievalRunning, ids::kRetrievalDone, ids::kRetrievalCell,
                                           ids::kRetrievalTail};
constexpr ProgressPageTexts kProgressTextsWithFailures{ids::kRetrievalRunning, ids::kRetrievalDoneWithFailures,
                                                       ids::kRetrievalCell, ids::kRetrievalTail};

} // namespace

CPage3::~CPage3()
{
    StopWorker();
}

void CPage3::StopWorker()
{
    m_pThread.Stop([this] {
        m_bCancel = true;
        // A retrieval in progress may be waiting on the network.
        m_wizard.Transfers().RequestCancel();
    });
}

void CPage3::Show()
{
    SetFile("Page3.html");
    m_wizard.SetButton(kButtonConfigure, ids::kLabelConfigure, false, false);
    m_wizard.SetButton(kButtonBack, ids::kLabelBack, false, true);
    m_wizard.SetButton(kButtonCancel, ids::kLabelCancel, true, true);
    m_wizard.SetButton(kButtonNext, ids::kLabelNext, false, true);
    // A run in progress goes on; showing the page again must not start a second one.
    if (m_pThread.Running()) {
        m_wizard.Navigate(m_strUrl);
        return;
    }
    m_bCancel = false;
    m_pThread.Start([this] { Work(); });
}

void CPage3::WriteRunningPage(std::size_t i, std::size_t n)
{
    WriteFile(ids::kRetrievalTitle, RunningProgressBody(kProgressTexts, i, n, m_strErrors, m_failed), ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage3::WriteFinishedPage(std::size_t n)
{
    // The closing words do not claim that everything was retrieved when something was not.
    const bool anyFailed = std::find(m_failed.begin(), m_failed.end(), true) != m_failed.end();
    WriteFile(ids::kRetrievalTitle,
              FinishedProgressBody(anyFailed ? kProgressTextsWithFailures : kProgressTexts, n, m_strErrors, m_failed),
              ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage3::Work()
{
    CFreshtrackApp& app = m_wizard.App();
    m_wizard.ClearUpdates();
    m_strErrors.clear();
    m_strCheckFailures.clear();
    m_failed.clear();
    const std::vector<std::string> selected = m_wizard.m_selectedApps;
    const std::size_t n = selected.size();
    auto apps = app.GetAppList(false);
    if (app.Layout().ReconcilesUserCopies()) {
        app.ReconcileUserFiles();
        app.GetAppList(true);
    }
    bool cancelled = false;
    if (apps) {
        for (std::size_t i = 0; i < n && !m_bCancel && !cancelled; ++i) {
            WriteRunningPage(i, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string message;
            CheckOutcome outcome;
            // Registered as a transfer of the stage, so that the dialog's cancel request
            // reaches this flag as it reaches the fetch.
            TransferControl stage;
            {
                TransferScope scope(m_wizard.Transfers().Registry(), stage);
                CheckApplication(m_wizard.Transfers(), selected[i], &m_wizard.m_foundUpdates, &message, nullptr,
                                 &outcome);
            }
            // A check the user cancelled did not fail: the library's text is no cause to show.
            cancelled = stage.cancel || m_bCancel;
            if (cancelled)
                break;
            const bool failed = outcome.failed || !message.empty();
            m_failed.push_back(failed);
            if (failed)
                m_strErrors += CheckFailureParagraph(CheckDisplayName(app, selected[i]), message, outcome);
            if (outcome.failed) {
                const std::string name = CheckDisplayName(app, selected[i]);
                m_strCheckFailures +=
                    CheckFailureParagraph(name, {}, outcome) + LastSuccessParagraph(app, selected[i], name);
            }
        }
    }
    m_wizard.SetTrayState(CountAvailableUpdates(app.GetAppList(false).get(), nullptr, nullptr, nullptr));
    if (!m_bCancel && !cancelled) {
        WriteFinishedPage(n);
        m_wizard.SetButton(kButtonNext, ids::kLabelNext, true, true);
        m_wizard.SetButton(kButtonBack, ids::kLabelBack, true, true);
    }
    m_pThread.Finished();
}

bool CPage3::OnNext(int& page, IPageDocument*)
{
    if (m_wizard.m_foundUpdates.empty()) {
        // A check that failed found nothing, which is no "up to date".
        m_wizard.m_nCompletionMsg = m_strCheckFailures.empty() ? ids::kAllUpToDate : ids::kCheckFailedHead;
        m_wizard.m_strCompletionDetail = m_strCheckFailures;
        page = 7;
    } else {
        ++page;
    }
    return true;
}

} // namespace ft
