#include "app/DlgFreshtrack.h"

#include "app/WizardFit.h"
#include "resources/ResourceIds.h"

#include "app/AutomationAdapter.h"
#include "app/BrowserHost.h"
#include "app/CheckWorker.h"
#include "app/CommandLineInfo.h"
#include "app/EventLog.h"
#include "app/ProxyRecordWatcher.h"
#include "app/QtTrayHost.h"
#include "app/ScheduledCheck.h"
#include "app/SharedTransferRecords.h"
#include "app/WakeWatcher.h"
#include "app/WindowChannel.h"
#include "app/WindowProcess.h"
#include "app/WindowProtocol.h"
#include "config/CheckSpread.h"
#include "config/FreshtrackApp.h"
#include "gui/CredentialDialog.h"
#include "gui/OpenDialogs.h"
#include "gui/QtMessageBox.h"
#include "gui/QueuedCall.h"
#include "install/ElevatedLaunch.h"
#include "install/Page5.h"
#include "install/Page6.h"
#include "install/StagePages.h"
#include "platform/TickCount.h"
#include "platform/UserLog.h"
#include "resources/Menus.h"
#include "resources/StringFormat.h"
#include "resources/StringTable.h"
#include "transfer/TransferContext.h"
#include "transfer/UpdateCheck.h"
#include "wizard/Page3.h"
#include "wizard/Wizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace ft {

namespace {

constexpr int kBrowserId = 1001;
constexpr int kTimerPeriodMs = 3600000;
// How often a hidden window's process asks whether it may end.
constexpr int kIdleWatchMs = 1000;
// The size the browser is laid out to, in pixels.
constexpr int kBrowserWidth = 621;
constexpr int kBrowserHeight = 406;
// The smallest browser area the window shrinks to on a small screen or at a large scale factor.
constexpr int kMinBrowserWidth = 320;
constexpr int kMinBrowserHeight = 160;
// Room left around the window for the window manager's borders.
constexpr int kFrameAllowance = 16;
// The buttons at the window's left; the others keep to its right edge.
constexpr int kLeftButtons[] = {kButtonShowAll, kButtonSelectAll, kButtonSelectNothing};

// What the check workers are asked for.
enum CheckKind : int {
    kFolderCheck,    // one application's updates, for the wizard
    kScheduledCheck, // the hourly timer's check or recount, a check after wake-up or network return
    kFinishCheck,    // every application, after the wizard
};

// Keeps the records when there is no notification area.
class NoTray : public ITrayHost {
public:
    bool Add(const TrayIconRecord&) override { return true; }
    bool Modify(const TrayIconRecord&) override { return true; }
    bool Delete(const TrayIconRecord&) override { return true; }
};

ITrayHost& HostOrOwn(ITrayHost* given, std::unique_ptr<ITrayHost>& own)
{
    if (given)
        return *given;
    own = std::make_unique<NoTray>();
    return *own;
}

QString Text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The box about the data folders or files start-up could not prepare; `workDir` is the folder
// that pages, downloads and counts are written to.
std::string StartFailureText(const std::vector<CFreshtrackApp::InitFailure>& failures, const std::string& workDir)
{
    std::string text = LoadString(ids::kStartFailureHead);
    bool inWorkDir = false;
    for (const CFreshtrackApp::InitFailure& f : failures) {
        text += f.text + ".\n";
        inWorkDir = inWorkDir || f.object.rfind(workDir, 0) == 0;
    }
    if (inWorkDir)
        text += LoadString(ids::kStartFailureWorkDir);
    if (const std::string log = UserLogPath(); !log.empty())
        text += FormatString(ids::kFailuresRecordedIn, log.c_str());
    return text;
}

} // namespace

