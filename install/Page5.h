#pragma once
#include "wizard/PageWorker.h"
#include "wizard/WizardPage.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ft {

class CUpdateItem;

// Puts items that require another item's product after it; all others go to the front.
void OrderForInstall(std::vector<CUpdateItem*>& chosen);
// "hh:mm:ss" of a number of seconds.
std::string FormatHms(std::uint32_t seconds);

// Downloads and verifies the chosen installers on a worker, with a bar over the items and a
// byte-level bar for the current one. Each download goes to the user's log. A cancel (the
// dialog's request to stop transfers, or the page being stopped) ends the stage after the item
// in progress, which is then neither finished nor failed.
class CPage5 : public CWizardPage {
public:
    using CWizardPage::CWizardPage;
    ~CPage5() override;
    void Show() override;
    void StopWorker() override;
    bool IsRunning() const { return m_pThread.Running(); }

    // Bytes received so far for the current item, from the transfer on the worker thread.
    void ReportProgress(std::uint32_t bytes);
    // The byte-progress block a report of `bytes` of `itemSize` after `elapsedMs` shows, when the
    // fetch continued a partial of `resumedBytes` (counted in the bar, not in the speed).
    static std::string ProgressBlock(std::uint32_t bytes, std::uint64_t itemSize, std::uint32_t elapsedMs,
                                     std::uint64_t resumedBytes = 0);

private:
    void Work();
    void WritePage(int i, int n);
    void WriteFinalPage(int n);
    // The stage ended by a cancel: says so, with a cell per item as it ended, the URL or path
    // whose download it stopped and the names of those downloaded and verified before it.
    void WriteCancelledPage(const std::vector<const char*>& cells);

    int m_nCurrent = 0;
    int m_nCount = 0;
    std::string m_strProgress;
    std::string m_strTransferNote; // a patch fetched instead of the installer, or its fall-back
    std::string m_strSavings;      // the items rebuilt from a patch, with what came instead of what
    std::uint32_t m_dwStartTick = 0;
    std::uint64_t m_dwItemSize = 0;
    std::uint64_t m_resumedBytes = 0; // what the current fetch started from, kept from before
    std::atomic<bool> m_bStop{false};
    std::string m_strErrors;
    std::vector<std::string> m_finished; // names of the items downloaded and verified in this run
    std::string m_cancelledSource;       // the URL or path whose download the cancel stopped, if any
    PageWorker m_pThread;                // last: stopped first, before the fields its work uses
};

} // namespace ft
