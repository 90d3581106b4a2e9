#include "install/Page5.h"
#include "resources/ResourceIds.h"

#include "catalogue/UpdateItem.h"
#include "config/FreshtrackApp.h"
#include "platform/FileSystem.h"
#include "platform/TickCount.h"
#include "platform/UserLog.h"
#include "resources/StringFormat.h"
#include "transfer/InstallerDownload.h"
#include "transfer/TransferContext.h"
#include "wizard/HtmlSanitizer.h"
#include "wizard/ProgressPage.h"
#include "wizard/SizeText.h"
#include "wizard/Wizard.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <optional>
#include <sys/stat.h>

namespace ft {

namespace {

void OnTransferProgress(void* context, std::uint32_t bytes)
{
    if (context)
        static_cast<CPage5*>(context)->ReportProgress(bytes);
}

constexpr ProgressPageTexts kProgressTexts{ids::kDownloadRunning, ids::kDownloadDone, ids::kDownloadCell,
                                           ids::kDownloadTail};

// Where the item's installer comes from, for the log: its URL on the update site, or its path
// when it is used in place from the update folder.
std::string InstallerSource(CUpdateItem& item, const TransferSnapshot& settings)
{
    if (settings.IsUseLocal())
        return item.GetLocalPath(settings);
    std::string relative;
    if (!NormaliseRelativePath(item.GetFile(), relative))
        relative = item.GetFile();
    return settings.rplUrl + relative;
}

std::string FileSizeText(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "size unknown";
    return std::to_string(static_cast<unsigned long long>(st.st_size)) + " bytes";
}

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
        m_wizard.Transfers().RequestCancel();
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

std::string CPage5::ProgressBlock(std::uint32_t bytes, std::uint64_t itemSize, std::uint32_t elapsedMs,
                                  std::uint64_t resumedBytes)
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
        // Only the bytes of this fetch came at its speed; those kept from before did not.
        const std::uint64_t base = resumedBytes < bytes ? resumedBytes : 0;
        const double left =
            static_cast<double>(total - bytes) * static_cast<double>(elapsed) / static_cast<double>(bytes - base);
        remaining = elapsed > 0 && bytes > base && left < 4294967295.0 ? static_cast<std::uint32_t>(left) : 0;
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
    // A server that sent the whole file instead of the rest counts from 0 again.
    if (bytes < m_resumedBytes)
        m_resumedBytes = 0;
    m_strProgress = ProgressBlock(bytes, m_dwItemSize, GetTickCount32() - m_dwStartTick, m_resumedBytes);
    WritePage(m_nCurrent, m_nCount);
}

void CPage5::WritePage(int i, int n)
{
    WriteFile(ids::kDownloadTitle,
              RunningProgressBody(kProgressTexts, static_cast<std::size_t>(i), static_cast<std::size_t>(n),
                                  m_strTransferNote + m_strProgress + m_strErrors),
              ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage5::WriteFinalPage(int n)
{
    // "Downloaded" only when every download was; otherwise the heading says what failed below.
    ProgressPageTexts texts = kProgressTexts;
    std::vector<bool> failed(static_cast<std::size_t>(n), false);
    for (std::size_t i = 0; i < failed.size(); ++i)
        failed[i] = m_wizard.m_downloadFailures.count(m_wizard.m_chosenUpdates[i]) != 0;
    if (!m_wizard.m_downloadFailures.empty())
        texts.finished = ids::kDownloadDoneWithFailures;
    WriteFile(ids::kDownloadTitle,
              FinishedProgressBody(texts, static_cast<std::size_t>(n), m_strSavings + m_strErrors, failed),
              ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage5::WriteCancelledPage(const std::vector<const char*>& cells)
{
    std::string finished;
    for (const std::string& name : m_finished)
        finished += (finished.empty() ? "" : "<br>") + SanitizeHtml(name);
    std::string list = m_finished.empty() ? FormatString(ids::kNothingFinishedBeforeCancel)
                                          : FormatString(ids::kDownloadFinishedBeforeCancel, finished.c_str());
    if (!m_cancelledSource.empty())
        list = FormatString(ids::kDownloadOfUrlCancelled,
                            EscapeHtmlAttribute(RemoveUrlCredentials(m_cancelledSource)).c_str())
            + list;
    WriteFile(ids::kDownloadTitle,
              ProgressBodyWithCells(ids::kDownloadCancelled, kProgressTexts, cells, list + m_strErrors),
              ids::kBlankHint);
    m_wizard.Navigate(m_strUrl);
}

void CPage5::Work()
{
    TransferContext& transfers = m_wizard.Transfers();
    UserLog log;
    m_strErrors.clear();
    m_strSavings.clear();
    m_finished.clear();
    m_cancelledSource.clear();
    m_wizard.m_downloadFailures.clear();
    m_nCount = static_cast<int>(m_wizard.m_chosenUpdates.size());
    // How each item ended, for a page written after a cancel: items not reached stay "todo".
    std::vector<const char*> cells(static_cast<std::size_t>(m_nCount), "todo");
    transfers.SetTransferCallback(this, &OnTransferProgress);
    bool cancelled = false;
    bool cancelledPageWritten = false;
    for (int i = 0; i < m_nCount; ++i) {
        if (m_bStop) {
            cancelled = true;
            break;
        }
        WritePage(i, m_nCount);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CUpdateItem* item = m_wizard.m_chosenUpdates[static_cast<std::size_t>(i)];
        if (!item) {
            cells[static_cast<std::size_t>(i)] = "done";
            continue;
        }
        m_nCurrent = i;
        m_dwItemSize = item->GetSizeBytes();
        m_strTransferNote.clear();
        m_dwStartTick = GetTickCount32();
        const TransferSnapshot settings = transfers.Snapshot();
        const std::string source = InstallerSource(*item, settings);
        // The stage counts as a transfer while an item is under way, so that the dialog's
        // cancel request reaches this flag as it reaches the download itself, and the dialog
        // waits until the page below tells what the cancel did.
        TransferControl stage;
        std::optional<TransferScope> scope(std::in_place, transfers.Registry(), stage);
        std::string error;
        bool transferCancelled = false;
        bool fetched = false;
        InstallerDownloadOptions download;
        download.beforeFetch = [this](std::uint64_t kept) {
            // Each fetch is timed on its own: pauses between them and kept bytes are no speed.
            m_resumedBytes = kept;
            m_dwStartTick = GetTickCount32();
        };
        // What really comes over the line: a patch instead of the installer, said on the page.
        const std::uint64_t fullBytes = item->HasBytes() ? item->GetBytes() : item->GetSizeBytes();
        download.beforePatch = [this, fullBytes](std::uint64_t patchBytes) {
            m_dwItemSize = patchBytes;
            m_strTransferNote = FormatString(ids::kDeltaTransfer, SizeText(std::to_string(patchBytes)).c_str(),
                                             SizeText(std::to_string(fullBytes)).c_str());
        };
        download.afterPatchFailed = [this, item] {
            m_dwItemSize = item->GetSizeBytes();
            m_strTransferNote = FormatString(ids::kDeltaFallback);
        };
        const bool ok = DownloadAndVerify(transfers, *item, error, &transferCancelled, &fetched, &download);
        const bool stopped = stage.cancel || m_bStop || transferCancelled;
        if (ok) {
            m_finished.push_back(item->GetName());
            if (download.patchBytes > 0)
                m_strSavings += FormatString(ids::kDeltaDone, SanitizeHtml(item->GetName()).c_str(),
                                             SizeText(std::to_string(download.patchBytes)).c_str(),
                                             SizeText(std::to_string(fullBytes)).c_str());
            cells[static_cast<std::size_t>(i)] = "done";
            const std::string size = FileSizeText(item->GetLocalPath(settings));
            log.Append(LogKind::Download, item->GetName(), source,
                       settings.IsUseLocal()         ? "used in place from the update folder, " + size
                           : !fetched                ? "already downloaded, not fetched again, " + size
                           : download.patchBytes > 0 ? "rebuilt from the kept installer and verified, " + size
                               + ", with a patch of " + std::to_string(download.patchBytes) + " bytes"
                           : download.resumedAt > 0 ? "downloaded and verified, " + size + ", resumed at "
                               + std::to_string(download.resumedAt) + " bytes"
                                                    : "downloaded and verified, " + size);
        } else if (stopped) {
            // The item in progress was cancelled, not failed: the library's text about its
            // own abort is no cause to show.
            m_cancelledSource = source;
            log.Append(LogKind::Download, item->GetName(), source, "cancelled");
        } else {
            cells[static_cast<std::size_t>(i)] = "fail";
            m_strErrors += FormatString(ids::kDownloadFailed, SanitizeHtml(item->GetName()).c_str(),
                                        EscapeHtmlAttribute(error).c_str());
            m_wizard.m_downloadFailures[item] = error;
            log.Append(LogKind::Failure, item->GetName(), source, error);
        }
        if (stopped) {
            cancelled = true;
            WriteCancelledPage(cells);
            cancelledPageWritten = true;
            break;
        }
        scope.reset();
    }
    if (cancelled) {
        if (!cancelledPageWritten)
            WriteCancelledPage(cells);
    } else {
        WriteFinalPage(m_nCount);
        m_wizard.SetButton(kButtonNext, ids::kLabelNext, true, true);
    }
    transfers.SetTransferCallback(nullptr, nullptr);
    m_pThread.Finished();
}

} // namespace ft
