/*
 * Holds the wizard's shared state and routes the dialog's calls to the page on screen. m_nPage
 * picks one of eight pages, ShowCurrent and Next delegate to it, and Back, Reset and ShowFolder
 * move it. Pages 1 to 4 are built here and the later ones come from the factory. Reset,
 * BeginFolder and the destructor stop the page workers before emptying the update lists. Pages
 * whose files could not be written are kept in a mutex-guarded map, which Navigate consults before
 * asking the dialog to load the URL.
 */
#include "wizard/Wizard.h"
#include "resources/ResourceIds.h"

#include "config/FreshtrackApp.h"
#include "platform/UserLog.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"
#include "wizard/CheckFailure.h"
#include "wizard/Page1.h"
#include "wizard/Page2.h"
#include "wizard/Page3.h"
#include "wizard/Page4.h"

#include <stdexcept>

namespace ft {

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // Searching resumes after the inserted text. A replacement that contains `from`, as a full
    // path ending in the asset name does, is therefore not replaced again, and the loop ends.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

} // namespace

CWizard::CWizard(CFreshtrackApp& app, TransferContext& transfers, IDialogServices& dialog,
                 const StagePageFactory& stagePages)
    : m_app(app), m_transfers(transfers), m_dialog(dialog)
{
    m_pages[0] = std::make_unique<CPage1>(*this);
    m_pages[1] = std::make_unique<CPage2>(*this);
    m_pages[2] = std::make_unique<CPage3>(*this);
    m_pages[3] = std::make_unique<CPage4>(*this);
    // Pages 5 to 8 come from the factory; a null one throws here, so every slot is filled once
    // construction succeeds.
    for (int number = 5; number <= kPages; ++number) {
        m_pages[static_cast<std::size_t>(number - 1)] = stagePages(number, *this);
        if (!m_pages[static_cast<std::size_t>(number - 1)])
            throw std::logic_error("the wizard has no page " + std::to_string(number));
    }
}

CWizard::~CWizard()
{
    // Workers use the lists: stop them before anything goes.
    StopWorkers();
    // Chosen entries point into m_foundUpdates, so they are dropped before the list that owns
    // them.
    m_chosenUpdates.clear();
    m_foundUpdates.clear();
    for (auto& page : m_pages)
        page.reset();
}

CWizardPage& CWizard::Page(int number)
{
    // Any number outside 1 to 7 gives the last slot, the error page, e.g. 0 after Back from page
    // 1.
    return (number >= 1 && number <= 7) ? *m_pages[static_cast<std::size_t>(number - 1)] : *m_pages[7];
}

void CWizard::ShowCurrent()
{
    Page(m_nPage).Show();
}

bool CWizard::Next(IPageDocument* document)
{
    return Page(m_nPage).OnNext(m_nPage, document);
}

void CWizard::Navigate(const std::string& url)
{
    std::string html;
    {
        std::lock_guard lock(m_unwrittenMutex);
        if (auto it = m_unwritten.find(url); it != m_unwritten.end())
            html = it->second;
    }
    if (html.empty())
        m_dialog.Navigate(url);
    else
        m_dialog.ShowHtml(url, html, m_app.GetCommonDir());
}

bool CWizard::SetUnwrittenPage(const std::string& url, std::string html)
{
    std::lock_guard lock(m_unwrittenMutex);
    auto it = m_unwritten.find(url);
    // True when the URL had no entry, that is when the page counted as written until now. Clearing
    // an absent entry also returns true.
    const bool wasWritten = it == m_unwritten.end();
    if (html.empty()) {
        if (!wasWritten)
            m_unwritten.erase(it);
    } else {
        m_unwritten[url] = std::move(html);
    }
    return wasWritten;
}

void CWizard::StopWorkers()
{
    for (auto& page : m_pages)
        if (page)
            page->StopWorker();
}

void CWizard::Reset()
{
    // The current page's stage is cancelled before StopWorkers waits for the workers to end.
    Page(m_nPage).CancelStage();
    // A running stage is stopped and waited for before its lists are emptied.
    StopWorkers();
    m_nPage = 1;
    m_nCompletionMsg = ids::kCompletedOk;
    m_strCompletionDetail.clear();
    ClearUpdates();
}

void CWizard::ClearUpdates()
{
    m_chosenUpdates.clear();
    m_downloadFailures.clear();
    while (!m_foundUpdates.empty())
        m_foundUpdates.pop_back();
}

void CWizard::StartFolder(const std::string& key)
{
    BeginFolder();
    std::string failure;
    UpdateItemList found = CheckFolder(key, &failure);
    ShowFolder(std::move(found), failure);
}

void CWizard::BeginFolder()
{
    StopWorkers();
    ClearUpdates();
}

UpdateItemList CWizard::CheckFolder(const std::string& key, std::string* failure)
{
    // When the layout keeps per-user copies, they are reconciled and GetAppList is called again
    // before the check.
    if (m_app.Layout().ReconcilesUserCopies()) {
        m_app.ReconcileUserFiles();
        m_app.GetAppList(true);
    }
    UpdateItemList found;
    CheckOutcome outcome;
    CheckApplication(m_transfers, key, &found, nullptr, nullptr, &outcome);
    // A failed check is no "up to date"; a cancelled one is no failure to show.
    if (failure)
        *failure = outcome.failed && !outcome.cancelled
            ? CheckFailureParagraph(CheckDisplayName(m_app, key), {}, outcome)
                + LastSuccessParagraph(m_app, key, CheckDisplayName(m_app, key))
            : std::string();
    return found;
}

void CWizard::ShowFolder(UpdateItemList found, const std::string& failure)
{
    // Also drops the chosen pointers and download failures that refer to the previous list before
    // it is replaced.
    ClearUpdates();
    m_foundUpdates = std::move(found);
    m_strCompletionDetail.clear();
    // Found updates lead to page 4. With none found, page 7 shows kCompletedWithErrors and the
    // failure paragraph when the check failed, else kAllUpToDate.
    if (!m_foundUpdates.empty()) {
        m_nCompletionMsg = ids::kCompletedOk;
        m_nPage = 4;
    } else if (!failure.empty()) {
        m_nCompletionMsg = ids::kCompletedWithErrors;
        m_strCompletionDetail = failure;
        m_nPage = 7;
    } else {
        m_nCompletionMsg = ids::kAllUpToDate;
        m_nPage = 7;
    }
    ShowCurrent();
}

std::string CWizard::FormatHeader(unsigned titleId) const
{
    const std::string title = LoadString(titleId);
    std::string source;
    m_app.GetSourceBase(source);
    // The page file records where updates come from, without a password of RPL_URL.
    source = RemoveUrlCredentials(source);
    std::string head = FormatString(ids::kPageHead, title.c_str(), source.c_str(), title.c_str());
    if (m_app.Layout().StateIsPerUser()) {
        // The pages lie in the user's folder, the assets in the common one.
        for (const char* asset : {"update.css", "icon.bmp", "logo.bmp"})
            ReplaceAll(head, asset, m_app.GetCommonDir() + asset);
    }
    return head;
}

std::string CWizard::FormatFooter(unsigned hintId) const
{
    return FormatString(ids::kPageTail, LoadString(hintId).c_str());
}

} // namespace ft
