#pragma once
#include "install/HandOffFiles.h"
#include "wizard/PageWorker.h"
#include "wizard/WizardPage.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace ft {

// Runs the chosen installers: itself before Vista, through the elevated helper from Vista on,
// following the helper's progress through the hand-off files. An installer's exit status is
// its result; an update whose download failed, or that requires an update of this run that was
// not installed, is not run. The final page and the completion page list what was installed,
// what failed and what was not run, each with its name, version and cause.
class CPage6 : public CWizardPage {
public:
    using CWizardPage::CWizardPage;
    ~CPage6() override;
    void Show() override;
    void StopWorker() override;
    // Asks a running stage to stop; from Vista on tells the helper too.
    void CancelInstall();
    void CancelStage() override { CancelInstall(); }
    bool IsRunning() const { return m_pThread.Running(); }

private:
    void Work();
    void WorkWithHelper(int n);
    void RunInstaller(int i);
    void WritePage(int i, int n);
    void WriteFinalPage(int n);
    bool RemoveStale(const std::string& path);
    // Marks what cannot run before anything runs: failed downloads, unusable files, and those
    // whose required update is among them.
    void PrepareOutcomes();
    // The first entry that item i requires and that was not installed, or npos.
    std::size_t UnmetRequirement(std::size_t i) const;
    void SetOutcome(std::size_t i, InstallerOutcome outcome);
    // The entries not run or not reported, with `reason` where they have none.
    void CloseOutcomes(const std::string& reason);
    // The lists of installed, failed and not run updates, as page markup.
    std::string OutcomeLists() const;
    bool AllInstalled() const;

    std::atomic<bool> m_bAbort{false};
    std::string m_strErrors;
    std::atomic<bool> m_bCancel{false};
    std::string m_strExecFile;
    const std::string m_strSection = "UpdaterInfo";
    std::string m_strProgressFile;
    std::string m_strCancelFile;
    std::vector<InstallerOutcome> m_outcomes;         // per chosen entry
    std::vector<std::vector<std::size_t>> m_required; // per entry: earlier entries it requires
    std::string m_strNotice; // why administrator rights could not be had: above everything else
    PageWorker m_pThread;    // last: stopped first, before the fields its work uses
};

} // namespace ft
