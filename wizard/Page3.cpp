#include "wizard/Page3.h"
#include "resources/ResourceIds.h"

#include "transfer/UpdateCheck.h"
#include "config/FreshtrackApp.h"
#include "resources/StringFormat.h"
#include "wizard/HtmlSanitizer.h"
#include "wizard/ProgressPage.h"
#include "wizard/Wizard.h"

#include <chrono>

namespace ft {

namespace {

constexpr ProgressPageTexts kProgressTexts {ids::kRetrievalRunning, ids::kRetrievalDone, ids::kRetrievalCell, ids::kRetrievalTail};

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
        m_wizard.App().RequestCancel();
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
    WriteFile(ids::kBitmapLogo, RunningProgressBody(kProgressTexts, i, n, m_strErrors), ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage3::WriteFinishedPage(std::size_t n)
{
    WriteFile(ids::kBitmapLogo, FinishedProgressBody(kProgressTexts, n, m_strErrors), ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage3::Work()
{
    CFreshtrackApp& app = m_wizard.App();
    m_wizard.ClearUpdates();
    m_strErrors.clear();
    const std::vector<std::string> selected = m_wizard.m_selectedApps;
    const std::size_t n = selected.size();
    auto apps = app.GetAppList(false);
    if (app.IsVistaOrLater()) {
        app.ReconcileUserFiles();
        app.GetAppList(true);
    }
    if (apps) {
        for (std::size_t i = 0; i < n && !m_bCancel; ++i) {
            WriteRunningPage(i, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string message;
            CheckApplication(app, selected[i], &m_wizard.m_foundUpdates, &message);
            if (!message.empty())
                m_strErrors += FormatString(ids::kInfoUnreadable, SanitizeHtml(selected[i]).c_str());
        }
    }
    m_wizard.SetTrayState(CountAvailableUpdates(app, nullptr, nullptr, nullptr));
    if (!m_bCancel) {
        WriteFinishedPage(n);
        m_wizard.SetButton(kButtonNext, ids::kLabelNext, true, true);
        m_wizard.SetButton(kButtonBack, ids::kLabelBack, true, true);
    }
    m_pThread.Finished();
}

bool CPage3::OnNext(int& page, IPageDocument*)
{
    if (m_wizard.m_foundUpdates.empty()) {
        m_wizard.m_nCompletionMsg = ids::kAllUpToDate;
        page = 7;
    } else {
        ++page;
    }
    return true;
}

} // namespace ft
