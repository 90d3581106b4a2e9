#pragma once
#include "wizard/PageWorker.h"
#include "wizard/WizardPage.h"

#include <atomic>
#include <string>

namespace ft {

// Runs the chosen installers: itself before Vista, through the elevated helper from Vista on,
// following the helper's progress through the hand-off files.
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

    const std::string& ExecFile() const { return m_strExecFile; }
    const std::string& ProgressFile() const { return m_strProgressFile; }
    const std::string& CancelFile() const { return m_strCancelFile; }

private:
    void Work();
    void WorkWithHelper(int n);
    void RunInstaller(int i);
    void WritePage(int i, int n);
    void WriteFinalPage(int n);
    bool RemoveStale(const std::string& path);

    std::atomic<bool> m_bAbort{false};
    std::string m_strErrors;
    std::atomic<bool> m_bCancel{false};
    std::string m_strExecFile;
    const std::string m_strSection = "UpdaterInfo";
    std::string m_strProgressFile;
    std::string m_strCancelFile;
    PageWorker m_pThread; // last: stopped first, before the fields its work uses
};

} // namespace ft
