#pragma once
#include "catalogue/UpdateItem.h"
#include "resources/ResourceIds.h"
#include "wizard/DialogServices.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ft {

class CFreshtrackApp;
class TransferContext;
class CWizard;
class CWizardPage;

// Makes the pages of the later stages, which live above the wizard: 5 downloads, 6 installs,
// 7 completes, 8 is the error page.
using StagePageFactory = std::function<std::unique_ptr<CWizardPage>(int number, CWizard& wizard)>;

// The wizard state the main dialog owns: the page on screen, the chosen applications, the
// updates found and chosen, and the completion message.
class CWizard {
public:
    static constexpr int kPages = 8; // pages 1 to 7 and the error page

    CWizard(CFreshtrackApp& app, TransferContext& transfers, IDialogServices& dialog,
            const StagePageFactory& stagePages);
    virtual ~CWizard();
    CWizard(const CWizard&) = delete;
    CWizard& operator=(const CWizard&) = delete;

    void ShowCurrent();
    // Leaves the current page forward; false when the wizard has finished.
    bool Next(IPageDocument* document);
    void Back() { --m_nPage; }
    // Back to the welcome page with empty lists; a running stage is stopped first.
    void Reset();
    void ClearUpdates();
    // Straight to the update selection for one registered application: BeginFolder, then
    // CheckFolder, then ShowFolder. The check fetches the application's update information,
    // so the dialog runs it on a worker and calls the other two on its own thread; this does
    // all three in turn on the calling thread.
    void StartFolder(const std::string& key);
    // Stops a running stage and empties the lists.
    void BeginFolder();
    // Checks the application and returns the updates it offers; a check that failed leaves
    // the page paragraph saying so, with the cause, in `failure`. It touches no wizard state:
    // a worker may run it while the dialog's thread goes on.
    UpdateItemList CheckFolder(const std::string& key, std::string* failure = nullptr);
    // Shows the updates found: page 4, or page 7 when there are none — saying that the wizard
    // did not end normally, with the paragraph, when the check failed.
    void ShowFolder(UpdateItemList found, const std::string& failure = {});

    // Forwarders to the dialog.
    void SetButton(int controlId, unsigned labelId, bool enable, bool show)
    {
        m_dialog.SetButton(controlId, labelId, enable, show);
    }
    // Navigates to the page at `url`, or shows it from memory when its file could not be
    // written (see SetUnwrittenPage).
    void Navigate(const std::string& url);
    // Records the text a page at `url` shows in place of its file, which could not be
    // written; empty: the file was written. True when the page was written until now, so
    // that a failure is logged once, not at each rewrite. Pages call it from their workers.
    bool SetUnwrittenPage(const std::string& url, std::string html);
    void SetTrayState(std::uint32_t count) { m_dialog.SetTrayState(count); }
    bool LaunchElevated(const std::string& parameters, bool wait, ElevatedProcess* process)
    {
        return m_dialog.LaunchElevated(parameters, wait, process);
    }
    IMessageBox& MessageBox() { return m_dialog.MessageBox(); }

    bool IsShowAll() const { return m_bShowAll; }
    bool IsSelectAll() const { return m_bSelectAll; }
    bool IsSelectNothing() const { return m_bSelectNothing; }

    // The common head of every page (template 111), assets referred to by full path from
    // Vista on, and the common tail (template 112).
    std::string FormatHeader(unsigned titleId) const;
    std::string FormatFooter(unsigned hintId) const;

    CFreshtrackApp& App() { return m_app; }
    TransferContext& Transfers() { return m_transfers; }
    CWizardPage& Page(int number);

    // One-shot requests, set by the dialog around a single ShowCurrent.
    bool m_bShowAll = false;
    bool m_bSelectAll = false;
    bool m_bSelectNothing = false;
    std::vector<CUpdateItem*> m_chosenUpdates; // not owning; entries live in m_foundUpdates
    UpdateItemList m_foundUpdates;
    std::vector<std::string> m_selectedApps;
    // Chosen updates whose download failed in this run, with the cause: the installation
    // stage does not run them (page 5 writes it before Next, page 6 reads it).
    std::map<const CUpdateItem*, std::string> m_downloadFailures;
    std::atomic<unsigned> m_nCompletionMsg{ids::kCompletedOk};
    // Markup the completion page shows after the message: why the run did not end normally.
    std::string m_strCompletionDetail;
    int m_nPage = 1;

private:
    void StopWorkers();

    CFreshtrackApp& m_app;
    TransferContext& m_transfers;
    IDialogServices& m_dialog;
    std::mutex m_unwrittenMutex;
    std::map<std::string, std::string> m_unwritten; // page URL -> what shows instead
    std::array<std::unique_ptr<CWizardPage>, kPages> m_pages;
};

} // namespace ft