CDlgFreshtrack::CDlgFreshtrack(CFreshtrackApp& app, TransferContext& transfers,
                               const CFreshtrackCommandLineInfo& commandLine, MainDialogParts parts)
    : CDialogBase(ids::kDialogWizard), m_app(app), m_transfers(transfers), m_parts(std::move(parts)),
      m_strFolder(commandLine.m_strFolder),
      m_bQuiet(commandLine.m_bRunEmbedded || commandLine.m_bRunAutomated || !commandLine.m_strFolder.empty()),
      m_bFolderGiven(!commandLine.m_strFolder.empty()), m_bNoAutorun(!commandLine.m_bAutorun),
      m_bConfigAtStart(commandLine.m_bConfig && commandLine.m_strFolder.empty()),
      m_bAutomation(commandLine.m_bRunEmbedded || commandLine.m_bRunAutomated),
      m_tray(HostOrOwn(m_parts.tray, m_ownHost))
{
    // With a tray the orange icon says it; without one, the first count after start is announced.
    m_trayState = m_tray.ShowsIcons() ? kIconUpdates : kIconNoUpdates;
    if (!m_parts.createBrowser)
        m_parts.createBrowser = BrowserModuleFactory(DefaultBrowserModulePath());
    onExternalLink = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    if (!m_parts.launchElevated)
        m_parts.launchElevated = [](const std::string& parameters, bool wait, ElevatedProcess* process) {
            return LaunchElevatedHelper(parameters, wait, process);
        };
    m_pWizard = std::make_unique<CWizard>(m_app, m_transfers, *this, &MakeStagePage);
    m_pBrowser = std::make_unique<CBrowserHost>(m_parts.createBrowser, Control(kBrowserId));
    m_pBrowser->onLoaded = [this](const std::string& url) {
        if (onPageLoaded)
            onPageLoaded(url);
    };
    m_pBrowser->onExternalLink = [this](const std::string& url) {
        if (onExternalLink)
            onExternalLink(url);
    };
    m_pBrowser->localUpdateFolder = [this] {
        std::string folder;
        if (m_app.IsUseLocal())
            m_app.GetSourceBase(folder);
        return folder;
    };
    m_pAutomation = std::make_unique<CAutomationAdapter>(m_app, *this);
    const auto post = [this](std::function<void()> call) { OnUiThread(std::move(call)); };
    const auto cancel = [this] { m_transfers.RequestCancel(); };
    m_pFolderCheck = std::make_unique<CheckWorker>(post, cancel);
    m_pChecks = std::make_unique<CheckWorker>(post, cancel);
    m_pPrompt = std::make_unique<QtCredentialPrompt>(this);
    m_transfers.SetCredentialPrompt(m_pPrompt.get());
    m_transfers.SetMessageBox(this);
    m_pProxyWatcher = std::make_unique<ProxyRecordWatcher>(m_app);
    m_timer.setInterval(kTimerPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    if (!m_parts.checkDelaySeconds)
        m_parts.checkDelaySeconds = [this] { return PickCheckDelaySeconds(CheckSpreadMinutes(m_app)); };
    m_spread.setSingleShot(true);
    connect(&m_spread, &QTimer::timeout, this, [this] { OnSpreadElapsed(); });
    m_idleWatch.setInterval(kIdleWatchMs);
    connect(&m_idleWatch, &QTimer::timeout, this, [this] { ReportIdle(); });
    if (WindowProcess* window = m_parts.windowProcess) {
        // Connected with this dialog as context: they go with it.
        connect(window, &WindowProcess::messageReceived, this,
                [this](WindowMessage message, const std::string& argument) { OnWindowMessage(message, argument); });
        connect(window, &WindowProcess::ended, this, [this](const std::string& failure) { OnWindowEnded(failure); });
        connect(window, &WindowProcess::failedToStart, this,
                [this](const std::string& error) { OnWindowEnded(error); });
        window->SetGreeting([this] { return TransferRecordMessages(m_transfers.Registry(), GetTickCount32()); });
        ShareTransferRecords(m_transfers.Registry(), [this](const ChannelMessage& message) {
            // A window on its way out is not told: the next one is greeted with the records.
            OnUiThread([this, message] {
                if (m_parts.windowProcess->Live())
                    m_parts.windowProcess->Send(message.first, message.second);
            });
        });
    }
    if (WindowChannel* agent = m_parts.agentChannel) {
        connect(agent, &WindowChannel::messageReceived, this,
                [this](WindowMessage message, const std::string& argument) { OnAgentMessage(message, argument); });
        ShareTransferRecords(m_transfers.Registry(), [this](const ChannelMessage& message) {
            OnUiThread([this, message] { m_parts.agentChannel->Send(message.first, message.second); });
        });
        connect(agent, &WindowChannel::closed, this, [this] {
            // Without its agent the window stays while in use, and ends once hidden and idle.
            m_bAgentGone = true;
            if (m_bHidden)
                m_idleWatch.start();
        });
    }
    // The dialog is never deleted by closing it; start-up owns it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

CDlgFreshtrack::~CDlgFreshtrack()
{
    m_timer.stop();
    m_spread.stop();
    m_idleWatch.stop();
    m_pWatcher.reset();
    if (m_parts.windowProcess || m_parts.agentChannel)
        ShareTransferRecords(m_transfers.Registry(), nullptr);
    if (m_parts.windowProcess)
        m_parts.windowProcess->SetGreeting(nullptr);
    for (auto& done : m_configureDone)
        done();
    // Workers that wait for a prompt must not wait for this thread, which waits for them.
    m_pPrompt->Abandon(true);
    // The checks go first: their fetches are cancelled and waited for, their results dropped.
    m_pFolderCheck.reset();
    m_pChecks.reset();
    m_pWizard.reset();
    if (m_transfers.GetCredentialPrompt() == m_pPrompt.get())
        m_transfers.SetCredentialPrompt(nullptr);
    if (m_transfers.GetMessageBox() == this)
        m_transfers.SetMessageBox(nullptr);
    m_pBrowser.reset();
    for (std::uint32_t id : {kIconNoUpdates, kIconUpdates, kIconCheckFailed})
        m_tray.Remove(id);
}

void CDlgFreshtrack::OnInitDialog()
{
    if (const auto& failures = m_app.GetInitFailures(); !failures.empty()) {
        // Said once: in the log now (by the agent, not again by its window's process), in a
        // box when the window is first shown. A start at login (autorun) rests in the tray and
        // must not wait there for the user.
        if (!m_parts.agentChannel) {
            UserLog log;
            for (const CFreshtrackApp::InitFailure& f : failures)
                log.Append(LogKind::Failure, {}, f.object, f.text);
        }
        m_strStartFailure = StartFailureText(failures, m_app.GetWorkDir());
    }
    setWindowIcon(ResourceIcon(ids::kIconApp));
    if (m_parts.agentChannel) {
        // The window's process: the agent keeps the tray and the schedule; the window waits,
        // hidden, for the agent's commands.
        m_bHidden = true;
        ShowPage();
        LayOut();
        return;
    }
    m_tray.Register(ids::kIconNoUpdates, kIconNoUpdates, ids::kTipNoUpdates);
    m_tray.Register(ids::kIconUpdates, kIconUpdates, ids::kTipUpdates);
    m_tray.Register(ids::kIconCheckFailed, kIconCheckFailed, ids::kTipCheckFailed);
    SetTrayState(CountAvailableUpdates(m_app.GetAppList(false).get(), nullptr, nullptr, nullptr));
    m_timer.start();
    // A start at login whose check is due checks after the spread delay, not an hour later at
    // the first tick (which would miss it when the computer runs less than an hour).
    if (!m_bNoAutorun && m_app.IsCheckDue())
        SpreadScheduledCheck();
    m_pWatcher = std::make_unique<WakeWatcher>([this](const char*) { OnBackOnline(); });
    if (!m_parts.windowProcess)
        ShowPage();
    if (!m_bNoAutorun || m_bAutomation)
        HideToTray();
    if (m_bConfigAtStart)
        OnConfigure();
    // The window's process takes its commands in order: the settings first, then the window.
    if (m_parts.windowProcess && m_bNoAutorun && !m_bAutomation)
        OnUpdate();
    LayOut();
}

void CDlgFreshtrack::LayOut()
{
    QWidget* browser = Control(kBrowserId);
    WizardFitInput in;
    in.window = {width(), height()};
    in.browser = {browser->width(), browser->height()};
    in.wantedBrowser = {kBrowserWidth, kBrowserHeight};
    in.minBrowser = {kMinBrowserWidth, kMinBrowserHeight};
    // The window manager's frame is not known before the window is shown: leave room for a
    // title bar and borders.
    const QSize room = (screen() ? screen()->availableGeometry().size() : QSize(1 << 16, 1 << 16))
        - QSize(kFrameAllowance, kFrameAllowance + style()->pixelMetric(QStyle::PM_TitleBarHeight));
    in.room = {room.width(), room.height()};
    in.leftmostButtonX = width();
    for (int id : kLeftButtons)
        if (QWidget* w = Control(id))
            in.leftmostButtonX = std::min(in.leftmostButtonX, w->x());
    // The left-hand buttons keep the gap the right-hand ones keep to the right edge.
    const QWidget* cancel = Control(kButtonCancel);
    in.margin = std::max(0, width() - cancel->x() - cancel->width());
    const WizardFit fit = FitWizard(in);
    if (fit.dx == 0 && fit.dy == 0)
        return;
    browser->resize(browser->width() + fit.dx, browser->height() + fit.dy);
    setFixedSize(width() + fit.dx, height() + fit.dy);
    for (int id : {kButtonConfigure, kButtonBack, kButtonNext, kButtonCancel})
        if (QWidget* w = Control(id))
            w->move(w->x() + fit.dx, w->y() + fit.dy);
    for (int id : kLeftButtons)
        if (QWidget* w = Control(id))
            w->move(w->x() + fit.leftShift, w->y() + fit.dy);
    m_pBrowser->Fit();
}

void CDlgFreshtrack::OnUiThread(std::function<void()> call)
{
    if (QThread::currentThread() == thread())
        call();
    else
        QueueCall(this, std::move(call));
}

void CDlgFreshtrack::SetButton(int controlId, unsigned labelId, bool enable, bool show)
{
    OnUiThread([this, controlId, labelId, enable, show] {
        QWidget* w = Control(controlId);
        if (!w)
            return;
        SetControlText(controlId, LoadString(labelId));
        w->setEnabled(enable);
        w->setVisible(show);
    });
}

void CDlgFreshtrack::Navigate(const std::string& url)
{
    OnUiThread([this, url] { m_pBrowser->Navigate(url); });
}

void CDlgFreshtrack::ShowHtml(const std::string& url, const std::string& html, const std::string& baseFolder)
{
    OnUiThread([this, url, html, baseFolder] { m_pBrowser->ShowHtml(url, html, baseFolder); });
}

void CDlgFreshtrack::SetTrayState(std::uint32_t count)
{
    OnUiThread([this, count] {
        if (m_parts.agentChannel) {
            // The agent's tray shows it, and announces what is new.
            m_parts.agentChannel->Send(WindowMessage::Count, WindowNumber(count));
            return;
        }
        ft::SetTrayState(m_tray, m_trayState, m_bQuiet, count, m_bCheckFailed);
        LogEvent("tray", std::to_string(m_trayState));
    });
}

bool CDlgFreshtrack::LaunchElevated(const std::string& parameters, bool wait, ElevatedProcess* process)
{
    return m_parts.launchElevated(parameters, wait, process);
}

void CDlgFreshtrack::Show(const std::string& text, const std::string& caption, unsigned style)
{
    // A worker does not wait for the user to read it.
    OnUiThread([this, text, caption, style] { QtMessageBox(this).Show(text, caption, style); });
}

IAutomationTarget& CDlgFreshtrack::Automation()
{
    return *m_pAutomation;
}

IWizardBrowser* CDlgFreshtrack::Browser() const
{
    return m_pBrowser->Browser();
}

const std::string& CDlgFreshtrack::CurrentUrl() const
{
    return m_pBrowser->CurrentUrl();
}

bool CDlgFreshtrack::ShowsUnwrittenPage() const
{
    return m_pBrowser->ShowsUnwrittenPage();
}

bool CDlgFreshtrack::IsCheckingFolder() const
{
    return m_pFolderCheck->Pending();
}

bool CDlgFreshtrack::IsCheckingAll() const
{
    return m_pChecks->Pending();
}

void CDlgFreshtrack::showEvent(QShowEvent* event)
{
    CDialogBase::showEvent(event);
    m_pBrowser->Create({m_app.GetWorkDir(), m_app.GetCommonDir()});
    LogEvent("shown");
    if (!m_strStartFailure.empty()) {
        // After the show has finished: the box stands over the window, not in its place.
        std::string text = std::move(m_strStartFailure);
        m_strStartFailure.clear();
        QMetaObject::invokeMethod(
            this, [this, text] { QtMessageBox(this).Show(text, "Freshtrack", kMbIconExclamation); },
            Qt::QueuedConnection);
    }
}

void CDlgFreshtrack::hideEvent(QHideEvent* event)
{
    CDialogBase::hideEvent(event);
    // The engine is the heavy part of the program: it goes while nobody looks at the pages.
    m_pBrowser->Release();
    LogEvent("hidden");
}

void CDlgFreshtrack::OnCommand(int id)
{
    switch (id) {
    case ids::kCommandExit:
        OnOK();
        break;
    case kButtonCancel:
        OnCancel();
        break;
    case kButtonBack:
        OnBack();
        break;
    case kButtonNext:
        OnNext();
        break;
    case ids::kCommandAbout:
        OnAbout();
        break;
    case kButtonConfigure:
        OnConfigure();
        break;
    case ids::kCommandUpdate:
        OnUpdate();
        break;
    case kButtonShowAll:
    case kButtonSelectAll:
    case kButtonSelectNothing: {
        if (IsCheckingFolder())
            break;
        bool& flag = id == kButtonShowAll ? m_pWizard->m_bShowAll
            : id == kButtonSelectAll      ? m_pWizard->m_bSelectAll
                                          : m_pWizard->m_bSelectNothing;
        flag = true;
        m_pWizard->ShowCurrent();
        flag = false;
        break;
    }
    default:
        break;
    }
}

void CDlgFreshtrack::reject()
{
    // Escape is Cancel, which hides rather than ends.
    OnCancel();
}

void CDlgFreshtrack::closeEvent(QCloseEvent* event)
{
    event->ignore();
    OnCancel();
}

void CDlgFreshtrack::ShowPage()
{
    if (!m_pWizard)
        return;
    if (!m_strFolder.empty()) {
        const std::string folder = std::move(m_strFolder);
        m_strFolder.clear();
        StartFolder(folder);
        return;
    }
    // While an application is checked, its page comes when the check is done.
    if (IsCheckingFolder())
        return;
    m_pWizard->ShowCurrent();
}

void CDlgFreshtrack::StartFolder(const std::string& key)
{
    if (m_parts.windowProcess) {
        m_parts.windowProcess->Send(WindowMessage::Folder, key);
        return;
    }
    if (!m_pWizard)
        return;
    const bool checking = IsCheckingFolder();
    // Asked again for the application being checked: the page on its way answers both.
    if (checking && key == m_strFolderKey)
        return;
    if (!checking) {
        m_pWizard->BeginFolder();
        HoldButtons(true);
    }
    m_strFolderKey = key;
    const std::uint64_t request = ++m_nFolderRequest;
    m_pFolderCheck->Run(kFolderCheck, [this, key, request](const std::atomic<bool>& stop) -> std::function<void()> {
        if (stop)
            return {};
        auto failure = std::make_shared<std::string>();
        auto found = std::make_shared<UpdateItemList>(m_pWizard->CheckFolder(key, failure.get()));
        return [this, request, found, failure] {
            // A later request, for another application, is answered instead.
            if (request != m_nFolderRequest)
                return;
            HoldButtons(false);
            m_pWizard->ShowFolder(std::move(*found), *failure);
        };
    });
}

void CDlgFreshtrack::HoldButtons(bool hold)
{
    if (hold == m_bHolding)
        return;
    m_bHolding = hold;
    if (hold) {
        m_heldButtons.clear();
        for (int id :
             {kButtonConfigure, kButtonBack, kButtonNext, kButtonShowAll, kButtonSelectAll, kButtonSelectNothing}) {
            if (QWidget* w = Control(id)) {
                m_heldButtons.emplace_back(id, w->isEnabled());
                w->setEnabled(false);
            }
        }
        // Cancel stops the check, whatever the page on screen offered.
        if (QWidget* cancel = Control(kButtonCancel)) {
            cancel->setEnabled(true);
            cancel->setVisible(true);
        }
        setCursor(Qt::BusyCursor);
        return;
    }
    for (const auto& [id, enabled] : m_heldButtons)
        if (QWidget* w = Control(id))
            w->setEnabled(enabled);
    m_heldButtons.clear();
    unsetCursor();
}

void CDlgFreshtrack::OnNext()
{
    if (!m_pWizard || IsCheckingFolder())
        return;
    const bool more = m_pBrowser->ReadDocument([this](IPageDocument* document) { return m_pWizard->Next(document); });
    if (m_bHidden)
        m_pBrowser->Release();
    if (more) {
        ShowPage();
        return;
    }
    // Every application is checked anew after the wizard. Asked before Cancel, which may end
    // the program (a start on a folder, a start for a client): the end waits for this check.
    RunCheckOfAll(kFinishCheck);
    OnCancel();
}

void CDlgFreshtrack::RunCheckOfAll(int kind)
{
    m_pChecks->Run(kind, [this, kind](const std::atomic<bool>& stop) -> std::function<void()> {
        ScheduledCheckResult checked = ScheduledCheckResult::Recounted;
        std::uint32_t count = 0;
        if (kind == kFinishCheck) {
            std::uint32_t failed = 0;
            count = CheckNow(m_transfers, &stop, nullptr, WhenChecksBusy::Wait, &failed);
            checked = failed > 0 ? ScheduledCheckResult::CheckFailed : ScheduledCheckResult::Checked;
        } else {
            count = RunScheduledCheck(m_app, m_transfers, &stop, &checked);
        }
        return [this, count, checked] {
            // A recount keeps what the last check said of itself.
            if (checked != ScheduledCheckResult::Recounted) {
                m_bCheckFailed = checked == ScheduledCheckResult::CheckFailed;
                // The agent's tray says whether the check after the wizard failed, as it
                // would of its own check: told before the count it goes with.
                if (m_parts.agentChannel)
                    m_parts.agentChannel->Send(WindowMessage::Checked, m_bCheckFailed ? kCheckFailed : kCheckOk);
            }
            SetTrayState(count);
            if (m_endResult && !m_pChecks->Pending(kFinishCheck)) {
                const int result = *m_endResult;
                m_endResult.reset();
                done(result);
            }
        };
    });
}

void CDlgFreshtrack::OnBack()
{
    if (!m_pWizard || IsCheckingFolder())
        return;
    m_pWizard->Back();
    ShowPage();
}

void CDlgFreshtrack::OnUpdate()
{
    if (m_parts.windowProcess) {
        LogEvent("restore");
        m_bHidden = false;
        m_bExitPending = false;
        m_parts.windowProcess->Send(WindowMessage::Update);
        return;
    }
    RestoreFromTray();
    ShowPage();
}

// Brings the open dialog of a kind, as start-up's record has it, to the front.
static bool BringForward(const COpenDialogs* open, COpenDialogs::Kind kind)
{
    return open && open->BringForward(kind);
}

void CDlgFreshtrack::OnConfigure()
{
    if (m_parts.windowProcess) {
        m_parts.windowProcess->Send(WindowMessage::Configure);
        return;
    }
    LogEvent("settings");
    if (!BringForward(m_parts.openDialogs, COpenDialogs::kSettings) && m_parts.runSettings)
        m_parts.runSettings(this);
}

void CDlgFreshtrack::Configure(std::function<void()> done)
{
    if (m_parts.windowProcess) {
        // Answered when the window's process says the dialog has closed.
        m_configureDone.push_back(std::move(done));
        OnConfigure();
        return;
    }
    OnConfigure();
    done();
}

void CDlgFreshtrack::OnAbout()
{
    if (m_parts.windowProcess) {
        m_parts.windowProcess->Send(WindowMessage::About);
        return;
    }
    if (!BringForward(m_parts.openDialogs, COpenDialogs::kAbout) && m_parts.runAbout)
        m_parts.runAbout(this);
}

void CDlgFreshtrack::OnOK()
{
    // The window decides first: a transfer of the wizard refuses the exit there.
    if (m_parts.windowProcess && m_parts.windowProcess->Live()) {
        m_parts.windowProcess->Send(WindowMessage::Exit);
        return;
    }
    ExitHere();
}

void CDlgFreshtrack::ExitHere()
{
    if (ExitRefused())
        return;
    if (m_bClientHeld) {
        // A client still holds the program: it stays, out of sight, until the client lets go.
        m_tray.Hide(kIconNoUpdates);
        m_tray.Hide(kIconUpdates);
        m_tray.Hide(kIconCheckFailed);
        m_bExitPending = true;
        HideToTray();
        return;
    }
    Exit();
}

void CDlgFreshtrack::Exit()
{
    // The window's process ends with the agent.
    if (m_parts.agentChannel)
        m_parts.agentChannel->Send(WindowMessage::Exit);
    m_pFolderCheck->Stop();
    HoldButtons(false);
    m_pChecks->Stop();
    m_endResult.reset();
    EndDialog(QDialog::Accepted);
}

void CDlgFreshtrack::EndDialog(int result)
{
    m_timer.stop();
    m_spread.stop();
    m_bSpreadPending = false;
    m_pWatcher.reset();
    // The window's process finishes first (it may be recording the check after the wizard).
    if (m_parts.windowProcess && m_parts.windowProcess->Running()) {
        m_windowEndResult = result;
        return;
    }
    // The check after the wizard ran before the end, and still does: out of sight meanwhile.
    if (m_pChecks->Pending(kFinishCheck)) {
        m_endResult = result;
        hide();
        return;
    }
    done(result);
}

bool CDlgFreshtrack::StageRunning() const
{
    auto* retrieval = dynamic_cast<CPage3*>(&m_pWizard->Page(3));
    auto* downloads = dynamic_cast<CPage5*>(&m_pWizard->Page(5));
    return (retrieval && retrieval->IsRunning()) || (downloads && downloads->IsRunning());
}

// The transfer registry only says that something transfers; the dialog knows which of its
// own checks run. With none of them running, every transfer is the wizard's.
bool CDlgFreshtrack::CancelHasTransfer() const
{
    if (m_transfers.State() == 0)
        return false;
    return StageRunning() || m_pFolderCheck->Running() || !m_pChecks->Running();
}

bool CDlgFreshtrack::ExitRefused() const
{
    if (m_transfers.State() == 0)
        return false;
    return StageRunning() || (!m_pFolderCheck->Running() && !m_pChecks->Running());
}

void CDlgFreshtrack::WaitOneSecond()
{
    // The dialog's thread waits, but pages that workers write meanwhile still reach it.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000 && CancelHasTransfer()) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

void CDlgFreshtrack::OnCancel()
{
    if (m_bInCountdown)
        return;
    // What the check for one application would show is not wanted any more.
    m_pFolderCheck->Stop();
    if (CancelHasTransfer()) {
        m_bInCountdown = true;
        EnableControl(kButtonCancel, false);
        std::uint32_t n = m_app.GetCommonInt("Config", "CancelDelay", 60);
        while (CancelHasTransfer() && n != 0) {
            m_transfers.RequestCancel();
            SetControlText(kButtonCancel, std::to_string(n));
            WaitOneSecond();
            --n;
        }
        m_bInCountdown = false;
    }
    HoldButtons(false);
    if (m_bFolderGiven) {
        m_pPrompt->Abandon(true);
        EndDialog(QDialog::Rejected);
        return;
    }
    HideToTray();
    m_pPrompt->Abandon(true);
    m_pWizard->Reset();
    m_pPrompt->Abandon(false);
    // A process started for a client that has let go has nothing left to do once hidden.
    if (m_bAutomation && !m_bClientHeld)
        EndDialog(QDialog::Accepted);
    if (m_bSpreadPending) {
        m_bSpreadPending = false;
        OnSpreadElapsed();
    }
    if (m_bTimerPending) {
        m_bTimerPending = false;
        OnTimer();
    }
}

void CDlgFreshtrack::OnTimer()
{
    if (m_bInCountdown) {
        m_bTimerPending = true;
        return;
    }
    // The check that waits out its delay answers this tick too.
    if (m_spread.isActive())
        return;
    if (m_app.IsCheckDue()) {
        SpreadScheduledCheck();
        return;
    }
    // A recount reads only local files: at once. A tick while a check runs waits for it (and
    // any later tick joins the waiting one).
    RunCheckOfAll(kScheduledCheck);
}

void CDlgFreshtrack::OnBackOnline()
{
    if (m_app.IsCheckDue())
        SpreadScheduledCheck();
}

void CDlgFreshtrack::SpreadScheduledCheck()
{
    if (m_spread.isActive() || m_bSpreadPending)
        return;
    const std::uint32_t seconds = m_parts.checkDelaySeconds();
    if (seconds == 0) {
        OnSpreadElapsed();
        return;
    }
    m_spread.start(std::chrono::milliseconds(std::chrono::seconds(seconds)));
}

void CDlgFreshtrack::OnSpreadElapsed()
{
    if (m_bInCountdown) {
        m_bSpreadPending = true;
        return;
    }
    // Checked again on the worker: a check made meanwhile (after the wizard) leaves a recount.
    RunCheckOfAll(kScheduledCheck);
}

void CDlgFreshtrack::HideToTray()
{
    m_bHidden = true;
    if (m_parts.windowProcess) {
        if (m_parts.windowProcess->Live())
            m_parts.windowProcess->Send(WindowMessage::Hide);
        return;
    }
    hide();
    if (m_parts.agentChannel) {
        m_parts.agentChannel->Send(WindowMessage::Hidden);
        m_idleWatch.start();
    }
}

void CDlgFreshtrack::RestoreFromTray()
{
    m_bHidden = false;
    m_bExitPending = false;
    if (m_parts.windowProcess) {
        LogEvent("restore");
        m_parts.windowProcess->Send(WindowMessage::Restore);
        return;
    }
    m_idleWatch.stop();
    show();
    raise();
    activateWindow();
    if (m_parts.agentChannel)
        m_parts.agentChannel->Send(WindowMessage::Shown);
}

void CDlgFreshtrack::OnWindowMessage(WindowMessage message, const std::string& argument)
{
    switch (message) {
    case WindowMessage::Backoff:
    case WindowMessage::ServerWait:
        AdoptTransferRecord(m_transfers.Registry(), message, argument);
        break;
    case WindowMessage::Count:
        if (const auto count = ReadWindowNumber(argument); count && *count <= UINT32_MAX)
            SetTrayState(static_cast<std::uint32_t>(*count));
        break;
    case WindowMessage::Checked:
        // The window's check of all tools: its count follows.
        m_bCheckFailed = argument == kCheckFailed;
        break;
    case WindowMessage::Shown:
        m_bHidden = false;
        break;
    case WindowMessage::Hidden:
        // A process started for a client ends once its window's process has gone.
        m_bHidden = true;
        break;
    case WindowMessage::Configured:
        if (!m_configureDone.empty()) {
            auto done = std::move(m_configureDone.front());
            m_configureDone.erase(m_configureDone.begin());
            done();
        }
        break;
    case WindowMessage::Exit:
        ExitHere();
        break;
    default:
        // A command of the agent's own (the window does not send them): passed over.
        break;
    }
}

void CDlgFreshtrack::OnWindowEnded(const std::string& failure)
{
    m_bHidden = true;
    if (!failure.empty()) {
        // Said, not only logged: a window the user asked for did not come, or went.
        UserLog().Append(LogKind::Failure, {}, {}, failure);
        QMetaObject::invokeMethod(
            this, [this, failure] { QtMessageBox(this).Show(failure, "Freshtrack", kMbIconExclamation); },
            Qt::QueuedConnection);
    }
    // The window's counts reached the tray as they were made; what it recorded is read again
    // in case it ended before it could say.
    SetTrayState(CountAvailableUpdates(m_app.GetAppList(false).get(), nullptr, nullptr, nullptr));
    auto waiting = std::move(m_configureDone);
    m_configureDone.clear();
    for (auto& done : waiting)
        done();
    if (m_windowEndResult) {
        const int result = *m_windowEndResult;
        m_windowEndResult.reset();
        done(result);
        return;
    }
    // A process started for a client that has let go has nothing left to do.
    if (m_bAutomation && !m_bClientHeld)
        EndDialog(QDialog::Accepted);
}

void CDlgFreshtrack::OnAgentMessage(WindowMessage message, const std::string& argument)
{
    ++m_nAgentCommands;
    switch (message) {
    case WindowMessage::Backoff:
    case WindowMessage::ServerWait:
        // Told, not asked: nothing changes here.
        AdoptTransferRecord(m_transfers.Registry(), message, argument);
        break;
    case WindowMessage::Update:
        OnUpdate();
        break;
    case WindowMessage::Restore:
        RestoreFromTray();
        break;
    case WindowMessage::Hide:
        HideToTray();
        break;
    case WindowMessage::Folder:
        StartFolder(argument);
        break;
    case WindowMessage::Configure:
        OnConfigure();
        m_parts.agentChannel->Send(WindowMessage::Configured);
        break;
    case WindowMessage::About:
        OnAbout();
        break;
    case WindowMessage::Exit:
        OnOK();
        break;
    case WindowMessage::End:
        --m_nAgentCommands;
        if (IsIdle()) {
            done(QDialog::Accepted);
        } else {
            // Busy again since it said it was idle (a prompt, a box of a worker): it stays, and
            // the agent sends what waited; the next idle report starts the hand-over anew.
            m_parts.agentChannel->Send(WindowMessage::Busy);
        }
        break;
    default:
        // A report of the window's own (the agent does not send them): passed over.
        break;
    }
    // A command that changed nothing (the window stayed hidden) is answered at the next watch.
    if (m_bHidden && !m_idleWatch.isActive())
        m_idleWatch.start();
}

bool CDlgFreshtrack::IsIdle() const
{
    if (!m_bHidden || m_bInCountdown || m_endResult || IsCheckingFolder() || IsCheckingAll())
        return false;
    if (m_transfers.State() != 0 || StageRunning())
        return false;
    if (auto* install = dynamic_cast<CPage6*>(&m_pWizard->Page(6)); install && install->IsRunning())
        return false;
    // A dialog or a message box open over the hidden window, or a menu.
    return !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
}

void CDlgFreshtrack::ReportIdle()
{
    if (!m_parts.agentChannel || !IsIdle())
        return;
    if (m_bAgentGone) {
        m_idleWatch.stop();
        done(QDialog::Accepted);
        return;
    }
    m_parts.agentChannel->Send(WindowMessage::Idle, WindowNumber(m_nAgentCommands));
}

void CDlgFreshtrack::TrackTrayMenu(const QPoint& at)
{
    QMenu menu;
    for (const MenuItemTemplate& item : FindMenuTemplate(ids::kTrayMenu)) {
        if (item.id == 0) {
            menu.addSeparator();
            continue;
        }
        const int id = item.id;
        connect(menu.addAction(Text(item.text)), &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    menu.exec(at);
}

void CDlgFreshtrack::PostCommand(int id)
{
    QMetaObject::invokeMethod(
        this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
}

void CDlgFreshtrack::SetClientHeld(bool held)
{
    m_bClientHeld = held;
    if (held || ExitRefused())
        return;
    // The last client has gone: an exit asked for meanwhile, or a process that only served
    // clients and is out of sight, ends now.
    if (m_bExitPending)
        Exit();
    else if (m_bAutomation && m_bHidden)
        EndDialog(QDialog::Accepted);
}

} // namespace ft
