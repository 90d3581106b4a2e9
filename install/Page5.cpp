#include "install/Page5.h"
#include "resources/ResourceIds.h"

#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "platform/TickCount.h"
#include "resources/StringFormat.h"
#include "transfer/InstallerDownload.h"
#include "wizard/HtmlSanitizer.h"
#include "wizard/ProgressPage.h"
#include "wizard/Wizard.h"

#include <chrono>
#include <cmath>
#include <deque>

namespace ft {

namespace {

void OnTransferProgress(void* context, std::uint32_t bytes)
{
    if (context)
        static_cast<CPage5*>(context)->ReportProgress(bytes);
}

constexpr ProgressPageTexts kProgressTexts {ids::kDownloadRunning, ids::kDownloadDone, ids::kDownloadCell, ids::kDownloadTail};

} // namespace

void OrderForInstall(std::vector<CUpdateItem*>& chosen)
{
    if (chosen.empty())
        return;
    std::deque<CUpdateItem*> ordered{chosen.front()};
    for (std::size_t i = 1; i < chosen.size(); ++i) {
        CUpdateItem* item = chosen[i];
        bool needsPlaced = false;
        for (const CUpdateItem* placed : ordered)
            if (item && placed && item->GetRequiredProduct() == placed->GetProductKey())
                needsPlaced = true;
        if (needsPlaced)
            ordered.push_back(item);
        else
            ordered.push_front(item);
    }
    chosen.assign(ordered.begin(), ordered.end());
}

std::string FormatHms(std::uint32_t s)
{
    return FormatText("%02i:%02i:%02i", static_cast<int>(s / 3600), static_cast<int>((s % 3600) / 60),
                      static_cast<int>((s % 3600) % 60));
}

CPage5::~CPage5()
{
    StopWorker();
}

void CPage5::StopWorker()
{
    m_pThread.Stop([this] {
        m_bStop = true;
        // The running download ends as a failure; the worker then stops before the next item.
        m_wizard.App().RequestCancel();
    });
}

void CPage5::Show()
{
    // A running stage is neither restarted nor reordered under its worker.
    if (m_pThread.Running()) {
        m_wizard.Navigate(m_strUrl);
        return;
    }
    OrderForInstall(m_wizard.m_chosenUpdates);
    SetFile("Page5.html");
    m_wizard.SetButton(kButtonConfigure, ids::kLabelConfigure, false, false);
    m_wizard.SetButton(kButtonBack, ids::kLabelBack, false, true);
    m_wizard.SetButton(kButtonCancel, ids::kLabelCancel, true, true);
    m_wizard.SetButton(kButtonNext, ids::kLabelNext, false, true);
    m_bStop = false;
    m_pThread.Start([this] { Work(); });
}

std::string CPage5::ProgressBlock(std::uint32_t bytes, std::uint64_t itemSize, std::uint32_t elapsedMs)
{
    const std::uint64_t total = itemSize <= 1 ? 1 : itemSize;
    const double fraction = static_cast<double>(bytes) / static_cast<double>(total);
    int done = static_cast<int>(fraction * 100.0 + 0.5);
    const std::uint32_t elapsed = elapsedMs / 1000;
    std::uint32_t remaining = 0;
    if (fraction >= 1.0) {
        // More than the declared size: a full bar and nothing left to wait for.
        done = 99;
    } else {
        auto estimate = static_cast<std::uint64_t>((1.0 / fraction) * elapsed);
        remaining = estimate > elapsed ? static_cast<std::uint32_t>(estimate - elapsed) : 0;
        if (done > 99)
            done = 99;
    }
    return FormatString(ids::kDownloadProgress, done, 99 - done, static_cast<unsigned long>(bytes / 1024),
                        static_cast<unsigned long>(total / 1024), FormatHms(remaining).c_str());
}

void CPage5::ReportProgress(std::uint32_t bytes)
{
    // Before the first byte there is nothing to estimate from.
    if (bytes == 0)
        return;
    m_strProgress = ProgressBlock(bytes, m_dwItemSize, GetTickCount32() - m_dwStartTick);
    WritePage(m_nCurrent, m_nCount);
}

void CPage5::WritePage(int i, int n)
{
    WriteFile(ids::kDownloadTitle, RunningProgressBody(kProgressTexts, static_cast<std::size_t>(i), static_cast<std::size_t>(n),
                                       m_strProgress + m_strErrors),
              ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage5::WriteFinalPage(int n)
{
    WriteFile(ids::kDownloadTitle, FinishedProgressBody(kProgressTexts, static_cast<std::size_t>(n), m_strErrors), ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage5::Work()
{
    CFreshtrackApp& app = m_wizard.App();
    m_strErrors.clear();
    m_nCount = static_cast<int>(m_wizard.m_chosenUpdates.size());
    app.SetTransferCallback(this, &OnTransferProgress);
    for (int i = 0; i < m_nCount; ++i) {
        if (m_bStop)
            break;
        WritePage(i, m_nCount);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CUpdateItem* item = m_wizard.m_chosenUpdates[static_cast<std::size_t>(i)];
        if (!item)
            continue;
        m_nCurrent = i;
        m_dwItemSize = item->GetSizeBytes();
        m_dwStartTick = GetTickCount32();
        std::string error;
        if (!DownloadAndVerify(app, *item, error))
            m_strErrors += FormatString(ids::kDownloadFailed, SanitizeHtml(item->GetName()).c_str(), EscapeHtmlAttribute(error).c_str());
    }
    if (!m_bStop) {
        WriteFinalPage(m_nCount);
        m_wizard.SetButton(kButtonNext, ids::kLabelNext, true, true);
    }
    app.SetTransferCallback(nullptr, nullptr);
    m_pThread.Finished();
}

} // namespace ft
