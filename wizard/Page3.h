#pragma once
#include "wizard/PageWorker.h"
#include "wizard/WizardPage.h"

#include <atomic>
#include <string>
#include <vector>

namespace ft {

// Retrieves the update information of each chosen application on a worker, showing a bar with
// one cell per application and, for each that failed, a paragraph with its name and the cause.
class CPage3 : public CWizardPage {
public:
    using CWizardPage::CWizardPage;
    ~CPage3() override;
    bool OnNext(int& page, IPageDocument* document) override;
    void Show() override;
    void StopWorker() override;
    bool IsRunning() const { return m_pThread.Running(); }

private:
    void Work();
    void WriteRunningPage(std::size_t i, std::size_t n);
    void WriteFinishedPage(std::size_t n);

    std::atomic<bool> m_bCancel{false};
    std::string m_strErrors;
    std::vector<bool> m_failed; // per application checked so far: its cell shows "fail"
    // For the completion page when nothing was found: each failed check with its cause and
    // its last successful check.
    std::string m_strCheckFailures;
    PageWorker m_pThread; // last: stopped first, before the fields its work uses
};

} // namespace ft
